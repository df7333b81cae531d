#pragma once

// The job list: the latest state of every file this run handled, and its status words.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/async_mutex.hpp"
#include "base/clock.hpp"
#include "core/print_attributes.hpp"
#include "core/records.hpp"

namespace tavlo {

namespace asio = boost::asio;

// The words a job record's status holds, exactly as shown and logged.
namespace job_status {
inline constexpr std::string_view queued = "Queued";
inline constexpr std::string_view processing = "Processing";
inline constexpr std::string_view completed = "Completed";
inline constexpr std::string_view failed = "Failed";
inline constexpr std::string_view stuck = "Stuck";
}  // namespace job_status

// The `job_store` handle of AppState: the records behind their lock, and the clock that stamps
// them. Copies share the records.
struct SharedJobStore {
    std::shared_ptr<AsyncMutex<JobStore>> records;
    Clock clock;
};

// A handle on a new, empty store stamped by `clock`.
SharedJobStore make_job_store(Clock clock);

// unix_seconds in decimal.
std::string unix_seconds_string(Clock::time_point at);

// Stores a fresh record for `attributes.file_id` (replacing any earlier one) with `status`, the
// time of the store's clock and `order_id`, and logs "updated job status for {} to {}". The record
// is built before the lock is awaited, so of two racing updates the one that gets the lock last
// stays. Set `attributes.target_printer` first when the record is to show the chosen printer.
// Holds only the job store lock, and only for the insert and its log line.
asio::awaitable<void> update_job_status(std::optional<std::string> order_id,
                                        SharedJobStore job_store, PrintAttributes attributes,
                                        std::string status);

// A copy of the record stored for `file_id`, or nullopt.
asio::awaitable<std::optional<JobRecord>> find_job_record(SharedJobStore job_store,
                                                          std::string file_id);

// Copies of every record, in no particular order.
asio::awaitable<std::vector<JobRecord>> copy_job_records(SharedJobStore job_store);
// The same of a store whose lock the caller holds.
std::vector<JobRecord> copy_job_records(const JobStore& store);

}  // namespace tavlo

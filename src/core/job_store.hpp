#pragma once

// The job list: the latest state of every file this run handled, and its status words.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/async_mutex.hpp"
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
// Never stored: a failure text that contains it makes the file "Stuck" instead of "Failed".
inline constexpr std::string_view pending_timeout_marker = "PendingTimeout";

// "Stuck" when the failure text carries the pending-timeout marker, else "Failed".
std::string_view for_failure(std::string_view failure_text);
}  // namespace job_status

// The `job_store` handle of AppState.
using SharedJobStore = std::shared_ptr<AsyncMutex<JobStore>>;

// Whole seconds since 1970-01-01 00:00:00 UTC, the fraction dropped; 0 for a time before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);
// The same for the system wall clock now.
std::uint64_t current_unix_seconds();
// unix_seconds in decimal.
std::string unix_seconds_string(std::chrono::system_clock::time_point at);

// Stores a fresh record for `attributes.file_id` (replacing any earlier one) with `status`, the
// current time and `order_id`, and logs "updated job status for {} to {}". The record is built
// before the lock is awaited, so of two racing updates the one that gets the lock last stays.
// Set `attributes.target_printer` first when the record is to show the chosen printer.
// Holds only the job store lock, and only for the insert and its log line.
asio::awaitable<void> update_job_status(std::optional<std::string> order_id,
                                        SharedJobStore job_store, PrintAttributes attributes,
                                        std::string status);
// The same, stamped with `now` instead of the wall clock (tests).
asio::awaitable<void> update_job_status(std::optional<std::string> order_id,
                                        SharedJobStore job_store, PrintAttributes attributes,
                                        std::string status,
                                        std::chrono::system_clock::time_point now);

// A copy of the record stored for `file_id`, or nullopt.
asio::awaitable<std::optional<JobRecord>> find_job_record(SharedJobStore job_store,
                                                          std::string file_id);

// Copies of every record, in no particular order.
asio::awaitable<std::vector<JobRecord>> copy_job_records(SharedJobStore job_store);
// The same of a store whose lock the caller holds.
std::vector<JobRecord> copy_job_records(const JobStore& store);

}  // namespace tavlo

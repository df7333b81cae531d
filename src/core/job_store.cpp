/*
 * Keeps the job list behind an async mutex that every SharedJobStore copy shares. Records are
 * keyed by file id; an update builds its record before awaiting the lock and then replaces any
 * earlier one. Reads copy records out while holding the lock, so callers never keep references
 * into the map.
 */
#include "core/job_store.hpp"

#include <utility>

#include "base/logging.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

SharedJobStore make_job_store(Clock clock) {
    return SharedJobStore{
        .records = std::make_shared<AsyncMutex<JobStore>>(),
        .clock = std::move(clock),
    };
}

std::string unix_seconds_string(Clock::time_point at) {
    return std::to_string(unix_seconds(at));
}

asio::awaitable<void> update_job_status(std::optional<std::string> order_id,
                                        SharedJobStore job_store, PrintAttributes attributes,
                                        std::string status) {
    // Copied first, because `attributes` is moved into the record below.
    std::string file_id = attributes.file_id;
    JobRecord record{
        .file_id = file_id,
        .attributes = std::move(attributes),
        .status = std::move(status),
        .updated_at = unix_seconds_string(job_store.clock.now()),
        .order_id = std::move(order_id),
    };

    auto store = co_await job_store.records->lock();
    // insert_or_assign replaces an earlier record of the same file rather than keeping it.
    const auto [it, inserted] = store->insert_or_assign(file_id, std::move(record));
    log::info(log::app, "updated job status for {} to {}", it->second.file_id, it->second.status);
}

asio::awaitable<std::optional<JobRecord>> find_job_record(SharedJobStore job_store,
                                                          std::string file_id) {
    auto store = co_await job_store.records->lock();
    const auto it = store->find(file_id);
    if (it == store->end()) {
        co_return std::nullopt;
    }
    // A copy is returned, taken while the lock is still held.
    co_return it->second;
}

asio::awaitable<std::vector<JobRecord>> copy_job_records(SharedJobStore job_store) {
    auto store = co_await job_store.records->lock();
    co_return copy_job_records(*store);
}

std::vector<JobRecord> copy_job_records(const JobStore& store) {
    std::vector<JobRecord> records;
    // Reserving store.size() avoids regrowth, since each record is copied once.
    records.reserve(store.size());
    for (const auto& [file_id, record] : store) {
        records.push_back(record);
    }
    return records;
}

}  // namespace tavlo

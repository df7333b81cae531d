/*
 * Keeps, per queue message, its newest lease, its files' records and whether it was acknowledged,
 * so that a repeated delivery neither prints nor notifies twice. Callers go through admit(),
 * set_file() and finish() under one mutex; each change marks its id dirty, and write_pending()
 * later writes those ids to the LedgerStore on a single writer thread, which commit() and
 * claim_notification() wait on. Retired ids are aged in two queues, acknowledged and retried, by
 * the steady clock and cut to a maximum count, both in memory and in the file.
 */
#include "core/message_ledger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "base/logging.hpp"
#include "core/ledger_store.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

namespace asio = boost::asio;

namespace {

// The file is pruned after this many writes, or this long after the last pruning.
constexpr std::size_t kWritesPerPrune = 256;
// Measured on the wall clock of the write; because last_prune_ starts at the epoch, the first
// successful write also prunes.
constexpr auto kPruneEvery = std::chrono::minutes(1);

}  // namespace

// Closes the file's record for good: no open job is awaited and no pending cancel is sent for it.
void record_printed(FileRecord& file, bool notified) {
    file.outcome = FileOutcome::Completed;
    file.notified = notified;
    file.job_open = false;
    file.cancel_pending = false;
}

std::filesystem::path ledger_path(const std::filesystem::path& app_folder) {
    return app_folder / "ledger.sqlite3";
}

// With no file there is no writer thread either, so mark_dirty_locked() records nothing and
// commit() returns at once. A newer desk's file leaves failing_ unset, as it is never meant to be
// written; a read-only or unopenable file sets it so the first successful write logs the recovery.
MessageLedger::MessageLedger(Options options) : options_(std::move(options)) {
    if (options_.file.empty()) {
        return;
    }
    writer_ = std::make_unique<asio::thread_pool>(1);
    auto opened = LedgerStore::open(options_.file, options_.clock);
    if (opened) {
        store_ = std::move(*opened);
        if (store_->newer()) {
            log::warn(log::app,
                      "the ledger {} is of a newer desk ({}); this run honours what it records, "
                      "never changes it, and keeps its own record in memory",
                      options_.file.string(), store_->read_only_reason());
        } else if (!store_->writable()) {
            failing_ = true;
            log::warn(log::app,
                      "the ledger {} cannot be written ({}); this run honours what it records, "
                      "keeps its own record in memory and tries again at its next write",
                      options_.file.string(), store_->read_only_reason());
        }
        return;
    }
    failing_ = true;
    log::warn(log::app,
              "the ledger {} cannot be opened ({}); this run keeps its record in memory and "
              "tries again at its next write",
              options_.file.string(), opened.error());
}

// Waits for the writer thread to finish the writes already queued on it, so dirty records posted
// before destruction still reach the file.
MessageLedger::~MessageLedger() {
    if (writer_) {
        writer_->join();
    }
}

Clock::time_point MessageLedger::now() const {
    return options_.clock.now();
}

MessageLedger::Moment MessageLedger::moment() const {
    return Moment{.wall = options_.clock.now(), .steady = options_.steady.now()};
}

// duration_cast truncates toward zero, so stamps are whole Unix seconds.
std::int64_t MessageLedger::seconds(Clock::time_point at) const {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// Called under mutex_ for an id not in memory. A stored record too old for its kind is ignored, so
// the delivery starts as if the id were unknown.
void MessageLedger::load_locked(const std::string& id, Moment at) {
    if (!store_) {
        return;
    }
    std::optional<MessageRecord> stored = store_->load(id);
    if (!stored) {
        return;
    }
    // The wall clock is all there is across runs; a stamp ahead of it counts as new.
    const auto age = std::max(at.wall - Clock::time_point(std::chrono::seconds(stored->updated)),
                              Clock::duration{});
    // Example: acknowledged 30 minutes ago by the wall clock with remember at 1 hour, it is loaded
    // and its steady stamp set 30 minutes back, so it ages out 30 minutes later in this run.
    const auto keep = stored->acknowledged ? options_.remember : options_.keep_retried;
    if (age >= keep) {
        return;
    }
    Entry& entry = messages_[id];
    entry.record = std::move(*stored);
    // A record from the file is never in hand here, even if the earlier run ended while printing
    // it.
    entry.in_hand = false;
    Aged& aged = entry.record.acknowledged ? acknowledged_ : retried_;
    const std::uint64_t number = aged.next++;
    aged.items.push_back(
        Aged::Item{.id = id,
                   .at = at.steady - std::chrono::duration_cast<SteadyClock::duration>(age),
                   .number = number});
    aged.latest[id] = number;
}

// Pruning first drops any entry whose age has run out, so it is not mistaken for a live one. The
// id is marked dirty before the branch, so every delivery, an acknowledged-again one included,
// rewrites its record.
MessageLedger::Admission MessageLedger::admit(const std::string& id, std::string lease_id) {
    const Moment at = moment();
    std::lock_guard lock(mutex_);
    prune_locked(at.steady);
    auto it = messages_.find(id);
    if (it == messages_.end()) {
        load_locked(id, at);
        it = messages_.find(id);
    }
    mark_dirty_locked(id);
    if (it == messages_.end()) {
        Entry& entry = messages_[id];
        entry.record.lease_id = std::move(lease_id);
        entry.record.first_delivered = seconds(at.wall);
        entry.record.updated = seconds(at.wall);
        entry.in_hand = true;
        return Admission::Start;
    }
    Entry& entry = it->second;
    if (entry.in_hand) {
        entry.record.lease_id = std::move(lease_id);
        entry.record.updated = seconds(at.wall);
        return Admission::Renewed;
    }
    // Retiring it again gives it a new number and steady stamp, so its remembered age starts over
    // from this delivery.
    if (entry.record.acknowledged) {
        retire_locked(id, entry, true, at);
        return Admission::AcknowledgedBefore;
    }
    // Retried here or in an earlier run: this delivery takes it up where it stands.
    retried_.latest.erase(id);
    entry.record.lease_id = std::move(lease_id);
    entry.record.updated = seconds(at.wall);
    entry.in_hand = true;
    return Admission::Start;
}

std::optional<std::string> MessageLedger::lease(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    if (it == messages_.end() || !it->second.in_hand) {
        return std::nullopt;
    }
    return it->second.record.lease_id;
}

// Returns a copy, and also for a message not in hand: a retried message keeps its files, an
// acknowledged one has none.
std::map<std::size_t, FileRecord> MessageLedger::files(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    return it == messages_.end() ? std::map<std::size_t, FileRecord>{} : it->second.record.files;
}

void MessageLedger::set_file(const std::string& id, std::size_t position, FileRecord record) {
    const Clock::time_point at = now();
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    if (it == messages_.end() || !it->second.in_hand) {
        return;
    }
    it->second.record.files[position] = std::move(record);
    it->second.record.updated = seconds(at);
    mark_dirty_locked(id);
}

// Acknowledged records are skipped as their files are already cleared; a file already Completed is
// left as it is. Example: two messages each holding `file_id` at one uncompleted position return
// 2.
std::size_t MessageLedger::printed_elsewhere(const std::string& file_id) {
    const Clock::time_point at = now();
    std::lock_guard lock(mutex_);
    std::size_t changed = 0;
    for (auto& [id, entry] : messages_) {
        if (entry.record.acknowledged) {
            continue;
        }
        bool touched = false;
        for (auto& [position, file] : entry.record.files) {
            if (file.file_id != file_id || file.outcome == FileOutcome::Completed) {
                continue;
            }
            // The requeue sent the file's webhook.
            record_printed(file, true);
            touched = true;
            ++changed;
        }
        if (touched) {
            entry.record.updated = seconds(at);
            mark_dirty_locked(id);
        }
    }
    return changed;
}

// An id not in hand and not acknowledged is left untouched. An acknowledged id is remembered even
// when unknown or no longer in hand, which returns nullopt, so a late delivery of it is
// acknowledged again.
std::optional<std::string> MessageLedger::finish(const std::string& id, bool acknowledged) {
    const Moment at = moment();
    std::lock_guard lock(mutex_);
    std::optional<std::string> lease;
    auto it = messages_.find(id);
    if (it != messages_.end() && it->second.in_hand) {
        lease = it->second.record.lease_id;
    } else if (!acknowledged) {
        return lease;
    }
    if (it == messages_.end()) {
        Entry& entry = messages_[id];
        entry.record.first_delivered = seconds(at.wall);
        it = messages_.find(id);
    }
    retire_locked(id, it->second, acknowledged, at);
    mark_dirty_locked(id);
    prune_locked(at.steady);
    return lease;
}

// Without a writer there is no file, so memory decides. Otherwise the claim runs on the writer
// thread, after any write queued there, and the caller resumes with its answer.
asio::awaitable<bool> MessageLedger::claim_notification(const std::string& id, std::size_t position,
                                                        const std::string& file_id) {
    if (!writer_) {
        co_return claim_in_memory(id, position, file_id);
    }
    co_return co_await asio::co_spawn(writer_->get_executor(),
                                      claim_via_writer(this, id, position, file_id),
                                      asio::use_awaitable);
}

asio::awaitable<bool> MessageLedger::claim_via_writer(MessageLedger* ledger, std::string id,
                                                      std::size_t position, std::string file_id) {
    co_return ledger->claim_on_writer(id, position, file_id);
}

bool MessageLedger::claim_on_writer(const std::string& id, std::size_t position,
                                    const std::string& file_id) {
    // The file's row goes in first, so the claim has a row to mark.
    write_pending();
    // Copied under the lock because write_pending() may replace store_; the shared_ptr keeps this
    // store alive for the call.
    std::shared_ptr<LedgerStore> store;
    {
        std::lock_guard lock(mutex_);
        store = store_;
    }
    // A file open for reading only (a newer desk's among them) has no connection to claim with.
    if (store && store->writable() && !failing_) {
        const Clock::time_point at = now();
        // Claims older than keep_retried are dropped, matching how long a retried message's record
        // is kept.
        auto claimed = store->claim_notification(id, position, file_id, seconds(at),
                                                 seconds(at - options_.keep_retried));
        if (claimed) {
            // Another desk's claim counts here too: nothing later sends it again.
            claim_in_memory(id, position, file_id);
            return *claimed;
        }
    }
    // Reached on a read-only or failing store and on a failed claim in the file; this run's record
    // decides.
    return claim_in_memory(id, position, file_id);
}

// With no matching record, for an unknown id, an unknown position or a different file id, nothing
// forbids the webhook, so it is claimed.
bool MessageLedger::claim_in_memory(const std::string& id, std::size_t position,
                                    const std::string& file_id) {
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    if (it == messages_.end()) {
        return true;
    }
    const auto file = it->second.record.files.find(position);
    if (file == it->second.record.files.end() || file->second.file_id != file_id) {
        return true;
    }
    if (file->second.notified) {
        return false;
    }
    file->second.notified = true;
    mark_dirty_locked(id);
    return true;
}

void MessageLedger::mark_dirty_locked(const std::string& id) {
    // Without a file nothing is ever written.
    if (writer_) {
        dirty_.insert(id);
    }
}

// Acknowledging drops the files and the id's retried number, so its old retried item is skipped
// when pruning. Each retirement gets a new number, and latest points to it.
void MessageLedger::retire_locked(const std::string& id, Entry& entry, bool acknowledged,
                                  Moment at) {
    entry.in_hand = false;
    entry.record.updated = seconds(at.wall);
    if (acknowledged) {
        entry.record.acknowledged = true;
        entry.record.files.clear();
        retried_.latest.erase(id);
    }
    Aged& aged = acknowledged ? acknowledged_ : retried_;
    const std::uint64_t number = aged.next++;
    aged.items.push_back(Aged::Item{.id = id, .at = at.steady, .number = number});
    aged.latest[id] = number;
    mark_dirty_locked(id);
}

// Loops while more distinct ids are kept than `max`, or the oldest item is `age` old. An item
// whose number is not its id's latest is only popped: an id retired at 3 and again at 7 keeps
// living when item 3 leaves. An in-hand message loses its aged number but stays in messages_.
void MessageLedger::prune_aged_locked(Aged& aged, SteadyClock::time_point now, Clock::duration age,
                                      std::size_t max) {
    while (!aged.items.empty() &&
           (aged.latest.size() > max || now - aged.items.front().at >= age)) {
        const Aged::Item& oldest = aged.items.front();
        const auto it = aged.latest.find(oldest.id);
        if (it != aged.latest.end() && it->second == oldest.number) {
            aged.latest.erase(it);
            const auto message = messages_.find(oldest.id);
            if (message != messages_.end() && !message->second.in_hand) {
                messages_.erase(message);
            }
        }
        aged.items.pop_front();
    }
}

void MessageLedger::prune_locked(SteadyClock::time_point now) {
    prune_aged_locked(acknowledged_, now, options_.remember, options_.max_remembered);
    prune_aged_locked(retried_, now, options_.keep_retried, options_.max_kept);
}

std::size_t MessageLedger::handling() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [id, entry] : messages_) {
        count += entry.in_hand ? 1 : 0;
    }
    return count;
}

// Counts distinct acknowledged ids, not items, as stale items may still sit in the queue.
std::size_t MessageLedger::remembered() const {
    std::lock_guard lock(mutex_);
    return acknowledged_.latest.size();
}

bool MessageLedger::durable() const {
    std::lock_guard lock(mutex_);
    return store_ != nullptr && store_->writable();
}

asio::awaitable<void> MessageLedger::commit() {
    if (!writer_) {
        co_return;
    }
    co_await asio::co_spawn(writer_->get_executor(), write_on_writer(this), asio::use_awaitable);
}

// Runs on the single writer thread, so writes never overlap and each commit() sees every change
// marked before it.
asio::awaitable<void> MessageLedger::write_on_writer(MessageLedger* ledger) {
    ledger->write_pending();
    co_return;
}

// The dirty set is taken and cleared under the lock, then written without it; an id no longer in
// memory goes as nullopt, which deletes its row. On failure the ids are marked dirty again for the
// next write.
void MessageLedger::write_pending() {
    try {
        std::vector<std::pair<std::string, std::optional<MessageRecord>>> batch;
        std::shared_ptr<LedgerStore> store;
        Clock::time_point at;
        {
            std::lock_guard lock(mutex_);
            at = now();
            store = store_;
            for (const std::string& id : dirty_) {
                const auto it = messages_.find(id);
                batch.emplace_back(id, it == messages_.end()
                                           ? std::nullopt
                                           : std::optional<MessageRecord>(it->second.record));
            }
            dirty_.clear();
        }
        // A newer desk's file is never written: this run's records stay in memory.
        if (batch.empty() || (store && store->newer())) {
            return;
        }
        std::string error;
        if (!store || !store->writable()) {
            // A file already open for reading stays so until it takes writes.
            auto opened = LedgerStore::open(options_.file, options_.clock, !store);
            if (opened && ((*opened)->writable() || !store)) {
                store = std::move(*opened);
                std::lock_guard lock(mutex_);
                store_ = store;
            }
            if (!opened) {
                error = opened.error();
            } else if (!store->writable()) {
                error = store->read_only_reason();
            }
        }
        if (error.empty() && store) {
            if (auto written = store->write(batch); !written) {
                error = written.error();
            }
        }
        if (!error.empty()) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& [id, record] : batch) {
                    dirty_.insert(id);
                }
            }
            if (!failing_) {
                failing_ = true;
                log::warn(log::app,
                          "failed to write the ledger {}: {}; printing goes on with this run's "
                          "record in memory",
                          options_.file.string(), error);
            }
            return;
        }
        if (failing_) {
            failing_ = false;
            log::info(log::app, "the ledger {} is written again", options_.file.string());
        }
        // The keep count is the larger of the two maxima because the store prunes each kind with
        // one count.
        if (++writes_since_prune_ >= kWritesPerPrune || at - last_prune_ >= kPruneEvery) {
            writes_since_prune_ = 0;
            last_prune_ = at;
            if (auto pruned = store->prune(seconds(at - options_.remember),
                                           seconds(at - options_.keep_retried),
                                           std::max(options_.max_remembered, options_.max_kept));
                !pruned) {
                // Only the file's size suffers; the next prune tries again.
                log::debug(log::app, "pruning the ledger {} failed: {}", options_.file.string(),
                           pruned.error());
            }
        }
    } catch (const std::exception& e) {
        // Catching here lets commit() return normally and the writer thread go on with later work.
        log::error(log::app, "ledger write failed: {}", e.what());
    }
}

}  // namespace tavlo

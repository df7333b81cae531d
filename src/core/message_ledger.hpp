#pragma once

// The queue messages this desk is printing, with the newest lease each was delivered with, what
// became of each of their files, and the ids of those it acknowledged lately. The queue delivers
// a message again when its lease runs out, also while our own task still prints it, and after
// this process ended with the message in hand; the ledger keeps such a delivery from printing a
// file a second time. With a file it survives the process: every change goes to a SQLite database
// in the data folder, and a step that must not be repeated waits for commit() before it goes out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/clock.hpp"

namespace tavlo {

class LedgerStore;

// How one file of a message ended in an earlier delivery.
enum class FileOutcome { Completed, Failed, Stuck };

// What the desk knows of one file of a message, by its position in the body.
struct FileRecord {
    std::string file_id;
    // Where its Print-Job went (or is about to go); empty before that.
    std::string printer_uri;
    // The job-name that Print-Job carries, unique to that attempt, recorded with the intent: how
    // the desk finds the job again when CUPS's answer never came, and tells it from another
    // program's job at the same id. Empty in records of a desk before job names.
    std::string job_name;
    // Set once CUPS answered the Print-Job.
    std::optional<std::int32_t> job_id;
    // The job may still print: it was not seen to end and no cancel of ours reached CUPS.
    bool job_open = false;
    // A Cancel-Job we decided on did not reach CUPS; it goes again before the message prints.
    bool cancel_pending = false;
    std::optional<FileOutcome> outcome;
    // Its webhook went out (or was about to when the process ended): never sent twice.
    bool notified = false;
    bool operator==(const FileRecord&) const = default;
};

// One message as the ledger keeps it.
struct MessageRecord {
    std::string lease_id;            // the newest lease
    std::int64_t first_delivered{};  // Unix seconds
    std::int64_t updated{};          // Unix seconds of the last change
    bool acknowledged = false;       // then `files` is empty
    std::map<std::size_t, FileRecord> files;
    bool operator==(const MessageRecord&) const = default;
};

// Records in `file` that it printed (its job completed, by its own run or by a requeue);
// `notified`: its webhook went out or is about to, and never goes again.
void record_printed(FileRecord& file, bool notified);

// How long, and how many, acknowledged ids are remembered: an ack that reached the queue after
// the lease ran out comes back as a delivery, and that delivery must not print. Within a run the
// ages are measured on the steady clock, so setting the wall clock forward drops nothing early
// (and back keeps nothing longer); a record read from the file is as old as the wall clock says.
inline constexpr std::chrono::hours kRememberAcknowledged{1};
inline constexpr std::size_t kMaxRememberedAcknowledged = 10'000;
// How long, and how many, records of retried messages are kept for their next delivery.
inline constexpr std::chrono::hours kKeepRetried{24};
inline constexpr std::size_t kMaxKeptRetried = 10'000;

// "ledger.sqlite3" in the application folder, beside config.json.
std::filesystem::path ledger_path(const std::filesystem::path& app_folder);

// Thread-safe: the client loop admits deliveries while message tasks write their files' records
// on other threads. Its lock is held only for in-memory work and a read of the file, never across
// a wait; the file is written on a thread of the ledger's own, so no caller's thread (the
// window's included) waits for a disk.
class MessageLedger {
  public:
    struct Options {
        Clock::duration remember = kRememberAcknowledged;
        std::size_t max_remembered = kMaxRememberedAcknowledged;
        // The clock of the records' stamps, and of their age across runs.
        Clock clock = {};
        // The clock of their age within this run.
        SteadyClock steady = {};
        // The database; empty: this run's memory only.
        std::filesystem::path file = {};
        Clock::duration keep_retried = kKeepRetried;
        std::size_t max_kept = kMaxKeptRetried;
    };

    enum class Admission {
        Start,              // not being printed here: print what of it has not printed
        Renewed,            // being printed here: its newest lease replaced the old one
        AcknowledgedBefore  // acknowledged lately: acknowledge it again, print nothing
    };

    MessageLedger() : MessageLedger(Options{}) {}
    // Opens the file of `options` (see LedgerStore::open); a ledger that cannot open it runs in
    // memory, says so once, and tries again at its next write. One that can only read it (a
    // read-only file or folder) honours what it holds and keeps this run's records in memory
    // until a write succeeds; one of a newer desk is read and never written.
    explicit MessageLedger(Options options);
    ~MessageLedger();
    MessageLedger(const MessageLedger&) = delete;
    MessageLedger& operator=(const MessageLedger&) = delete;

    // Takes one delivery of message `id` with lease `lease_id`. A message unknown to this run is
    // looked up in the file: an earlier run (or another desk on the same folder) may have
    // printed part of it or acknowledged it.
    Admission admit(const std::string& id, std::string lease_id);

    // The newest lease of a message being handled; nullopt for one that is not.
    std::optional<std::string> lease(const std::string& id) const;

    // What is known of the files of message `id`, by position in its body.
    std::map<std::size_t, FileRecord> files(const std::string& id) const;

    // Replaces the record of one file of a message being handled (ignored for one that is not).
    void set_file(const std::string& id, std::size_t position, FileRecord record);

    // The operator's requeue printed file `file_id`: in every record that holds it and has not
    // seen it complete, it now counts as printed (and notified, as the requeue was), so the
    // message's next delivery neither prints it nor sends its webhook. Returns how many files
    // changed.
    std::size_t printed_elsewhere(const std::string& file_id);

    // Claims the webhook of the file at `position` of message `id`, whose file id is `file_id`,
    // once its record was committed: true when this ledger marked it notified, false when it was
    // already (by this ledger or, through the shared file, another desk's). The file decides in
    // one transaction; without the file (none, or it cannot be written now) this run's record
    // does.
    boost::asio::awaitable<bool> claim_notification(const std::string& id, std::size_t position,
                                                    const std::string& file_id);

    // Ends the handling of `id` just before its answer goes out and returns the lease to answer
    // with: the newest one (nullopt when `id` is not being handled). `acknowledged` remembers the
    // id and drops its files' records; otherwise they stay for the next delivery. A delivery that
    // comes while the answer is on its way is then a delivery of its own: one of an acknowledged
    // message is acknowledged again, one of a retried message prints what did not print.
    std::optional<std::string> finish(const std::string& id, bool acknowledged);

    // Returns once every change made before the call has been written to the file, or its write
    // failed (logged once until a write succeeds again: the desk goes on with this run's
    // memory). At once without a file.
    boost::asio::awaitable<void> commit();

    std::size_t handling() const;
    std::size_t remembered() const;
    // Whether the file is open for writing now.
    bool durable() const;

  private:
    struct Entry {
        MessageRecord record;
        bool in_hand = false;
    };
    // Ids in the order they were retired, with the number of each id's latest retirement, so an
    // older entry of an id retired again leaves the front without forgetting the id.
    struct Aged {
        struct Item {
            std::string id;
            SteadyClock::time_point at;
            std::uint64_t number;
        };
        std::deque<Item> items;
        std::unordered_map<std::string, std::uint64_t> latest;
        std::uint64_t next = 0;
    };

    // When a change happens: the wall clock stamps it, the steady clock ages it.
    struct Moment {
        Clock::time_point wall;
        SteadyClock::time_point steady;
    };

    Clock::time_point now() const;
    Moment moment() const;
    std::int64_t seconds(Clock::time_point at) const;
    void retire_locked(const std::string& id, Entry& entry, bool acknowledged, Moment at);
    void mark_dirty_locked(const std::string& id);
    void prune_locked(SteadyClock::time_point now);
    void prune_aged_locked(Aged& aged, SteadyClock::time_point now, Clock::duration age,
                           std::size_t max);
    void load_locked(const std::string& id, Moment now);
    void write_pending();
    static boost::asio::awaitable<bool> claim_via_writer(MessageLedger* ledger, std::string id,
                                                         std::size_t position, std::string file_id);
    bool claim_on_writer(const std::string& id, std::size_t position, const std::string& file_id);
    bool claim_in_memory(const std::string& id, std::size_t position, const std::string& file_id);
    static boost::asio::awaitable<void> write_on_writer(MessageLedger* ledger);

    Options options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> messages_;
    Aged acknowledged_;
    Aged retried_;
    // Ids whose record changed since the last write.
    std::set<std::string> dirty_;
    std::shared_ptr<LedgerStore> store_;
    // Only the writer thread touches these.
    bool failing_ = false;
    std::size_t writes_since_prune_ = 0;
    Clock::time_point last_prune_{};
    std::unique_ptr<boost::asio::thread_pool> writer_;
};

}  // namespace tavlo

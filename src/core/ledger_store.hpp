#pragma once

// The message ledger's file: one SQLite database in the data folder, so that what this desk sent
// to CUPS, notified and acknowledged survives a crash, a kill or a power cut. Only the ledger uses
// it; see message_ledger.hpp for what is recorded when.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"

struct sqlite3;

namespace tavlo {

// How one file of a message ended in an earlier delivery.
enum class FileOutcome { Completed, Failed, Stuck };

// What the desk knows of one file of a message, by its position in the body.
struct FileRecord {
    std::string file_id;
    // Where its Print-Job went (or is about to go); empty before that.
    std::string printer_uri;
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

// Thread-safe: writes come from the ledger's writer thread, reads from any thread; each side has
// a connection of its own, and WAL keeps readers off the writer's lock.
class LedgerStore {
  public:
    // Opens or creates `path`. A file that is not a database of ours (corrupt, another format, a
    // newer schema) is moved aside to "<path>.bad-<unix seconds of `clock`>" and a fresh one is
    // made; that is logged. An error when no database can be made there at all (a read-only
    // folder, a full disk): the caller goes on without one and tries again later.
    static std::expected<std::unique_ptr<LedgerStore>, std::string> open(
        const std::filesystem::path& path, const Clock& clock);

    ~LedgerStore();
    LedgerStore(const LedgerStore&) = delete;
    LedgerStore& operator=(const LedgerStore&) = delete;

    // The stored record of message `id`; nullopt when there is none (or it cannot be read).
    std::optional<MessageRecord> load(const std::string& id);

    // One transaction: each message with a record is written whole, each without one is deleted.
    std::expected<void, std::string> write(
        const std::vector<std::pair<std::string, std::optional<MessageRecord>>>& messages);

    // Deletes acknowledged messages older than `acknowledged_before`, others older than
    // `other_before` (Unix seconds), and all but the newest `keep` of each kind.
    std::expected<void, std::string> prune(std::int64_t acknowledged_before,
                                           std::int64_t other_before, std::size_t keep);

    // Rows of the messages table (tests, the benchmark).
    std::size_t message_count();

  private:
    LedgerStore(sqlite3* writer, sqlite3* reader) : writer_(writer), reader_(reader) {}

    sqlite3* writer_;
    std::mutex reader_mutex_;
    sqlite3* reader_;
};

}  // namespace tavlo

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
#include "core/message_ledger.hpp"

struct sqlite3;

namespace tavlo {

// Thread-safe: writes come from the ledger's writer thread, reads from any thread; each side has
// a connection of its own, and WAL keeps readers off the writer's lock.
class LedgerStore {
  public:
    // Opens or creates `path`. A file of an older desk is brought up to date, every record kept,
    // in one transaction: another desk opening it at the same time waits for it (the busy
    // timeout) and finds it done. A file that is no database of ours (corrupt, another format) is
    // moved aside to "<path>.bad-<unix seconds of `clock`>" and a fresh one is made; that is
    // logged. A file that cannot be written (a read-only file or folder) is opened for reading
    // only when `reading` allows, and so is a file of a newer desk, always: what it records is
    // honoured and it is never changed. An error when no database can be made or read there (a
    // folder that takes no file, a newer file whose tables this desk cannot read): the caller goes
    // on without one and tries again later.
    static std::expected<std::unique_ptr<LedgerStore>, std::string> open(
        const std::filesystem::path& path, const Clock& clock, bool reading = true);

    ~LedgerStore();
    LedgerStore(const LedgerStore&) = delete;
    LedgerStore& operator=(const LedgerStore&) = delete;

    // The stored record of message `id`; nullopt when there is none (or it cannot be read).
    std::optional<MessageRecord> load(const std::string& id);

    // One transaction: each message with a record is written whole, each without one is deleted.
    std::expected<void, std::string> write(
        const std::vector<std::pair<std::string, std::optional<MessageRecord>>>& messages);

    // One transaction: claims the webhook of file `file_id` at `position` of message `id`;
    // true when this call claimed it, false when it was claimed before (by this desk or another
    // on the same folder) or its row is marked notified. Claims are kept apart from the files'
    // rows, which each desk rewrites from its own memory and drops with the acknowledgement;
    // those made before `forget_before` (Unix seconds) are dropped. `now`: Unix seconds. Fails on
    // a file open for reading only.
    std::expected<bool, std::string> claim_notification(const std::string& id, std::size_t position,
                                                        const std::string& file_id,
                                                        std::int64_t now,
                                                        std::int64_t forget_before);

    // Deletes acknowledged messages older than `acknowledged_before`, others older than
    // `other_before` (Unix seconds), and all but the newest `keep` of each kind.
    std::expected<void, std::string> prune(std::int64_t acknowledged_before,
                                           std::int64_t other_before, std::size_t keep);

    // Rows of the messages table (tests, the benchmark).
    std::size_t message_count();

    // False for a file open for reading only: write(), claim_notification() and prune() fail.
    bool writable() const { return writer_ != nullptr; }
    // The file is of a newer desk: it is only ever read.
    bool newer() const { return newer_; }
    // Why a file open for reading only cannot be written.
    const std::string& read_only_reason() const { return read_only_reason_; }

  private:
    LedgerStore(sqlite3* writer, sqlite3* reader) : writer_(writer), reader_(reader) {}
    // `path` for reading only; `reason`: why it is not written.
    static std::expected<std::unique_ptr<LedgerStore>, std::string> read_only(
        const std::filesystem::path& path, std::string reason);

    sqlite3* writer_;
    std::mutex reader_mutex_;
    sqlite3* reader_;
    // A file of the first version, read as it is, has no job names.
    bool job_names_ = true;
    bool newer_ = false;
    std::string read_only_reason_;
};

}  // namespace tavlo

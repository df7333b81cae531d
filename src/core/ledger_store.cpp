#include "core/ledger_store.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <cctype>
#include <system_error>
#include <utility>

#include "base/logging.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

namespace {

// Raised with every change of the tables below. A newer desk only adds to them, so an older one
// reads what it knows of a newer file; it never writes one.
// 2: files.job_name.
constexpr int kSchemaVersion = 2;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    lease_id TEXT NOT NULL,
    first_delivered INTEGER NOT NULL,
    updated INTEGER NOT NULL,
    acknowledged INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS messages_by_age ON messages (acknowledged, updated);
CREATE TABLE IF NOT EXISTS files (
    message_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    file_id TEXT NOT NULL,
    printer_uri TEXT NOT NULL,
    job_name TEXT,
    job_id INTEGER,
    job_open INTEGER NOT NULL,
    cancel_pending INTEGER NOT NULL,
    outcome INTEGER,
    notified INTEGER NOT NULL,
    PRIMARY KEY (message_id, position)
);
)sql";

std::string error_of(sqlite3* db) {
    return db ? sqlite3_errmsg(db) : "out of memory";
}

// One prepared statement, finalized with its scope.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Statement& text(int i, const std::string& value) {
        sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        return *this;
    }
    Statement& integer(int i, std::int64_t value) {
        sqlite3_bind_int64(stmt_, i, value);
        return *this;
    }
    Statement& null(int i) {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // SQLITE_ROW or SQLITE_DONE, else an error code.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    bool run() {
        const int rc = step();
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    std::int64_t column_integer(int i) const { return sqlite3_column_int64(stmt_, i); }
    bool column_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    std::string column_text(int i) const {
        const auto* bytes = sqlite3_column_text(stmt_, i);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                     : std::string();
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void close(sqlite3* db) {
    sqlite3_close_v2(db);
}

// Closes a connection to a newer desk's file, which is never changed: closing the last connection
// would move the WAL into the file.
void close_untouched(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    close(db);
}

// Why a file could not be used: either it is no database of ours (move it aside) or the folder
// cannot take one now (try again later). A newer desk's file is never moved aside.
struct OpenFailure {
    bool unreadable;
    std::string text;
    bool newer = false;
};

// False for tables of another program under our names.
bool has_our_layout(sqlite3* db, bool job_names = true) {
    Statement probe(db,
                    "SELECT id, lease_id, first_delivered, updated, acknowledged FROM messages "
                    "LIMIT 0");
    Statement probe_files(db,
                          "SELECT message_id, position, file_id, printer_uri, job_id, job_open, "
                          "cancel_pending, outcome, notified FROM files LIMIT 0");
    Statement probe_names(db, "SELECT job_name FROM files LIMIT 0");
    return probe.ok() && probe_files.ok() && (!job_names || probe_names.ok());
}

std::string newer_text(std::int64_t version) {
    return fmt::format("schema version {} is newer than this desk's {}", version, kSchemaVersion);
}

// PRAGMA user_version, or the failure of reading it (the first read of a file that is not a
// database fails with SQLITE_NOTADB).
std::expected<std::int64_t, int> schema_version(sqlite3* db) {
    Statement read(db, "PRAGMA user_version");
    if (read.step() != SQLITE_ROW) {
        return std::unexpected(sqlite3_extended_errcode(db));
    }
    return read.column_integer(0);
}

// NOTADB and CORRUPT: the file is no database of ours.
bool no_database(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The failure of a step that failed with `code`. `layout`: the step reads or makes our tables, so
// a plain SQL error means tables of another program under our names.
OpenFailure failure_of(sqlite3* db, int code, bool layout) {
    return OpenFailure{no_database(code) || (layout && (code & 0xff) == SQLITE_ERROR),
                       error_of(db)};
}

std::expected<void, OpenFailure> quick_check(sqlite3* db) {
    Statement check(db, "PRAGMA quick_check");
    if (check.step() != SQLITE_ROW) {
        return std::unexpected(
            OpenFailure{no_database(sqlite3_extended_errcode(db)), error_of(db)});
    }
    if (check.column_text(0) != "ok") {
        return std::unexpected(OpenFailure{true, "integrity check: " + check.column_text(0)});
    }
    return {};
}

// "file:" URI of `path` that SQLite reads as a file nobody changes: it needs no -shm file, which a
// read-only folder cannot take. It does not read a -wal file either, so it is the last resort.
std::string immutable_uri(const std::filesystem::path& path) {
    std::string uri = "file:";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    return uri + "?immutable=1";
}

// A connection that only reads `path`, with its schema version; whether it has job names.
struct ReadView {
    sqlite3* db;
    std::int64_t version;
    bool job_names;
};

std::expected<ReadView, OpenFailure> connect_reading(const std::string& name) {
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    auto version = rc == SQLITE_OK ? schema_version(db) : std::unexpected(rc);
    if (!version) {
        OpenFailure failure{no_database(version.error()), error_of(db)};
        close(db);
        return std::unexpected(std::move(failure));
    }
    sqlite3_busy_timeout(db, 5000);
    const bool job_names = *version != 1;
    if (!has_our_layout(db, job_names)) {
        OpenFailure failure{true, "tables of another layout: " + error_of(db),
                            *version > kSchemaVersion};
        if (failure.newer) {
            failure.text = newer_text(*version) + ", with tables this desk cannot read";
        }
        close(db);
        return std::unexpected(std::move(failure));
    }
    return ReadView{db, *version, job_names};
}

// Reads `path` where it lies, else as an immutable file (a read-only folder without the -shm file
// of WAL).
std::expected<ReadView, OpenFailure> connect_read_only(const std::filesystem::path& path) {
    auto view = connect_reading(path.string());
    if (!view && !view.error().unreadable) {
        view = connect_reading(immutable_uri(path));
    }
    return view;
}

// Whether the files table has the job names' column; nullopt when that cannot be read.
std::optional<bool> has_job_names(sqlite3* db) {
    Statement find(db, "SELECT count(*) FROM pragma_table_info('files') WHERE name = 'job_name'");
    if (find.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return find.column_integer(0) != 0;
}

// Brings the tables to this desk's version in one transaction that reads the version again
// inside it: a desk killed halfway leaves the file as it was, and a second desk opening the file
// meanwhile waits for the first (the busy timeout) and then finds nothing left to do.
std::expected<void, OpenFailure> bring_up_to_date(sqlite3* db) {
    auto fail = [&](bool layout) -> std::unexpected<OpenFailure> {
        OpenFailure failure = failure_of(db, sqlite3_extended_errcode(db), layout);
        if (sqlite3_get_autocommit(db) == 0) {
            exec(db, "ROLLBACK");
        }
        return std::unexpected(std::move(failure));
    };
    if (!exec(db, "BEGIN IMMEDIATE")) {
        return fail(false);
    }
    const auto version = schema_version(db);
    if (!version) {
        return fail(false);
    }
    if (*version > kSchemaVersion) {
        exec(db, "ROLLBACK");
        return std::unexpected(OpenFailure{false, newer_text(*version), true});
    }
    // A ledger of the first version keeps its rows; they have no job name. One a desk left with
    // the column added but not the version has it already.
    if (*version == 1) {
        const auto named = has_job_names(db);
        if (!named) {
            return fail(true);
        }
        if (!*named && !exec(db, "ALTER TABLE files ADD COLUMN job_name TEXT")) {
            return fail(true);
        }
    }
    if (!exec(db, kSchema)) {
        return fail(true);
    }
    if (!exec(db, fmt::format("PRAGMA user_version={}", kSchemaVersion).c_str()) ||
        !exec(db, "COMMIT")) {
        return fail(false);
    }
    return {};
}

// An open connection with our settings, the schema in place and checked.
std::expected<sqlite3*, OpenFailure> connect(const std::filesystem::path& path, bool create) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    auto fail = [&](int code, bool layout) -> std::unexpected<OpenFailure> {
        OpenFailure failure = failure_of(db, code, layout);
        close(db);
        return std::unexpected(std::move(failure));
    };
    if (rc != SQLITE_OK) {
        return fail(rc, false);
    }
    // SQLite opens a file it may not write for reading without a word; the first write would fail.
    if (sqlite3_db_readonly(db, "main") == 1) {
        close(db);
        return std::unexpected(OpenFailure{false, "attempt to write a readonly database"});
    }
    // A second desk on the same folder waits its turn instead of failing.
    sqlite3_busy_timeout(db, 5000);
    // Read before anything is changed: a newer desk's file is left exactly as it is. Reading the
    // header is also the first thing that finds a file that is not a database.
    const auto version = schema_version(db);
    if (!version) {
        return fail(version.error(), false);
    }
    if (*version > kSchemaVersion) {
        close_untouched(db);
        return std::unexpected(OpenFailure{false, newer_text(*version), true});
    }
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return fail(sqlite3_extended_errcode(db), false);
    }
    if (!exec(db, "PRAGMA synchronous=FULL")) {
        return fail(sqlite3_extended_errcode(db), false);
    }
    if (!create) {
        return db;
    }
    if (auto checked = quick_check(db); !checked) {
        close(db);
        return std::unexpected(std::move(checked.error()));
    }
    if (auto current = bring_up_to_date(db); !current) {
        if (current.error().newer) {
            close_untouched(db);
        } else {
            close(db);
        }
        return std::unexpected(std::move(current.error()));
    }
    if (!has_our_layout(db)) {
        OpenFailure failure{true, "tables of another layout: " + error_of(db)};
        close(db);
        return std::unexpected(std::move(failure));
    }
    return db;
}

// Moves the file and its WAL companions aside; the text names where to.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                             const Clock& clock) {
    std::filesystem::path aside = path;
    aside += fmt::format(".bad-{}", clock.unix_seconds());
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path companion = path;
        companion += suffix;
        std::filesystem::path companion_aside = aside;
        companion_aside += suffix;
        std::filesystem::rename(companion, companion_aside, ec);
    }
    return aside;
}

std::optional<FileOutcome> outcome_of(std::int64_t code) {
    switch (code) {
        case 0:
            return FileOutcome::Completed;
        case 1:
            return FileOutcome::Failed;
        case 2:
            return FileOutcome::Stuck;
        default:
            return std::nullopt;
    }
}

std::int64_t code_of(FileOutcome outcome) {
    switch (outcome) {
        case FileOutcome::Completed:
            return 0;
        case FileOutcome::Failed:
            return 1;
        case FileOutcome::Stuck:
            return 2;
    }
    return 1;
}

}  // namespace

std::expected<std::unique_ptr<LedgerStore>, std::string> LedgerStore::read_only(
    const std::filesystem::path& path, std::string reason) {
    auto view = connect_read_only(path);
    if (!view) {
        return std::unexpected(std::move(view.error().text));
    }
    if (auto checked = quick_check(view->db); !checked) {
        close(view->db);
        return std::unexpected(std::move(checked.error().text));
    }
    auto store = std::unique_ptr<LedgerStore>(new LedgerStore(nullptr, view->db));
    store->job_names_ = view->job_names;
    store->newer_ = view->version > kSchemaVersion;
    store->read_only_reason_ = std::move(reason);
    return store;
}

std::expected<std::unique_ptr<LedgerStore>, std::string> LedgerStore::open(
    const std::filesystem::path& path, const Clock& clock, bool reading) {
    auto writer = connect(path, true);
    if (!writer && writer.error().newer) {
        return read_only(path, writer.error().text);
    }
    if (!writer && writer.error().unreadable) {
        auto aside = move_aside(path, clock);
        if (!aside) {
            return std::unexpected(
                fmt::format("the ledger {} cannot be read ({}) nor moved aside: {}", path.string(),
                            writer.error().text, aside.error()));
        }
        log::warn(log::app,
                  "the ledger {} could not be read ({}); moved it to {} and started a new one",
                  path.string(), writer.error().text, aside->string());
        writer = connect(path, true);
    }
    if (!writer) {
        std::error_code ec;
        if (!reading || !std::filesystem::exists(path, ec)) {
            return std::unexpected(writer.error().text);
        }
        auto store = read_only(path, writer.error().text);
        if (!store) {
            return std::unexpected(
                fmt::format("{}; nor can it be read: {}", writer.error().text, store.error()));
        }
        return store;
    }
    auto reader = connect(path, false);
    if (!reader) {
        close(*writer);
        return std::unexpected(reader.error().text);
    }
    return std::unique_ptr<LedgerStore>(new LedgerStore(*writer, *reader));
}

LedgerStore::~LedgerStore() {
    close(reader_);
    close(writer_);
}

std::optional<MessageRecord> LedgerStore::load(const std::string& id) {
    std::lock_guard lock(reader_mutex_);
    MessageRecord record;
    {
        Statement message(reader_,
                          "SELECT lease_id, first_delivered, updated, acknowledged FROM messages "
                          "WHERE id = ?");
        message.text(1, id);
        if (message.step() != SQLITE_ROW) {
            return std::nullopt;
        }
        record.lease_id = message.column_text(0);
        record.first_delivered = message.column_integer(1);
        record.updated = message.column_integer(2);
        record.acknowledged = message.column_integer(3) != 0;
    }
    Statement files(reader_, job_names_
                                 ? "SELECT position, file_id, printer_uri, job_id, job_open, "
                                   "cancel_pending, outcome, notified, job_name FROM files WHERE "
                                   "message_id = ? ORDER BY position"
                                 : "SELECT position, file_id, printer_uri, job_id, job_open, "
                                   "cancel_pending, outcome, notified, NULL FROM files WHERE "
                                   "message_id = ? ORDER BY position");
    files.text(1, id);
    while (files.step() == SQLITE_ROW) {
        FileRecord file{
            .file_id = files.column_text(1),
            .printer_uri = files.column_text(2),
            .job_name = files.column_text(8),
            .job_id = files.column_null(3) ? std::nullopt
                                           : std::optional<std::int32_t>(static_cast<std::int32_t>(
                                                 files.column_integer(3))),
            .job_open = files.column_integer(4) != 0,
            .cancel_pending = files.column_integer(5) != 0,
            .outcome = files.column_null(6) ? std::nullopt : outcome_of(files.column_integer(6)),
            .notified = files.column_integer(7) != 0,
        };
        record.files.emplace(static_cast<std::size_t>(files.column_integer(0)), std::move(file));
    }
    return record;
}

std::expected<void, std::string> LedgerStore::write(
    const std::vector<std::pair<std::string, std::optional<MessageRecord>>>& messages) {
    if (!writer_) {
        return std::unexpected(read_only_reason_);
    }
    if (!exec(writer_, "BEGIN IMMEDIATE")) {
        return std::unexpected(error_of(writer_));
    }
    Statement upsert(writer_,
                     "INSERT OR REPLACE INTO messages (id, lease_id, first_delivered, updated, "
                     "acknowledged) VALUES (?, ?, ?, ?, ?)");
    Statement drop_message(writer_, "DELETE FROM messages WHERE id = ?");
    Statement drop_files(writer_, "DELETE FROM files WHERE message_id = ?");
    Statement insert_file(writer_,
                          "INSERT INTO files (message_id, position, file_id, printer_uri, job_id, "
                          "job_open, cancel_pending, outcome, notified, job_name) VALUES "
                          "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bool ok = upsert.ok() && drop_message.ok() && drop_files.ok() && insert_file.ok();
    for (const auto& [id, record] : messages) {
        if (!ok) {
            break;
        }
        ok = drop_files.text(1, id).run();
        if (!record) {
            ok = ok && drop_message.text(1, id).run();
        } else {
            ok = ok && upsert.text(1, id)
                           .text(2, record->lease_id)
                           .integer(3, record->first_delivered)
                           .integer(4, record->updated)
                           .integer(5, record->acknowledged ? 1 : 0)
                           .run();
            for (const auto& [position, file] : record->files) {
                if (!ok) {
                    break;
                }
                insert_file.text(1, id)
                    .integer(2, static_cast<std::int64_t>(position))
                    .text(3, file.file_id)
                    .text(4, file.printer_uri)
                    .integer(6, file.job_open ? 1 : 0)
                    .integer(7, file.cancel_pending ? 1 : 0)
                    .integer(9, file.notified ? 1 : 0)
                    .text(10, file.job_name);
                if (file.job_id) {
                    insert_file.integer(5, *file.job_id);
                } else {
                    insert_file.null(5);
                }
                if (file.outcome) {
                    insert_file.integer(8, code_of(*file.outcome));
                } else {
                    insert_file.null(8);
                }
                ok = insert_file.run();
                insert_file.reset();
            }
        }
        upsert.reset();
        drop_message.reset();
        drop_files.reset();
    }
    if (!ok || !exec(writer_, "COMMIT")) {
        std::string text = error_of(writer_);
        exec(writer_, "ROLLBACK");
        return std::unexpected(std::move(text));
    }
    return {};
}

std::expected<bool, std::string> LedgerStore::claim_notification(const std::string& id,
                                                                 std::size_t position,
                                                                 const std::string& file_id,
                                                                 std::int64_t now,
                                                                 std::int64_t forget_before) {
    if (!writer_) {
        return std::unexpected(read_only_reason_);
    }
    if (!exec(writer_, "BEGIN IMMEDIATE")) {
        return std::unexpected(error_of(writer_));
    }
    // A table a desk without claims neither reads nor minds.
    bool ok = exec(writer_,
                   "CREATE TABLE IF NOT EXISTS notified (message_id TEXT NOT NULL, position "
                   "INTEGER NOT NULL, file_id TEXT NOT NULL, claimed INTEGER NOT NULL, PRIMARY "
                   "KEY (message_id, position, file_id))");
    Statement forget(writer_, "DELETE FROM notified WHERE claimed < ?");
    Statement marked(writer_,
                     "SELECT 1 FROM files WHERE message_id = ? AND position = ? AND file_id = ? "
                     "AND notified = 1");
    Statement claim(writer_, "INSERT OR IGNORE INTO notified VALUES (?, ?, ?, ?)");
    const auto at = static_cast<std::int64_t>(position);
    ok = ok && forget.integer(1, forget_before).run();
    const int row = ok ? marked.text(1, id).integer(2, at).text(3, file_id).step() : SQLITE_ERROR;
    ok = ok && (row == SQLITE_ROW || row == SQLITE_DONE);
    ok = ok && claim.text(1, id).integer(2, at).text(3, file_id).integer(4, now).run();
    const bool claimed = ok && sqlite3_changes(writer_) == 1 && row == SQLITE_DONE;
    if (!ok || !exec(writer_, "COMMIT")) {
        std::string text = error_of(writer_);
        exec(writer_, "ROLLBACK");
        return std::unexpected(std::move(text));
    }
    return claimed;
}

std::expected<void, std::string> LedgerStore::prune(std::int64_t acknowledged_before,
                                                    std::int64_t other_before, std::size_t keep) {
    if (!writer_) {
        return std::unexpected(read_only_reason_);
    }
    if (!exec(writer_, "BEGIN IMMEDIATE")) {
        return std::unexpected(error_of(writer_));
    }
    Statement old(writer_,
                  "DELETE FROM messages WHERE (acknowledged = 1 AND updated < ?) OR "
                  "(acknowledged = 0 AND updated < ?)");
    Statement surplus(writer_,
                      "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE "
                      "acknowledged = ? ORDER BY updated DESC LIMIT -1 OFFSET ?)");
    Statement orphans(writer_,
                      "DELETE FROM files WHERE message_id NOT IN (SELECT id FROM messages)");
    bool ok = old.integer(1, acknowledged_before).integer(2, other_before).run();
    for (int acknowledged = 0; ok && acknowledged <= 1; ++acknowledged) {
        ok = surplus.integer(1, acknowledged).integer(2, static_cast<std::int64_t>(keep)).run();
        surplus.reset();
    }
    ok = ok && orphans.run();
    if (!ok || !exec(writer_, "COMMIT")) {
        std::string text = error_of(writer_);
        exec(writer_, "ROLLBACK");
        return std::unexpected(std::move(text));
    }
    return {};
}

std::size_t LedgerStore::message_count() {
    std::lock_guard lock(reader_mutex_);
    Statement count(reader_, "SELECT count(*) FROM messages");
    return count.step() == SQLITE_ROW ? static_cast<std::size_t>(count.column_integer(0)) : 0;
}

}  // namespace tavlo

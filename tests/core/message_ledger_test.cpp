#include "core/message_ledger.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.hpp"
#include "core/ledger_store.hpp"
#include "support/settable_clock.hpp"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using Admission = MessageLedger::Admission;
namespace asio = boost::asio;

// A ledger on clocks the test moves.
struct LedgerOnClock {
    explicit LedgerOnClock(std::size_t max_remembered = kMaxRememberedAcknowledged)
        : ledger(MessageLedger::Options{
              .remember = kRememberAcknowledged,
              .max_remembered = max_remembered,
              .clock = clock.clock(),
              .steady = steady.clock(),
          }) {}
    // Time passes: both clocks move.
    void advance(Clock::duration by) {
        clock.advance(by);
        steady.advance(by);
    }
    test::SettableClock clock;
    test::SettableSteadyClock steady;
    MessageLedger ledger;
};

TEST(MessageLedger, ADeliveryOfAMessageBeingHandledOnlyRenewsItsLease) {
    MessageLedger ledger;
    EXPECT_EQ(ledger.admit("m1", "L1"), Admission::Start);
    EXPECT_EQ(ledger.admit("m2", "K1"), Admission::Start);
    EXPECT_EQ(ledger.admit("m1", "L2"), Admission::Renewed);
    EXPECT_EQ(ledger.admit("m1", "L3"), Admission::Renewed);
    EXPECT_EQ(ledger.lease("m1"), "L3");
    EXPECT_EQ(ledger.lease("m2"), "K1");
    EXPECT_EQ(ledger.lease("m3"), std::nullopt);
    EXPECT_EQ(ledger.handling(), 2u);
}

TEST(MessageLedger, EndingTheHandlingHandsBackTheNewestLease) {
    MessageLedger ledger;
    ledger.admit("m1", "L1");
    ledger.admit("m1", "L2");
    EXPECT_EQ(ledger.finish("m1", true), "L2");
    EXPECT_EQ(ledger.handling(), 0u);
    EXPECT_EQ(ledger.remembered(), 1u);
    // A message this desk does not handle (acknowledged again after a late delivery).
    EXPECT_EQ(ledger.finish("m1", true), std::nullopt);
    EXPECT_EQ(ledger.remembered(), 1u);
}

TEST(MessageLedger, OnlyAnAcknowledgedMessageIsRememberedAgainstItsNextDelivery) {
    struct Case {
        const char* name;
        bool acknowledged;
        Admission next;
    };
    for (const Case c : {
             Case{"acknowledged", true, Admission::AcknowledgedBefore},
             Case{"retried", false, Admission::Start},
         }) {
        SCOPED_TRACE(c.name);
        MessageLedger ledger;
        ledger.admit("m1", "L1");
        EXPECT_EQ(ledger.finish("m1", c.acknowledged), "L1");
        EXPECT_EQ(ledger.admit("m1", "L2"), c.next);
        // An acknowledged message is not handled again: its next deliveries are acknowledged too.
        EXPECT_EQ(ledger.handling(), c.next == Admission::Start ? 1u : 0u);
    }
}

TEST(MessageLedger, AcknowledgedIdsAreRememberedForAnHour) {
    LedgerOnClock t;
    t.ledger.admit("m1", "L1");
    t.ledger.finish("m1", true);
    t.advance(kRememberAcknowledged - 1s);
    EXPECT_EQ(t.ledger.admit("m1", "L2"), Admission::AcknowledgedBefore);
    // That delivery was acknowledged again: the hour counts from then.
    t.advance(kRememberAcknowledged - 1s);
    EXPECT_EQ(t.ledger.admit("m1", "L3"), Admission::AcknowledgedBefore);
    t.advance(kRememberAcknowledged);
    EXPECT_EQ(t.ledger.admit("m1", "L4"), Admission::Start);
    EXPECT_EQ(t.ledger.remembered(), 0u);
}

TEST(MessageLedger, RememberedIdsAreBoundedInNumberOldestFirst) {
    LedgerOnClock t(3);
    for (const char* id : {"a", "b", "c", "d"}) {
        t.ledger.admit(id, "L");
        t.ledger.finish(id, true);
    }
    EXPECT_EQ(t.ledger.remembered(), 3u);
    EXPECT_EQ(t.ledger.admit("a", "L2"), Admission::Start);
    EXPECT_EQ(t.ledger.admit("d", "L2"), Admission::AcknowledgedBefore);

    // Many acknowledgements of one id keep the memory within the bound and the id remembered.
    LedgerOnClock one(3);
    one.ledger.admit("x", "L");
    one.ledger.finish("x", true);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(one.ledger.admit("x", "L" + std::to_string(i)), Admission::AcknowledgedBefore);
    }
    EXPECT_EQ(one.ledger.remembered(), 1u);
}

// --- the ledger's file ---------------------------------------------------------------------------

namespace fs = std::filesystem;

// Waits for the ledger's commit from a thread of the test's own, which outlives every test: the
// commit's last steps may still run on it after the result is in.
void commit(MessageLedger& ledger) {
    static auto* pool = new asio::thread_pool(1);
    asio::co_spawn(*pool, ledger.commit(), asio::use_future).get();
}

FileRecord sent_file(std::string file_id, std::int32_t job_id) {
    FileRecord record;
    record.file_id = std::move(file_id);
    record.printer_uri = "ipp://localhost:631/printers/rawq";
    record.job_id = job_id;
    record.job_open = true;
    return record;
}

// What a first run leaves: an acknowledged message and a retried one whose file printed.
FileRecord printed_file() {
    FileRecord record = sent_file("f0", 4);
    record_printed(record, true);
    return record;
}

void record_a_first_run(MessageLedger& ledger) {
    ledger.admit("acked", "A1");
    ledger.finish("acked", true);
    ledger.admit("retried", "R1");
    ledger.set_file("retried", 0, printed_file());
    ledger.finish("retried", false);
    commit(ledger);
}

// A later run honours it: the acknowledged message is acknowledged again, the printed file stays
// printed.
void expect_the_first_run_honoured(MessageLedger& ledger) {
    EXPECT_EQ(ledger.admit("acked", "A2"), Admission::AcknowledgedBefore);
    EXPECT_EQ(ledger.admit("retried", "R2"), Admission::Start);
    const auto files = ledger.files("retried");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at(0), printed_file());
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DurableLedger : public ::testing::Test {
  protected:
    DurableLedger() {
        char pattern[] = "/tmp/tavlo-ledger-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        file = ledger_path(dir);
    }
    ~DurableLedger() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::unique_ptr<MessageLedger> open(MessageLedger::Options options = {}) {
        options.file = file;
        return std::make_unique<MessageLedger>(std::move(options));
    }

    std::vector<fs::path> moved_aside() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().starts_with("ledger.sqlite3.bad-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    fs::path dir;
    fs::path file;
};

// What one run committed is what the next run knows: files of a message in hand, a retried
// message's files, an acknowledged id; nothing of what was never committed is lost either when
// the process ends, since every change before a commit is in it.
TEST_F(DurableLedger, ASecondRunKnowsWhatTheFirstCommitted) {
    {
        auto first = open();
        ASSERT_TRUE(first->durable());
        first->admit("in-hand", "L1");
        first->set_file("in-hand", 0, sent_file("f0", 11));
        FileRecord done = sent_file("f1", 12);
        done.job_open = false;
        done.outcome = FileOutcome::Completed;
        done.notified = true;
        first->set_file("in-hand", 1, done);
        first->admit("retried", "R1");
        FileRecord failed;
        failed.file_id = "g0";
        failed.outcome = FileOutcome::Failed;
        first->set_file("retried", 0, failed);
        first->finish("retried", false);
        first->admit("acked", "A1");
        first->set_file("acked", 0, sent_file("h0", 13));
        first->finish("acked", true);
        commit(*first);
        // Ended without a word, as a killed process does: nothing is written at the end.
    }
    auto second = open();
    EXPECT_EQ(second->admit("in-hand", "L2"), Admission::Start);
    const auto files = second->files("in-hand");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(0), sent_file("f0", 11));
    EXPECT_EQ(files.at(1).outcome, FileOutcome::Completed);
    EXPECT_TRUE(files.at(1).notified);
    EXPECT_EQ(second->lease("in-hand"), "L2");
    EXPECT_EQ(second->admit("retried", "R2"), Admission::Start);
    EXPECT_EQ(second->files("retried").at(0).outcome, FileOutcome::Failed);
    EXPECT_EQ(second->admit("acked", "A2"), Admission::AcknowledgedBefore);
    EXPECT_TRUE(second->files("acked").empty());
    EXPECT_EQ(second->admit("new", "N1"), Admission::Start);
    EXPECT_TRUE(second->files("new").empty());
}

// Two desks on one data folder share the file: SQLite's locking keeps it sound, and each sees
// what the other committed when a message it does not know comes to it.
TEST_F(DurableLedger, TwoLedgersOnOneFileSeeEachOthersCommits) {
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a->durable());
    ASSERT_TRUE(b->durable());
    a->admit("m", "L1");
    a->set_file("m", 0, sent_file("f", 5));
    commit(*a);
    b->admit("n", "K1");
    b->finish("n", true);
    commit(*b);
    EXPECT_EQ(b->admit("m", "L2"), Admission::Start);
    EXPECT_EQ(b->files("m").at(0), sent_file("f", 5));
    EXPECT_EQ(a->admit("n", "K2"), Admission::AcknowledgedBefore);
}

bool claim(MessageLedger& ledger, const std::string& id, std::size_t position,
           const std::string& file_id) {
    static auto* pool = new asio::thread_pool(1);
    return asio::co_spawn(*pool, ledger.claim_notification(id, position, file_id), asio::use_future)
        .get();
}

// A file's webhook is claimed once, whichever of two desks on one file asks first, also when
// the other wrote its own record of the file (from its memory, notified or not) or the message
// was acknowledged and its files' rows went; without a file this run's memory decides.
TEST_F(DurableLedger, AFilesWebhookIsClaimedOnceAcrossTwoLedgersOnOneFile) {
    auto a = open();
    auto b = open();
    a->admit("m", "L1");
    a->set_file("m", 0, sent_file("f", 5));
    a->set_file("m", 1, sent_file("g", 6));
    commit(*a);
    ASSERT_EQ(b->admit("m", "L2"), Admission::Start);
    EXPECT_TRUE(claim(*a, "m", 0, "f"));
    // The other desk's record of the file, as it stood before the claim, is written over it.
    b->set_file("m", 0, sent_file("f", 5));
    commit(*b);
    EXPECT_FALSE(claim(*b, "m", 0, "f"));
    EXPECT_TRUE(b->files("m").at(0).notified);
    EXPECT_FALSE(claim(*a, "m", 0, "f"));
    // Another file of the message is a claim of its own.
    EXPECT_TRUE(claim(*b, "m", 1, "g"));
    EXPECT_FALSE(claim(*a, "m", 1, "g"));
    a->finish("m", true);
    commit(*a);
    EXPECT_FALSE(claim(*b, "m", 1, "g"));

    MessageLedger memory;
    memory.admit("m", "L1");
    memory.set_file("m", 0, sent_file("f", 5));
    EXPECT_TRUE(claim(memory, "m", 0, "f"));
    EXPECT_FALSE(claim(memory, "m", 0, "f"));
    EXPECT_TRUE(memory.files("m").at(0).notified);
}

// A file that is not a ledger of ours is moved aside and a fresh one made; the desk starts.
TEST_F(DurableLedger, AnUnreadableFileIsMovedAsideAndAFreshOneMade) {
    struct Case {
        std::string name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"not a database",
         [&] {
             std::ofstream(file) << "these are not the bytes of a database, "
                                 << std::string(5000, 'x');
         }},
        {"tables of another layout",
         [&] {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
             ASSERT_EQ(
                 sqlite3_exec(db, "CREATE TABLE messages (x INTEGER)", nullptr, nullptr, nullptr),
                 SQLITE_OK);
             sqlite3_close(db);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir)) {
            fs::remove(entry.path());
        }
        c.spoil();
        log::LogCapture capture(log::Level::Warn);
        auto ledger = open();
        EXPECT_TRUE(ledger->durable());
        EXPECT_EQ(moved_aside().size(), 1u);
        EXPECT_EQ(capture.count("moved it to"), 1u);
        ledger->admit("m", "L");
        ledger->finish("m", true);
        commit(*ledger);
        ledger.reset();
        EXPECT_EQ(open()->admit("m", "L2"), Admission::AcknowledgedBefore);
    }
}

std::int64_t user_version(const fs::path& file) {
    sqlite3* db = nullptr;
    std::int64_t version = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* read = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &read, nullptr) == SQLITE_OK &&
            sqlite3_step(read) == SQLITE_ROW) {
            version = sqlite3_column_int64(read, 0);
        }
        sqlite3_finalize(read);
    }
    sqlite3_close(db);
    return version;
}

// Makes `file` a ledger of the first version: no job names, version 1. `column_kept`: the column
// stays, as a desk killed between adding it and writing the version leaves the file.
void make_first_version(const fs::path& file, bool column_kept) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const char* sql = column_kept ? "PRAGMA user_version=1"
                                  : "ALTER TABLE files DROP COLUMN job_name; PRAGMA user_version=1";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// What SQLite says of calls that misuse it (one on a connection that was never opened among
// them). It says so only to a log set before its first use, so this is set as the program starts.
class SqliteMisuses {
  public:
    static SqliteMisuses& instance() {
        static SqliteMisuses misuses;
        return misuses;
    }
    bool listening() const { return listening_; }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    SqliteMisuses()
        : listening_(sqlite3_config(SQLITE_CONFIG_LOG, &SqliteMisuses::heard, this) == SQLITE_OK) {}
    static void heard(void* self, int code, const char* /*message*/) {
        if ((code & 0xff) == SQLITE_MISUSE) {
            auto* misuses = static_cast<SqliteMisuses*>(self);
            std::lock_guard lock(misuses->mutex_);
            ++misuses->count_;
        }
    }

    bool listening_;
    std::mutex mutex_;
    std::size_t count_ = 0;
};

const bool kListeningToSqlite = SqliteMisuses::instance().listening();

// A ledger of a newer desk (as after going back to an older release) stays where it is, exactly
// as it is: what this desk knows of it is honoured, this run's records stay in memory. Tables it
// cannot read leave the run in memory, the file untouched all the same.
TEST_F(DurableLedger, ANewerDesksLedgerIsReadAndNeverChanged) {
    struct Case {
        const char* name;
        const char* change;
        bool readable;
    };
    for (const Case c : {
             Case{"tables added to",
                  "ALTER TABLE files ADD COLUMN copies INTEGER; "
                  "CREATE TABLE extras (x INTEGER)",
                  true},
             Case{"tables renamed", "ALTER TABLE messages RENAME TO deliveries", false},
         }) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir)) {
            fs::remove(entry.path());
        }
        record_a_first_run(*open());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.change, nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=3", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const std::string before = file_bytes(file);

        log::LogCapture capture(log::Level::Warn);
        auto ledger = open();
        EXPECT_FALSE(ledger->durable());
        EXPECT_EQ(capture.count(c.readable ? "is of a newer desk" : "cannot be opened"), 1u);
        if (c.readable) {
            expect_the_first_run_honoured(*ledger);
        }
        // There is no connection to write with: this run's memory decides a webhook's claim, and
        // nothing reaches SQLite without a connection.
        ASSERT_TRUE(kListeningToSqlite);
        const std::size_t misuses = SqliteMisuses::instance().count();
        ledger->admit("m", "L1");
        ledger->set_file("m", 0, sent_file("f", 5));
        EXPECT_TRUE(claim(*ledger, "m", 0, "f"));
        EXPECT_FALSE(claim(*ledger, "m", 0, "f"));
        EXPECT_TRUE(ledger->files("m").at(0).notified);
        EXPECT_EQ(SqliteMisuses::instance().count(), misuses);
        ledger->admit("new", "N1");
        ledger->finish("new", true);
        commit(*ledger);
        EXPECT_EQ(ledger->admit("new", "N2"), Admission::AcknowledgedBefore);
        ledger.reset();
        EXPECT_TRUE(moved_aside().empty());
        EXPECT_EQ(capture.count("failed to write"), 0u);
        EXPECT_EQ(file_bytes(file), before);
        EXPECT_EQ(user_version(file), 3);
    }
}

// A ledger of the first version is brought up to date with every record it holds, also one a desk
// killed halfway left with the column added and the version not yet written: nothing is moved
// aside, and job names are kept from then on.
TEST_F(DurableLedger, AFirstVersionLedgerIsBroughtUpToDateWithEveryRecord) {
    struct Case {
        const char* name;
        bool column_kept;
    };
    for (const Case c : {
             Case{"of the first version", false},
             Case{"left half brought up to date", true},
         }) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir)) {
            fs::remove(entry.path());
        }
        record_a_first_run(*open());
        make_first_version(file, c.column_kept);

        log::LogCapture capture(log::Level::Warn);
        auto ledger = open();
        EXPECT_TRUE(ledger->durable());
        EXPECT_TRUE(moved_aside().empty());
        EXPECT_EQ(capture.count("moved it to"), 0u);
        expect_the_first_run_honoured(*ledger);
        FileRecord named = sent_file("n0", 7);
        named.job_name = "tavlo named-0";
        ledger->admit("named", "N1");
        ledger->set_file("named", 0, named);
        commit(*ledger);
        ledger.reset();
        EXPECT_EQ(user_version(file), 2);
        auto next = open();
        EXPECT_EQ(next->admit("named", "N2"), Admission::Start);
        EXPECT_EQ(next->files("named"), (std::map<std::size_t, FileRecord>{{0, named}}));
    }
}

// Two desks that open one ledger of the first version at once both end up on that file: the one
// that waits for the other's upgrade finds it done and takes the file for ours. Thousands of
// records make the check before the upgrade long enough for the two to overlap.
TEST_F(DurableLedger, TwoLedgersOpeningOneFirstVersionFileAtOnceBothUseIt) {
    constexpr int kMessages = 3000;
    const fs::path first_version = dir / "first-version.sqlite3";
    {
        auto store = LedgerStore::open(first_version, Clock());
        ASSERT_TRUE(store);
        std::vector<std::pair<std::string, std::optional<MessageRecord>>> messages;
        for (int i = 0; i < kMessages; ++i) {
            messages.emplace_back(
                "m" + std::to_string(i),
                MessageRecord{.lease_id = "L",
                              .first_delivered = 1,
                              .updated = 1,
                              .files = {{0, sent_file("f" + std::to_string(i), i)}}});
        }
        ASSERT_TRUE((*store)->write(messages));
    }
    make_first_version(first_version, false);

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::path companion = file;
            companion += suffix;
            fs::remove(companion);
        }
        fs::copy_file(first_version, file);
        std::latch start(2);
        std::expected<std::unique_ptr<LedgerStore>, std::string> opened[2];
        std::thread other([&] {
            start.arrive_and_wait();
            opened[1] = LedgerStore::open(file, Clock());
        });
        start.arrive_and_wait();
        opened[0] = LedgerStore::open(file, Clock());
        other.join();

        EXPECT_TRUE(moved_aside().empty());
        for (auto& store : opened) {
            ASSERT_TRUE(store) << store.error();
            EXPECT_TRUE((*store)->writable());
            EXPECT_EQ((*store)->message_count(), static_cast<std::size_t>(kMessages));
            const auto last = (*store)->load("m2999");
            ASSERT_TRUE(last);
            EXPECT_EQ(last->files.at(0), sent_file("f2999", 2999));
        }
        // One file: what one writes, the other reads.
        MessageRecord acknowledged{.lease_id = "A", .acknowledged = true, .files = {}};
        ASSERT_TRUE((*opened[0])->write({{"acked", acknowledged}}));
        EXPECT_EQ((*opened[1])->load("acked"), acknowledged);
        if (HasFailure()) {
            break;
        }
    }
}

// A folder that takes no file now (no such folder, read-only, a full disk): the ledger goes on
// in memory, says so once, and writes everything once it can.
TEST_F(DurableLedger, AFolderThatTakesNoWriteLeavesTheRunInMemoryUntilItDoes) {
    // Where the folder should be there is a file: nothing can be made there.
    const fs::path blocked = dir / "blocked";
    std::ofstream(blocked) << "a file in the folder's place";
    log::LogCapture capture(log::Level::Warn);
    auto ledger =
        std::make_unique<MessageLedger>(MessageLedger::Options{.file = ledger_path(blocked)});
    EXPECT_FALSE(ledger->durable());
    EXPECT_EQ(ledger->admit("m", "L1"), Admission::Start);
    ledger->set_file("m", 0, sent_file("f", 3));
    commit(*ledger);
    ledger->finish("m", true);
    commit(*ledger);
    // This run's memory still answers.
    EXPECT_EQ(ledger->admit("m", "L2"), Admission::AcknowledgedBefore);
    EXPECT_EQ(capture.count("cannot be opened"), 1u);
    EXPECT_EQ(capture.count("failed to write the ledger"), 0u);

    fs::remove(blocked);
    fs::create_directories(blocked);
    ledger->admit("n", "K1");
    commit(*ledger);
    EXPECT_TRUE(ledger->durable());
    ledger.reset();
    auto next =
        std::make_unique<MessageLedger>(MessageLedger::Options{.file = ledger_path(blocked)});
    EXPECT_EQ(next->admit("m", "L3"), Admission::AcknowledgedBefore);
    EXPECT_EQ(next->admit("n", "K2"), Admission::Start);
}

// A small tmpfs of the test's own (root only): a full disk and a read-only folder.
class MountedLedger : public DurableLedger {
  protected:
    void SetUp() override {
        mount_point = dir / "mnt";
        fs::create_directories(mount_point);
        if (std::system(
                ("mount -t tmpfs -o size=2m tmpfs '" + mount_point.string() + "' 2>/dev/null")
                    .c_str()) != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
        }
        mounted = true;
        file = ledger_path(mount_point);
    }
    void TearDown() override {
        if (mounted) {
            (void)std::system(("umount -l '" + mount_point.string() + "'").c_str());
        }
    }
    // The file alone read-only, its folder writable.
    static bool bind_read_only(const fs::path& path) {
        const std::string quoted = "'" + path.string() + "'";
        return std::system(("mount --bind " + quoted + " " + quoted +
                            " && mount -o remount,bind,ro " + quoted)
                               .c_str()) == 0;
    }
    // Lazily: the ledger may still hold the read-only file open.
    static bool unbind(const fs::path& path) {
        return std::system(("umount -l '" + path.string() + "'").c_str()) == 0;
    }
    bool remount(const char* mode) {
        return std::system(
                   ("mount -o remount," + std::string(mode) + " '" + mount_point.string() + "'")
                       .c_str()) == 0;
    }

    fs::path mount_point;
    bool mounted = false;
};

// A ledger that cannot be written (the file read-only, or its folder, as after a copy from another
// user or a read-only mount) is read: what it holds is honoured, this run's records are kept in
// memory and written once the file takes writes again.
TEST_F(MountedLedger, AnUnwritableLedgerIsReadAndWrittenOnceItCanBe) {
    struct Case {
        const char* name;
        bool folder;
        // Of a desk before job names: read as it is, brought up to date once it is written.
        bool first_version;
    };
    for (const Case c : {
             Case{"a read-only file", false, false},
             Case{"a read-only folder", true, false},
             Case{"a read-only file of the first version", false, true},
         }) {
        SCOPED_TRACE(c.name);
        const bool folder = c.folder;
        for (const auto& entry : fs::directory_iterator(mount_point)) {
            fs::remove_all(entry.path());
        }
        record_a_first_run(*open());
        if (c.first_version) {
            make_first_version(file, false);
        }
        ASSERT_TRUE(folder ? remount("ro") : bind_read_only(file));
        log::LogCapture capture(log::Level::Info);
        auto ledger = open();
        EXPECT_FALSE(ledger->durable());
        EXPECT_EQ(capture.count("cannot be written"), 1u);
        expect_the_first_run_honoured(*ledger);
        ledger->admit("new", "N1");
        ledger->finish("new", true);
        commit(*ledger);
        EXPECT_EQ(ledger->admit("new", "N2"), Admission::AcknowledgedBefore);
        EXPECT_FALSE(ledger->durable());

        ASSERT_TRUE(folder ? remount("rw") : unbind(file));
        ledger->admit("later", "L1");
        commit(*ledger);
        EXPECT_TRUE(ledger->durable());
        EXPECT_EQ(capture.count("failed to write"), 0u);
        EXPECT_EQ(capture.count("is written again"), 1u);
        ledger.reset();
        auto next = open();
        EXPECT_EQ(next->admit("new", "N3"), Admission::AcknowledgedBefore);
        EXPECT_EQ(next->admit("acked", "A3"), Admission::AcknowledgedBefore);
        EXPECT_EQ(next->admit("retried", "R3"), Admission::Start);
        EXPECT_EQ(next->files("retried"), (std::map<std::size_t, FileRecord>{{0, printed_file()}}));
        next.reset();
        EXPECT_EQ(user_version(file), 2);
    }
}

TEST_F(MountedLedger, AFullDiskIsLoggedOnceAndWrittenOnceThereIsRoomAgain) {
    auto ledger = open();
    ASSERT_TRUE(ledger->durable());
    // Fill the disk to the last byte.
    const fs::path filler = mount_point / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out << block && out.flush()) {
        }
    }
    log::LogCapture capture(log::Level::Info);
    const std::string big(100, 'i');
    for (int i = 0; i < 200; ++i) {
        const std::string id = "m" + std::to_string(i) + big;
        ledger->admit(id, "L");
        ledger->set_file(id, 0, sent_file("f" + std::to_string(i), i));
        commit(*ledger);
    }
    EXPECT_EQ(capture.count("failed to write the ledger"), 1u);
    EXPECT_EQ(ledger->admit("m7" + big, "L2"), Admission::Renewed);

    fs::remove(filler);
    ledger->admit("last", "L");
    commit(*ledger);
    EXPECT_EQ(capture.count("is written again"), 1u);
    ledger.reset();
    auto next = open();
    EXPECT_EQ(next->admit("m150" + big, "L3"), Admission::Start);
    EXPECT_EQ(next->files("m150" + big).at(0), sent_file("f150", 150));
}

TEST_F(MountedLedger, AReadOnlyFolderLeavesTheRunInMemoryUntilItTakesWritesAgain) {
    ASSERT_TRUE(remount("ro"));
    log::LogCapture capture(log::Level::Info);
    auto ledger = open();
    EXPECT_FALSE(ledger->durable());
    ledger->admit("m", "L");
    ledger->finish("m", true);
    commit(*ledger);
    EXPECT_EQ(ledger->admit("m", "L2"), Admission::AcknowledgedBefore);
    ASSERT_TRUE(remount("rw"));
    commit(*ledger);
    ledger->admit("n", "K");
    commit(*ledger);
    EXPECT_TRUE(ledger->durable());
    EXPECT_EQ(capture.count("is written again"), 1u);
    ledger.reset();
    EXPECT_EQ(open()->admit("m", "L3"), Admission::AcknowledgedBefore);
}

// Records of messages no longer in hand go after a day (acknowledged ones after an hour) and in
// number, in the file too.
TEST_F(DurableLedger, OldRecordsArePrunedFromTheFile) {
    test::SettableClock clock(std::chrono::sys_days{std::chrono::year{2026} / 12 / 17});
    MessageLedger::Options options;
    options.clock = clock.clock();
    options.max_kept = 5;
    options.max_remembered = 5;
    auto ledger = open(options);
    for (int i = 0; i < 12; ++i) {
        const std::string id = "r" + std::to_string(i);
        ledger->admit(id, "L");
        ledger->finish(id, i % 2 == 0);
    }
    commit(*ledger);
    auto store = LedgerStore::open(file, Clock());
    ASSERT_TRUE(store);
    // At most five of each kind.
    EXPECT_EQ((*store)->message_count(), 10u);
    clock.advance(kKeepRetried + 1s);
    ledger->admit("fresh", "L");
    ledger->finish("fresh", false);
    commit(*ledger);
    EXPECT_EQ((*store)->message_count(), 1u);
    ledger.reset();
    EXPECT_EQ(open(options)->admit("r11", "L2"), Admission::Start);
    EXPECT_TRUE(open(options)->files("r11").empty());
}

// The wall clock set forward (by hand, or by a PC that sets its clock late) between an answer to
// the queue and the message's next delivery drops no record early, in memory nor through the
// file; a clock set back keeps them no shorter. The records still go once their time has passed
// (a clock set back may keep them in the file longer).
TEST_F(DurableLedger, AWallClockSetForwardDropsNoRecordEarly) {
    struct Case {
        const char* name;
        bool acknowledged;
        Clock::duration jump;
        Clock::duration keep;
    };
    int run = 0;
    for (const bool with_file : {false, true}) {
        for (const Case c : {
                 Case{"acknowledged, two hours forward", true, 2h, kRememberAcknowledged},
                 Case{"retried, a day forward", false, 24h, kKeepRetried},
                 Case{"acknowledged, two hours back", true, -2h, kRememberAcknowledged},
             }) {
            SCOPED_TRACE(std::string(c.name) + (with_file ? ", with a file" : ""));
            test::SettableClock clock(std::chrono::sys_days{std::chrono::year{2026} / 12 / 17});
            test::SettableSteadyClock steady;
            MessageLedger::Options options{.clock = clock.clock(), .steady = steady.clock()};
            if (with_file) {
                options.file = dir / ("jump-" + std::to_string(run++) + ".sqlite3");
            }
            MessageLedger ledger(options);
            ledger.admit("m", "L1");
            ledger.set_file("m", 0, printed_file());
            ledger.finish("m", c.acknowledged);
            commit(ledger);
            clock.advance(c.jump);
            steady.advance(1min);
            // Another message's answer writes and prunes the file meanwhile.
            ledger.admit("other", "O1");
            ledger.finish("other", true);
            commit(ledger);

            if (c.acknowledged) {
                EXPECT_EQ(ledger.admit("m", "L2"), Admission::AcknowledgedBefore);
            } else {
                EXPECT_EQ(ledger.admit("m", "L2"), Admission::Start);
                EXPECT_EQ(ledger.files("m").at(0), printed_file());
                ledger.finish("m", false);
            }
            if (c.jump < 0s) {
                continue;
            }
            clock.advance(c.keep);
            steady.advance(c.keep);
            EXPECT_EQ(ledger.admit("m", "L3"), Admission::Start);
            EXPECT_TRUE(ledger.files("m").empty());
        }
    }
}

}  // namespace
}  // namespace tavlo

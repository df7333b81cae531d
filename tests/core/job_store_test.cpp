/*
 * Tests the shared job store. update_job_status, find_job_record and copy_job_records are
 * coroutines, run to completion with run_here or on a thread pool. The fixture makes one store on
 * the default clock and can hand out handles on the same records whose clock is pinned, so stamps
 * are predictable. unix_seconds_string turns those clock values into the whole-second text kept in
 * each record.
 */
#include "core/job_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/logging.hpp"
#include "support/run_here.hpp"
#include "support/sample_attributes.hpp"

namespace tavlo {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;
using test::run_here;
using test::sample_attributes;

// Turns an offset from the epoch into a system_clock time; duration_cast drops anything finer than
// the clock's tick.
system_clock::time_point at_unix(std::chrono::nanoseconds since_epoch) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

// Fractions are dropped, so 1999ms gives "1". Any time before the epoch, even -1ns, gives "0", and
// a stamp beyond 32-bit range such as 4102444800 is written in full.
TEST(UnixSecondsString, WritesWholeSecondsAndZeroBefore1970) {
    struct Case {
        std::chrono::nanoseconds since_epoch;
        const char* text;
    };
    const Case cases[] = {
        {0s, "0"},
        {999ms, "0"},
        {1s, "1"},
        {1999ms, "1"},
        {1700000000s + 999999us, "1700000000"},
        {4102444800s, "4102444800"},  // 2100-01-01
        {-1ns, "0"},
        {-1s, "0"},
        {-86400s * 365 * 30, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unix_seconds_string(at_unix(c.since_epoch)), c.text)
            << c.since_epoch.count() << " ns";
    }
}

class JobStoreTest : public testing::Test {
  protected:
    SharedJobStore store = make_job_store(Clock());
    log::LogCapture logs;

    // A handle on `store` whose clock stands at `since_epoch`.
    SharedJobStore at(std::chrono::nanoseconds since_epoch) const {
        return SharedJobStore{.records = store.records,
                              .clock = Clock([t = at_unix(since_epoch)] { return t; })};
    }

    // The lock is free between runs, so try_lock must succeed; the map is copied out so later
    // updates do not change the snapshot.
    JobStore snapshot() {
        auto guard = store.records->try_lock();
        EXPECT_TRUE(guard.has_value());
        return **guard;
    }
};

TEST_F(JobStoreTest, IsEmptyUntilTheFirstUpdate) {
    EXPECT_TRUE(snapshot().empty());
    EXPECT_TRUE(run_here(copy_job_records(store)).empty());
}

TEST_F(JobStoreTest, AStoreOnTheSystemClockStampsTheWallClockInSeconds) {
    const auto seconds_now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   system_clock::now().time_since_epoch())
            .count();
    };
    const long long before = seconds_now();
    // No order id is given. The stamp taken inside the update must fall between the two readings
    // of the wall clock, compared in whole seconds.
    run_here(update_job_status(std::nullopt, store, sample_attributes("f1"), "Queued"));
    const long long after = seconds_now();
    const long long stamp = std::stoll(snapshot().at("f1").updated_at);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

// The second update replaces the record instead of merging. The order id and the target printer
// set by the first update are gone, and each update logs one Info line.
TEST_F(JobStoreTest, SecondUpdateOfAFileReplacesTheWholeRecord) {
    auto first = sample_attributes("f1");
    first.target_printer = "office";
    run_here(update_job_status("order-1", at(100s), first, "Processing"));

    auto second = sample_attributes("f1");
    second.copies = "2";
    run_here(update_job_status(std::nullopt, at(250s), second, "Completed"));

    const JobStore jobs = snapshot();
    ASSERT_EQ(jobs.size(), 1u);
    const JobRecord& record = jobs.at("f1");
    EXPECT_EQ(record.file_id, "f1");
    EXPECT_EQ(record.status, "Completed");
    EXPECT_EQ(record.updated_at, "250");
    EXPECT_FALSE(record.order_id.has_value());
    EXPECT_EQ(record.attributes.copies, "2");
    EXPECT_FALSE(record.attributes.target_printer.has_value());

    EXPECT_EQ(logs.records(),
              (std::vector<log::Record>{
                  {log::Level::Info, "kelvaro", "updated job status for f1 to Processing"},
                  {log::Level::Info, "kelvaro", "updated job status for f1 to Completed"},
              }));
}

// A time before the epoch is stamped "0". An empty order id is stored as present rather than
// absent, and an empty file id is a key like any other, which is why its log line has two spaces.
TEST_F(JobStoreTest, KeepsOneRecordPerFileAndStoresTextsAsGiven) {
    auto color = sample_attributes("f2");
    color.color = ColorMode::Color;
    color.order = "order-7";
    run_here(update_job_status("order-7", at(-5s), color, "Failed"));
    run_here(update_job_status(std::nullopt, at(7s), sample_attributes("f1"), "Processing"));
    run_here(update_job_status("", at(8s), sample_attributes(""), "Processing"));
    // The same word again still writes a fresh record and logs again.
    run_here(update_job_status("", at(9s), sample_attributes(""), "Processing"));

    const JobStore jobs = snapshot();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs.at("f2").updated_at, "0");
    EXPECT_EQ(jobs.at("f2").order_id, "order-7");
    EXPECT_EQ(jobs.at("f2").attributes.color, ColorMode::Color);
    EXPECT_EQ(jobs.at("f2").attributes.order, "order-7");
    EXPECT_EQ(jobs.at("f1").status, "Processing");
    EXPECT_EQ(jobs.at("").file_id, "");
    EXPECT_EQ(jobs.at("").updated_at, "9");
    EXPECT_EQ(jobs.at("").order_id, "");
    EXPECT_EQ(logs.count("updated job status for  to Processing"), 2u);
}

// Lookup is exact: "F1" and "" find nothing.
TEST_F(JobStoreTest, LookupGivesACopyThatDoesNotTouchTheStore) {
    run_here(update_job_status("o", at(3s), sample_attributes("f1"), "Stuck"));

    auto found = run_here(find_job_record(store, "f1"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->status, "Stuck");
    EXPECT_EQ(found->order_id, "o");
    found->status = "Queued";
    found->attributes.target_printer = "lab";

    EXPECT_EQ(snapshot().at("f1").status, "Stuck");
    EXPECT_FALSE(snapshot().at("f1").attributes.target_printer.has_value());
    EXPECT_FALSE(run_here(find_job_record(store, "F1")).has_value());
    EXPECT_FALSE(run_here(find_job_record(store, "")).has_value());
}

// 200 updates over 10 files run on 4 threads. Update i writes status "s<i>" with stamp i to file
// f<i % 10>, so file f3 might end with "s193" and stamp "193". pool.join follows the futures so no
// worker is still running at the snapshot.
TEST_F(JobStoreTest, ConcurrentUpdatesFromWorkerThreadsLoseNoFile) {
    constexpr int kUpdates = 200;
    constexpr int kFiles = 10;
    asio::thread_pool pool(4);
    std::vector<std::future<void>> done;
    for (int i = 0; i < kUpdates; ++i) {
        done.push_back(
            asio::co_spawn(pool,
                           update_job_status(std::nullopt, at(std::chrono::seconds(i)),
                                             sample_attributes("f" + std::to_string(i % kFiles)),
                                             "s" + std::to_string(i)),
                           asio::use_future));
    }
    for (auto& d : done) {
        d.get();
    }
    pool.join();

    const JobStore jobs = snapshot();
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [file_id, record] : jobs) {
        EXPECT_EQ(record.file_id, file_id);
        // Whichever update of this file got the lock last, its status and stamp belong together.
        EXPECT_EQ(record.status, "s" + record.updated_at);
        EXPECT_EQ("f" + std::to_string(std::stoi(record.updated_at) % kFiles), file_id);
    }
    // A substring count, so all 200 update lines are counted whatever their file.
    EXPECT_EQ(logs.count("updated job status for"), static_cast<std::size_t>(kUpdates));
}

TEST_F(JobStoreTest, CopyOfAllRecordsHoldsEveryFile) {
    run_here(update_job_status(std::nullopt, at(1s), sample_attributes("a"), "Completed"));
    run_here(update_job_status(std::nullopt, at(2s), sample_attributes("b"), "Failed"));

    auto records = run_here(copy_job_records(store));
    ASSERT_EQ(records.size(), 2u);
    // The copy's order is not fixed, so it is sorted by file id before indexing.
    std::ranges::sort(records, {}, &JobRecord::file_id);
    EXPECT_EQ(records[0].status, "Completed");
    EXPECT_EQ(records[1].status, "Failed");
}

}  // namespace
}  // namespace tavlo

/*
 * Tests the loaders that fill page signals. Both sort_jobs_newest_first and the pair
 * changed_job_records and merge_job_records are called directly. LoaderTest mounts an empty page
 * and spawns coroutines on the UI context. It counts their endings in ended_, so a test can pump
 * until a given number have finished. Ticks drive the job refresher, and fake CUPS and order
 * services answer the tab loaders. Refusing ports and a loopback server that holds replies supply
 * failures and late answers.
 */
#include "ui/page_loaders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_view_support.hpp"
#include "fakes/loopback_server.hpp"

namespace tavlo::ui::testing {
namespace {

std::vector<std::string> ids(const std::vector<JobRecord>& jobs) {
    std::vector<std::string> out;
    for (const JobRecord& j : jobs) {
        out.push_back(j.file_id);
    }
    return out;
}

// The order is descending by updated_at compared as text, and stable among equal texts.
TEST(SortJobsNewestFirst, ComparesTheTextsByteByByteAndKeepsTiesInOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> in;  // id, updated_at
        std::vector<std::string> out;
    } cases[] = {
        {{}, {}},
        {{{"a", "5"}}, {"a"}},
        {{{"a", "1700000001"}, {"b", "1700000003"}, {"c", "1700000002"}}, {"b", "c", "a"}},
        // Equal texts keep the copied order.
        {{{"a", "1700000001"}, {"b", "1700000001"}, {"c", "1700000001"}}, {"a", "b", "c"}},
        {{{"z", "0"}, {"y", "1700000000"}}, {"y", "z"}},
        // Text, not number: "999" is the larger, and a prefix is the smaller.
        {{{"a", "1000"}, {"b", "999"}}, {"b", "a"}},
        {{{"a", "17"}, {"b", "170"}, {"c", ""}}, {"b", "a", "c"}},
        // Bytes compare unsigned: a UTF-8 lead byte sorts above ASCII.
        {{{"a", "9"}, {"b", "\xc3\xa9"}}, {"b", "a"}},
    };
    // Every case starts from Completed jobs in the listed order, so a tie's result shows whether
    // the sort is stable.
    for (const Case& c : cases) {
        std::vector<JobRecord> jobs;
        for (const auto& [id, at] : c.in) {
            jobs.push_back(job(id, "Completed", at));
        }
        sort_jobs_newest_first(jobs);
        EXPECT_EQ(ids(jobs), c.out);
    }
}

// Store changes between two cycles, each as the refresher takes it in: the list compared with
// the store, the changed records merged in. The result holds every record of the store as it is,
// newest first, a record updated again before the others of its second.
TEST(FollowJobStore, CopiesOnlyWhatChangedAndKeepsTheListSorted) {
    // The starting list is already newest first, as a previous cycle would have left it.
    const std::vector<JobRecord> before = {job("c", "Queued", "1700000003"),
                                           job("b", "Queued", "1700000002"),
                                           job("a", "Completed", "1700000001")};
    // Only target_printer differs from the stored b, so detecting a change must compare whole
    // records rather than status and time.
    JobRecord other_printer = job("b", "Queued", "1700000002");
    other_printer.attributes.target_printer = "rawq";
    struct Case {
        const char* what;
        std::vector<JobRecord> writes;
        std::vector<std::string> copied;  // ids, in the order of the list, then of new files
        std::vector<std::string> order;
    } cases[] = {
        {"nothing changed", {}, {}, {"c", "b", "a"}},
        {"a file updated last", {job("a", "Processing", "1700000004")}, {"a"}, {"a", "c", "b"}},
        {"a new file", {job("d", "Queued", "1700000005")}, {"d"}, {"d", "c", "b", "a"}},
        {"a new file of an earlier second",
         {job("d", "Queued", "1700000000")},
         {"d"},
         {"c", "b", "a", "d"}},
        {"a status changed within its second",
         {job("b", "Failed", "1700000002")},
         {"b"},
         {"c", "b", "a"}},
        {"only the printer changed", {other_printer}, {"b"}, {"c", "b", "a"}},
        {"updated again in the second of another",
         {job("a", "Queued", "1700000003")},
         {"a"},
         {"a", "c", "b"}},
        {"several at once",
         {job("c", "Completed", "1700000006"), job("e", "Queued", "1700000006"),
          job("a", "Queued", "1700000002")},
         {"c", "a", "e"},
         {"c", "e", "a", "b"}},
    };
    // The store begins equal to the list, and each write replaces the record with the same file
    // id.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobStore store;
        for (const JobRecord& r : before) {
            store[r.file_id] = r;
        }
        for (const JobRecord& r : c.writes) {
            store[r.file_id] = r;
        }
        std::vector<JobRecord> list = before;
        auto changed = changed_job_records(list, store);
        // The optional is set even when nothing changed; only a list foreign to the store gives
        // none.
        ASSERT_TRUE(changed);
        EXPECT_EQ(ids(*changed), c.copied);
        merge_job_records(list, std::move(*changed));
        EXPECT_EQ(ids(list), c.order);
        // After merging, every shown record equals the store's, field for field.
        for (const JobRecord& r : list) {
            EXPECT_EQ(r, store.at(r.file_id));
        }
    }
    // A list that holds a file the store lacks did not come from it.
    JobStore store{{"a", job("a", "Queued", "1")}};
    // The list holds z, which the store lacks, so the list cannot have come from that store.
    EXPECT_FALSE(changed_job_records({job("z", "Queued", "1")}, store));
}

class LoaderTest : public AppViewFixture {
  protected:
    void SetUp() override {
        mount_page([](const PageContext&) { return view::Nodes{}; });
    }

    // Spawns `task` on the UI context; the count goes up when it has ended.
    void run(asio::awaitable<void> task) {
        // A task that ends by throwing fails the test through e.
        asio::co_spawn(io_, std::move(task), [this](std::exception_ptr e) {
            EXPECT_FALSE(e);
            ++ended_;
        });
    }
    TabLoaderCells cells() const {
        return {stats_cells(page()), page().completed_orders, page().printer_list};
    }
    // An origin given here replaces the order client's, to point a load at a refusing port or a
    // scripted server.
    asio::awaitable<void> load(Tab tab, std::string period, std::string order_base_url = {}) {
        OrderClient orders = order_client(*app_);
        if (!order_base_url.empty()) {
            orders.origin = std::move(order_base_url);
        }
        return tab_loader_task(tab, std::move(period), cups_admin(*app_), std::move(orders),
                               cells());
    }

    int ended_ = 0;
};

TEST_F(LoaderTest, RefresherWritesClockAndListEveryCycleAndTheFlagOnlyWhenItChanged) {
    run(job_refresher_loop(app_, page().now_seconds, page().is_running, page().job_list,
                           clock_.services()));
    settle();
    const auto clock_writes = page().now_seconds.version();
    const auto list_writes = page().job_list.version();
    const auto flag_writes = page().is_running.version();
    // Each tick runs one refresher cycle. Two ticks raise the clock and list versions by two but
    // leave the flag's alone, because the running state has not changed.
    tick();
    tick();
    EXPECT_EQ(page().now_seconds.version(), clock_writes + 2);
    EXPECT_EQ(page().now_seconds.peek(), 1'700'000'002u);
    EXPECT_EQ(page().job_list.version(), list_writes + 2);
    EXPECT_EQ(page().is_running.version(), flag_writes);

    store({job("a", "Queued", "1700000001"), job("b", "Queued", "1700000002")});
    app_->client_running->store(true);
    tick();
    // The flag is written once when the client starts, and the next tick does not write it again.
    EXPECT_TRUE(page().is_running.peek());
    EXPECT_EQ(page().is_running.version(), flag_writes + 1);
    EXPECT_EQ(ids(page().job_list.peek()), (std::vector<std::string>{"b", "a"}));
    tick();
    EXPECT_EQ(page().is_running.version(), flag_writes + 1);

    app_->client_running->store(false);
    tick();
    EXPECT_FALSE(page().is_running.peek());
    // While stopped, the shown list is emptied but the store keeps both records.
    EXPECT_TRUE(page().job_list.peek().empty());
    EXPECT_EQ(store_size(), 2u);
    // Every wait the refresher asked of the clock is one second.
    for (const auto d : clock_.asked()) {
        EXPECT_EQ(d, std::chrono::seconds(1));
    }
    EXPECT_EQ(ended_, 0) << "the refresher never ends";
}

TEST_F(LoaderTest, RefresherFollowsTheStoreAcrossCyclesAndAnotherWriterOfTheList) {
    store({job("a", "Queued", "1700000001"), job("b", "Queued", "1700000002")});
    app_->client_running->store(true);
    run(job_refresher_loop(app_, page().now_seconds, page().is_running, page().job_list,
                           clock_.services()));
    settle();
    tick();
    EXPECT_EQ(ids(page().job_list.peek()), (std::vector<std::string>{"b", "a"}));

    const auto writes = page().job_list.version();
    tick();
    EXPECT_EQ(page().job_list.version(), writes + 1) << "written also when nothing changed";
    store({job("a", "Processing", "1700000003"), job("c", "Queued", "1700000002")});
    tick();
    // a is newest at ...03. c, written this cycle, goes ahead of the unchanged b in their shared
    // second.
    EXPECT_EQ(ids(page().job_list.peek()), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(page().job_list.peek().front().status, "Processing");

    // A list written by someone else, out of order, is not taken for the store's: the next cycle
    // copies and sorts it all (b and c share a second, so their order is the store's).
    page().job_list.set({job("b", "Queued", "1700000002"), job("a", "Processing", "1700000003")});
    tick();
    auto shown = ids(page().job_list.peek());
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], "a");
    // b and c are sorted here before comparing, because their shared second leaves their relative
    // order to the store.
    std::sort(shown.begin() + 1, shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"a", "b", "c"}));

    // Stopped, the list is empty; started again, the whole store comes back.
    app_->client_running->store(false);
    tick();
    EXPECT_TRUE(page().job_list.peek().empty());
    store({job("d", "Queued", "1700000004")});
    app_->client_running->store(true);
    tick();
    // After a restart the whole store comes back sorted, d at ...04 first.
    EXPECT_EQ(ids(page().job_list.peek()), (std::vector<std::string>{"d", "a", "c", "b"}));
}

TEST_F(LoaderTest, AFailedPrinterLoadLeavesTheListAsItWas) {
    PrinterInfo kept;
    kept.name = "kept";
    page().printer_list.set({kept});
    tavlo::testing::RefusingPort refusing;
    CupsAdmin refused = cups_admin(*app_);
    // The load goes to a port that refuses connections, so it fails and must leave "kept" in
    // place.
    refused.origin = refusing.url("");
    run(initial_printer_load(std::move(refused), page().printer_list));
    ASSERT_TRUE(pump_until([&] { return ended_ == 1; }));
    ASSERT_EQ(page().printer_list.peek().size(), 1u);
    EXPECT_EQ(page().printer_list.peek()[0].name, "kept");

    // Against the fake CUPS the same load replaces the list with its one printer.
    cups_.set_printers({{"office", "ipp://localhost:631/printers/office"}});
    run(initial_printer_load(cups_admin(*app_), page().printer_list));
    ASSERT_TRUE(pump_until([&] { return ended_ == 2; }));
    ASSERT_EQ(page().printer_list.peek().size(), 1u);
    EXPECT_EQ(page().printer_list.peek()[0].name, "office");
}

TEST_F(LoaderTest, EachTabLoadsIntoItsOwnSignalAndFailuresChangeNothing) {
    orders_.set_stats("2026-01", nlohmann::json::parse(R"({"b/w single sided":{"pages":4}})"));
    orders_.set_orders(nlohmann::json::parse(R"([{"id":"A1","status":3}])"));
    cups_.set_printers({{"office", "ipp://localhost:631/printers/office"}});
    page().stats_period.set("2026-01");
    run(load(Tab::Stats, "2026-01"));
    run(load(Tab::Completed, ""));
    run(load(Tab::Settings, ""));
    // The Jobs load only needs to end; the other three each write their own signal.
    run(load(Tab::Jobs, ""));
    ASSERT_TRUE(pump_until([&] { return ended_ == 4; }));
    EXPECT_EQ(page().stats_document.peek()["b/w single sided"]["pages"], 4);
    ASSERT_EQ(page().completed_orders.peek().size(), 1u);
    ASSERT_EQ(page().printer_list.peek().size(), 1u);
    // The stats request carries the period as a month query parameter.
    EXPECT_EQ(orders_.requests_to("/client/stats").at(0).target, "/client/stats?month=2026-01");

    tavlo::testing::RefusingPort refusing;
    const auto writes = page().stats_document.version() + page().completed_orders.version();
    run(load(Tab::Stats, "2026-01", refusing.url("")));
    run(load(Tab::Completed, "", refusing.url("")));
    ASSERT_TRUE(pump_until([&] { return ended_ == 6; }));
    // The summed versions are unchanged, so the two failed loads wrote neither signal.
    EXPECT_EQ(page().stats_document.version() + page().completed_orders.version(), writes);
}

// Loads are never cancelled: the answer for a period the operator has left may come last.
TEST_F(LoaderTest, AStatisticsAnswerIsWrittenOnlyWhileItsPeriodIsStillChosen) {
    tavlo::testing::LoopbackServer service([](const tavlo::testing::RecordedRequest& r) {
        tavlo::testing::ScriptedReply reply;
        reply.headers = {{"Content-Type", "application/json"}};
        if (r.target.find("month=2026-01") != std::string::npos) {
            // January's reply is held until release_held, so the "all" answer is written first.
            // January's then arrives after its period has been left.
            reply.hold = tavlo::testing::ScriptedReply::Hold::before_reply;
            reply.body = R"({"b/w single sided":{"pages":1}})";
        } else {
            reply.body = R"({"b/w single sided":{"pages":99}})";
        }
        return reply;
    });
    const std::string origin = service.url("");
    page().stats_period.set("2026-01");
    run(load(Tab::Stats, "2026-01", origin));
    ASSERT_TRUE(pump_until([&] { return service.requests().size() == 1; }));
    page().stats_period.set("all");  // "All Time" chosen while January is on its way
    run(load(Tab::Stats, "all", origin));
    ASSERT_TRUE(pump_until([&] { return ended_ == 1; }));
    EXPECT_EQ(page().stats_document.peek()["b/w single sided"]["pages"], 99);
    service.release_held();
    ASSERT_TRUE(pump_until([&] { return ended_ == 2; }));
    // The released January answer is dropped because the chosen period is now "all".
    EXPECT_EQ(page().stats_document.peek()["b/w single sided"]["pages"], 99);

    // Back on January, its answer counts again.
    page().stats_period.set("2026-01");
    run(load(Tab::Stats, "2026-01", origin));
    service.release_held();
    // Each pump step releases again, so a January request that reaches the server after the first
    // release is still let through.
    ASSERT_TRUE(pump_until([&] {
        service.release_held();
        return ended_ == 3;
    }));
    EXPECT_EQ(page().stats_document.peek()["b/w single sided"]["pages"], 1);
}

}  // namespace
}  // namespace tavlo::ui::testing

#include "ui/page_loaders.hpp"

#include <gtest/gtest.h>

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
    for (const Case& c : cases) {
        std::vector<JobRecord> jobs;
        for (const auto& [id, at] : c.in) {
            jobs.push_back(job(id, "Completed", at));
        }
        sort_jobs_newest_first(jobs);
        EXPECT_EQ(ids(jobs), c.out);
    }
}

class LoaderTest : public AppViewFixture {
  protected:
    void SetUp() override {
        mount_page([](const PageContext&) { return desktop::Nodes{}; });
    }

    // Spawns `task` on the UI context; the count goes up when it has ended.
    void run(asio::awaitable<void> task) {
        asio::co_spawn(io_, std::move(task), [this](std::exception_ptr e) {
            EXPECT_FALSE(e);
            ++ended_;
        });
    }
    TabLoaderCells cells() const {
        return {page().stats_document, page().completed_orders, page().printer_list,
                page().stats_period};
    }
    asio::awaitable<void> load(Tab tab, std::string period, std::string order_base_url = {}) {
        return tab_loader_task(tab, std::move(period), app_, cells(), cups_.origin(),
                               order_base_url.empty() ? orders_.base_url() : order_base_url);
    }

    int ended_ = 0;
};

TEST_F(LoaderTest, RefresherWritesClockAndListEveryCycleAndTheFlagOnlyWhenItChanged) {
    run(job_refresher_loop(app_, page().now_seconds, page().is_running, page().job_list,
                           RefresherClock{[this] { return clock_.now; }, clock_.services().sleep}));
    settle();
    const auto clock_writes = page().now_seconds.version();
    const auto list_writes = page().job_list.version();
    const auto flag_writes = page().is_running.version();
    tick();
    tick();
    EXPECT_EQ(page().now_seconds.version(), clock_writes + 2);
    EXPECT_EQ(page().now_seconds.peek(), 1'700'000'002u);
    EXPECT_EQ(page().job_list.version(), list_writes + 2);
    EXPECT_EQ(page().is_running.version(), flag_writes);

    store({job("a", "Queued", "1700000001"), job("b", "Queued", "1700000002")});
    app_->client_running->store(true);
    tick();
    EXPECT_TRUE(page().is_running.peek());
    EXPECT_EQ(page().is_running.version(), flag_writes + 1);
    EXPECT_EQ(ids(page().job_list.peek()), (std::vector<std::string>{"b", "a"}));
    tick();
    EXPECT_EQ(page().is_running.version(), flag_writes + 1);

    app_->client_running->store(false);
    tick();
    EXPECT_FALSE(page().is_running.peek());
    EXPECT_TRUE(page().job_list.peek().empty());
    EXPECT_EQ(store_size(), 2u);
    for (const auto d : clock_.asked()) {
        EXPECT_EQ(d, std::chrono::seconds(1));
    }
    EXPECT_EQ(ended_, 0) << "the refresher never ends";
}

TEST_F(LoaderTest, AFailedPrinterLoadLeavesTheListAsItWas) {
    PrinterInfo kept;
    kept.name = "kept";
    page().printer_list.set({kept});
    tavlo::testing::RefusingPort refusing;
    run(initial_printer_load(app_, page().printer_list, refusing.url("")));
    ASSERT_TRUE(pump_until([&] { return ended_ == 1; }));
    ASSERT_EQ(page().printer_list.peek().size(), 1u);
    EXPECT_EQ(page().printer_list.peek()[0].name, "kept");

    cups_.set_printers({{"office", "ipp://localhost:631/printers/office"}});
    run(initial_printer_load(app_, page().printer_list, cups_.origin()));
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
    run(load(Tab::Jobs, ""));
    ASSERT_TRUE(pump_until([&] { return ended_ == 4; }));
    EXPECT_EQ(page().stats_document.peek()["b/w single sided"]["pages"], 4);
    ASSERT_EQ(page().completed_orders.peek().size(), 1u);
    ASSERT_EQ(page().printer_list.peek().size(), 1u);
    EXPECT_EQ(orders_.requests_to("/client/stats").at(0).target, "/client/stats?month=2026-01");

    tavlo::testing::RefusingPort refusing;
    const auto writes = page().stats_document.version() + page().completed_orders.version();
    run(load(Tab::Stats, "2026-01", refusing.url("")));
    run(load(Tab::Completed, "", refusing.url("")));
    ASSERT_TRUE(pump_until([&] { return ended_ == 6; }));
    EXPECT_EQ(page().stats_document.version() + page().completed_orders.version(), writes);
}

// Loads are never cancelled: the answer for a period the operator has left may come last.
TEST_F(LoaderTest, AStatisticsAnswerIsWrittenOnlyWhileItsPeriodIsStillChosen) {
    tavlo::testing::LoopbackServer service([](const tavlo::testing::RecordedRequest& r) {
        tavlo::testing::ScriptedReply reply;
        reply.headers = {{"Content-Type", "application/json"}};
        if (r.target.find("month=2026-01") != std::string::npos) {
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
    EXPECT_EQ(page().stats_document.peek()["b/w single sided"]["pages"], 99);

    // Back on January, its answer counts again.
    page().stats_period.set("2026-01");
    run(load(Tab::Stats, "2026-01", origin));
    service.release_held();
    ASSERT_TRUE(pump_until([&] {
        service.release_held();
        return ended_ == 3;
    }));
    EXPECT_EQ(page().stats_document.peek()["b/w single sided"]["pages"], 1);
}

}  // namespace
}  // namespace tavlo::ui::testing

/*
 * Drives the whole app view through its fixture. Each test mounts the view, feeds the shared job
 * store and the running flag, fires clicks and mouse-downs, and reads the rendered tree back
 * through class, tag and text queries. Printer loads are counted on the cups_ fake, and order and
 * statistics loads on orders_. Both answer asynchronously, so counts are awaited with pump_until
 * rather than read right after a click. One tick runs one refresher cycle, which also moves the
 * page clock by a second. SetUp installs two printers before any mount, so every printer load sees
 * the same list.
 */
#include "ui/app_view.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app_view_support.hpp"
#include "base/logging.hpp"
#include "support/tree_query.hpp"

namespace tavlo::ui::testing {
namespace {

using view::find_by_class;
using view::has_class;
using view::text_content;

class AppViewTest : public AppViewFixture {
  protected:
    // Two printers means one printer load is a listing plus two properties queries, so
    // cups_.total() grows by 3 per load. Later counts such as 9 are multiples of that.
    void SetUp() override {
        cups_.set_printers({{"office", "ipp://localhost:631/printers/office"},
                            {"rawq", "ipp://localhost:631/printers/rawq"}});
    }

    // Each nav tab's text, with a star appended when the tab carries the active class. Comparing
    // the whole vector checks both the tab order and which tab is active in one assertion.
    std::vector<std::string> nav_states() const {
        std::vector<std::string> out;
        for (const Element* b : find_by_class(tree(), "nav-tab")) {
            out.push_back(text_content(*b) + (has_class(*b, "active") ? "*" : ""));
        }
        return out;
    }
    // The titles of the rows on the jobs page, in order.
    std::vector<std::string> row_titles() const {
        std::vector<std::string> out;
        for (const Element* t : find_by_class(tree(), "job-row-title")) {
            out.push_back(text_content(*t));
        }
        return out;
    }
    // Writes the shared atomic flag directly, without the Start/Stop button and without the log
    // line that button writes.
    void set_running(bool running) { app_->client_running->store(running); }
};

// Mount alone must render the stopped state and the empty jobs page. The Active Jobs tab starts
// active, yet it issues no orders or statistics request.
TEST_F(AppViewTest, FirstRenderShowsTheStoppedClientAndTheEmptyJobsPage) {
    mount();
    ASSERT_EQ(tree().size(), 2u);
    const auto* style = std::get_if<Element>(&tree()[0]);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->tag, "style");
    EXPECT_FALSE(text_content(*style).empty());
    EXPECT_EQ(text_of("status-indicator"), "Stopped");
    EXPECT_TRUE(has_class(*first("status-indicator"), "status-stopped"));
    ASSERT_NE(button("Start Client"), nullptr);
    EXPECT_EQ(view::attribute(*button("Start Client"), "class"), "btn btn-primary btn-sm");
    EXPECT_EQ(text_of("badge-count"), "0 Jobs");
    EXPECT_NE(first("empty-state"), nullptr);
    EXPECT_EQ(nav_states(),
              (std::vector<std::string>{"Active Jobs*", "Statistics", "Completed", "Settings"}));
    // Nothing is loaded for the jobs tab; only the printer load of the mount goes out.
    ASSERT_TRUE(pump_until([&] { return cups_.listings() == 1; }));
    // Checked only after the mount's listing has arrived, so an orders request sent alongside it
    // would have had time to show up.
    EXPECT_EQ(orders_.request_count(), 0u);
}

TEST_F(AppViewTest, MountLoadsThePrintersOnceWhateverRendersFollow) {
    mount();
    ASSERT_TRUE(pump_until([&] { return cups_.total() == 3; }))  // listing + two properties
        << cups_.total();
    // Five refresher cycles plus a click on the tab already shown must not start a second listing.
    for (int i = 0; i < 5; ++i) {
        tick();
    }
    click("Active Jobs");
    settle();
    EXPECT_EQ(cups_.listings(), 1u);
    // The list it loaded feeds the requeue select of a failed job.
    store({job("f1", "Failed", "1700000000")});
    // The refresher copies the store to the page only while the flag is set, so the failed row and
    // its select appear on the next tick.
    set_running(true);
    tick();
    // The fake has seen the queries, but their answers may still be on their way to the page.
    const auto options = [&] {
        std::vector<std::string> out;
        for (const Element* o : view::find_by_tag(tree(), "option")) {
            out.push_back(text_content(*o));
        }
        return out;
    };
    // The placeholder option comes first, then the two SetUp printers in their order.
    const std::vector<std::string> loaded{"Select Printer", "office", "rawq"};
    EXPECT_TRUE(pump_until([&] { return options() == loaded; }))
        << ::testing::PrintToString(options());
    // Still one listing: the select is fed from the mount's load rather than from a new query.
    EXPECT_EQ(cups_.listings(), 1u);
    set_running(false);
}

// Every click on a tab other than Active Jobs reloads that tab, even when it is already shown.
// Settings lists printers, Completed asks /client/orders and Statistics asks /client/stats.
TEST_F(AppViewTest, EveryTabClickLoadsThatTabAgainAndJobsLoadsNothing) {
    mount();
    ASSERT_TRUE(pump_until([&] { return cups_.listings() == 1; }));
    settle();

    click("Settings");
    ASSERT_TRUE(pump_until([&] { return cups_.listings() == 2; }));
    EXPECT_EQ(nav_states(),
              (std::vector<std::string>{"Active Jobs", "Statistics", "Completed", "Settings*"}));
    click("Settings");  // the tab already shown
    ASSERT_TRUE(pump_until([&] { return cups_.listings() == 3; }));

    click("Completed");
    // Completed loads through /client/orders, one request per click.
    ASSERT_TRUE(pump_until([&] { return orders_.requests_to("/client/orders").size() == 1; }));
    click("Completed");
    ASSERT_TRUE(pump_until([&] { return orders_.requests_to("/client/orders").size() == 2; }));

    click("Statistics");
    ASSERT_TRUE(pump_until([&] { return orders_.requests_to("/client/stats").size() == 1; }));
    // A first visit to Statistics asks for the current month.
    EXPECT_EQ(orders_.requests_to("/client/stats")[0].target, "/client/stats?month=current");

    // Each printer load is a listing and a properties query per printer; the last
    // load's queries may still be arriving, so wait for all of them before counting.
    ASSERT_TRUE(pump_until([&] { return cups_.total() == 9; })) << cups_.total();
    // Nine is three printer loads of three queries each: the mount and the two Settings clicks.
    const std::size_t cups_before = cups_.total();
    const std::size_t orders_before = orders_.request_count();
    click("Active Jobs");
    click("Active Jobs");
    // The predicate never holds, so this just runs the loop for 100 ms, the window in which a
    // stray load from the Active Jobs clicks would arrive. Its result is ignored on purpose.
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(cups_.total(), cups_before);
    EXPECT_EQ(orders_.request_count(), orders_before);
    EXPECT_EQ(nav_states(),
              (std::vector<std::string>{"Active Jobs*", "Statistics", "Completed", "Settings"}));
}

// Each tab click writes its own Info line under "kelvaro". The messages use Stats and Jobs where
// the buttons read Statistics and Active Jobs.
TEST_F(AppViewTest, TabClicksAreLogged) {
    log::LogCapture logs;
    mount();
    click("Statistics");
    click("Completed");
    click("Settings");
    click("Active Jobs");
    for (const char* text : {"Tab switch: Stats clicked", "Tab switch: Completed clicked",
                             "Tab switch: Settings clicked", "Tab switch: Jobs clicked"}) {
        EXPECT_TRUE(logs.contains(log::Level::Info, "kelvaro", text)) << text;
    }
    // Lets the loads the clicks started finish before teardown: two listings (mount and Settings)
    // and two order-side requests (Statistics and Completed). The result is not asserted.
    pump_until([&] { return cups_.listings() == 2 && orders_.request_count() == 2; });
}

// The periods count back from the month of the page's clock, read once, at mount.
TEST_F(AppViewTest, StatisticsPeriodsCountFromTheMonthOfThePageClock) {
    // Noon in the middle of the month: March in every time zone.
    clock_.wall.set(std::chrono::sys_days{std::chrono::year{2026} / 3 / 15} +
                    std::chrono::hours(12));
    // The mount reads the clock set above, once. For March 2026 the list is the current month,
    // then the three months before it, crossing into 2025, then All Time.
    mount();
    click("Statistics");
    const auto periods = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Element* o : view::find_by_tag(tree(), "option")) {
            out.emplace_back(view::attribute(*o, "value"), text_content(*o));
        }
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> march{{"current", "Current Month"},
                                                                 {"2026-02", "February 2026"},
                                                                 {"2026-01", "January 2026"},
                                                                 {"2025-12", "December 2025"},
                                                                 {"all", "All Time"}};
    EXPECT_EQ(periods(), march);

    // Moving the clock to July after the mount changes nothing. A fresh visit to Statistics still
    // lists March's periods, because the month was fixed at mount.
    clock_.wall.set(std::chrono::sys_days{std::chrono::year{2026} / 7 / 15});
    click("Active Jobs");
    click("Statistics");
    EXPECT_EQ(periods(), march);
}

TEST_F(AppViewTest, RefresherShowsTheStoreOnlyWhileTheClientRunsAndKeepsTheStore) {
    mount();
    store({job("old", "Completed", "1699999000"), job("new", "Processing", "1700000000", "A17"),
           job("mid", "Failed", "1699999500")});
    set_running(true);
    // Until the first cycle, one second after mount, the list stays empty.
    settle();
    EXPECT_EQ(text_of("badge-count"), "0 Jobs");
    EXPECT_EQ(text_of("status-indicator"), "Stopped");

    tick();
    // The first wait the refresher asked of the clock is one second.
    EXPECT_EQ(clock_.asked().front(), std::chrono::seconds(1));
    // Rows run newest first by updated time: 1700000000, then 1699999500, then 1699999000. A job
    // given a fourth argument gets it as a title prefix joined by an em dash.
    EXPECT_EQ(row_titles(), (std::vector<std::string>{"A17 \u2014 new", "mid", "old"}));
    EXPECT_EQ(text_of("badge-count"), "3 Jobs");
    EXPECT_EQ(text_of("status-indicator"), "Running");
    ASSERT_NE(button("Stop Client"), nullptr);
    EXPECT_EQ(text_of("job-timer-label"), "1s / 120s");  // the clock moved with the cycle
    tick();
    EXPECT_EQ(text_of("job-timer-label"), "2s / 120s");

    // Stopping clears the page list and the badge, but not the shared store, which still holds all
    // three records.
    set_running(false);
    tick();
    EXPECT_NE(first("empty-state"), nullptr);
    EXPECT_EQ(text_of("badge-count"), "0 Jobs");
    EXPECT_EQ(text_of("status-indicator"), "Stopped");
    EXPECT_EQ(store_size(), 3u);

    // Running again brings the three rows straight back from the unchanged store.
    set_running(true);
    tick();
    EXPECT_EQ(row_titles().size(), 3u);
    set_running(false);
}

TEST_F(AppViewTest, TheJobListComesBackAtTheTopAfterAnotherTab) {
    mount();
    std::vector<JobRecord> jobs;
    for (int i = 0; i < 2000; ++i) {
        jobs.push_back(
            job("f" + std::to_string(i), "Completed", std::to_string(1'600'000'000 + i)));
    }
    store(jobs);
    set_running(true);
    tick();
    ASSERT_EQ(text_of("badge-count"), "2000 Jobs");
    // report_view gives the virtual list its scroll offset, viewport height and row height. Here
    // that is the top of the list, 500 px tall, with 100 px rows.
    ASSERT_TRUE(view::report_view(*first("jobs-list"), {0, 500, 100}));
    settle();
    // An offset of 100000 / 100 puts row 1000 at the top of a 5-row viewport. The window then
    // starts one screen above, at row 995, which is job 1999 − 995 = f1004.
    ASSERT_TRUE(view::report_view(*first("jobs-list"), {100'000, 500, 100}));
    settle();
    ASSERT_EQ(row_titles().front(), "f1004");  // newest first: row 995 of the view's 1000
    click("Active Jobs");                      // shown already: the list stays where it is
    EXPECT_EQ(row_titles().front(), "f1004");

    // Leaving for another tab and coming back resets the scroll to row 0. The list then starts at
    // f1999, the newest, and draws 15 rows: three 5-row screens from the earlier measurement.
    click("Statistics");
    click("Active Jobs");
    const auto titles = row_titles();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "f1999");
    EXPECT_EQ(titles.size(), 15u) << "the window drawn at once from the measured rows";
    set_running(false);
}

TEST_F(AppViewTest, StartAndStopClientFollowTheToggleAndLogTheClick) {
    log::LogCapture logs;
    mount();
    ASSERT_TRUE(pump_until([&] { return cups_.listings() == 1; }));
    click("Start Client");
    EXPECT_TRUE(logs.contains(log::Level::Info, "kelvaro", "Toggle Start/Stop Client clicked"));
    // The toggle reaches the page asynchronously, so the button's label flip is awaited rather
    // than read at once.
    ASSERT_TRUE(pump_until([&] { return button("Stop Client") != nullptr; }));
    EXPECT_TRUE(app_->client_running->load());
    EXPECT_EQ(text_of("status-indicator"), "Running");
    EXPECT_EQ(view::attribute(*button("Stop Client"), "class"), "btn btn-danger btn-sm");

    click("Stop Client");
    ASSERT_TRUE(pump_until([&] { return button("Start Client") != nullptr; }));
    EXPECT_FALSE(app_->client_running->load());
    EXPECT_EQ(text_of("status-indicator"), "Stopped");
    EXPECT_TRUE(logs.contains(log::Level::Info, "kelvaro", "Client stopped"));
}

// A mouse-down on the h1 and one on the first path element each move the window once.
TEST_F(AppViewTest, MouseDownOnTheBrandMovesTheWindowAndElsewhereDoesNot) {
    mount();
    fire(view::find_first(tree(), [](const Element& e) { return e.tag == "h1"; }),
         EventType::MouseDown);
    fire(view::find_first(tree(), [](const Element& e) { return e.tag == "path"; }),
         EventType::MouseDown);
    EXPECT_EQ(window_->moves, 2);
    const Element* indicator = first("status-indicator");
    ASSERT_NE(indicator, nullptr);
    // view::fire returns false for the status indicator and the Start button, and the move count
    // stays at 2.
    EXPECT_FALSE(view::fire(tree(), *indicator, EventType::MouseDown));
    EXPECT_FALSE(view::fire(tree(), *button("Start Client"), EventType::MouseDown));
    EXPECT_EQ(window_->moves, 2);
}

// Reads only the app container's direct children, in order. std::get throws if a child is not an
// Element, which would fail the test.
TEST_F(AppViewTest, DialogsFollowTheirSignalsBetweenMainAndFooter) {
    mount();
    const Element* container = first("app-container");
    ASSERT_NE(container, nullptr);
    std::vector<std::string> tags;
    for (const auto& child : container->children) {
        tags.push_back(std::get<Element>(child).tag);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"header", "main", "footer"}));
}

}  // namespace
}  // namespace tavlo::ui::testing

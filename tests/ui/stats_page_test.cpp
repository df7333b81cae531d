/*
 * Tests for the stats page: the revenue table's arithmetic and layout, the period options, and the
 * fetches started by the period select and the Refresh Stats button. StatsPageTest mounts the page
 * for a fixed month so the period list is stable. One variant also runs the tab loader in an
 * effect, so every write of the period starts a second fetch. Tests write stats_document or
 * stats_period directly, or send events with fire or dispatch (dispatch runs only the handler),
 * then drain. They read back the rendered columns and totals, the select's value, the requests
 * service_ recorded and the records in logs_.
 */
#include "ui/stats_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "order_page_support.hpp"
#include "ui/page_loaders.hpp"

namespace tavlo::ui {
namespace {

using namespace std::chrono;
using order_test::OrderPageTest;
using view::Element;
using view::EventType;

// ---- revenue arithmetic, as the page shows it ----

struct RevenueCase {
    // Each case holds a stats document, the texts expected in the pages, gross and net columns in
    // row order, then the three totals and the vendor amount.
    const char* name;
    const char* document;  // JSON
    std::vector<std::string> pages;
    std::vector<std::string> gross;
    std::vector<std::string> net;
    std::string total_pages, total_gross, total_net, vendor;
};

class StatsPageTest : public OrderPageTest {
  protected:
    void mount_stats(year_month month = 2026y / November) {
        // The period options are memoised once per mount. The figures are recomputed from
        // stats_document on each render, so writing the document is enough to redraw the table.
        mount(Tab::Stats, [month](view::Scope& cx, const PageContext& page) {
            const auto& periods = cx.use_memo([month] { return build_period_options(month); });
            return stats_page(page, periods,
                              compute_stats_figures(page.state.stats_document.get()));
        });
    }
    // As the root component has it: the tab loader fetches again on every write of the period.
    void mount_stats_with_loader(year_month month = 2026y / November) {
        mount(Tab::Stats, [month](view::Scope& cx, const PageContext& page) {
            // This runs the loader on each render, as the root component does, so a period change
            // fetches once from the select handler and again from the loader.
            cx.use_effect([page] { run_tab_loader(page); });
            const auto& periods = cx.use_memo([month] { return build_period_options(month); });
            return stats_page(page, periods,
                              compute_stats_figures(page.state.stats_document.get()));
        });
    }
    // The label of the option the select shows.
    std::string shown_period_label() {
        // The select's value is matched to an option's value attribute. When none matches, a
        // marker naming the value is returned, so a failed check shows what the select held.
        const Element* select = period_select();
        const std::string value = select->value.value_or("");
        for (const Element* option : view::find_by_tag(select->children, "option")) {
            if (view::attribute(*option, "value") == value) {
                return view::text_content(*option);
            }
        }
        return "<no option " + value + ">";
    }
    // The texts of one column of the four category rows: 1 pages, 2 gross, 3 net.
    std::vector<std::string> column(std::size_t index) {
        // Column 0 is the category label, so 1, 2 and 3 give pages, gross and net, one text per
        // row in row order.
        std::vector<std::string> out;
        for (const Element* row : all_class("stat-row")) {
            std::size_t at = 0;
            for (const auto& child : row->children) {
                // at advances only on element children, because && skips at++ when cell is null,
                // so text nodes between cells do not shift the index.
                if (const auto* cell = std::get_if<Element>(&child); cell && at++ == index) {
                    out.push_back(view::text_content(*cell));
                }
            }
        }
        return out;
    }
    std::vector<std::string> totals() { return texts_of_class("stat-total-val"); }
    const Element* period_select() { return find_class("custom-select"); }
};

TEST_F(StatsPageTest, RevenueTable) {
    // The gross per page in row order is ₹3, ₹2, ₹6 and ₹6, net is 97.5% of gross, and the vendor
    // amount is 5% of gross. With 10, 4, 3 and 1 pages: gross is 30+8+18+6 = ₹62.00, net is
    // ₹60.45, vendor is 62 × 0.05 = ₹3.10. Counts are shown as given, so 12.5 stays fractional,
    // 1e6 prints as 1000000, and anything other than a numeric "pages" inside an object counts as
    // 0.
    const RevenueCase cases[] = {
        {"before any fetch",
         "null",
         {"0", "0", "0", "0"},
         {"₹0.00", "₹0.00", "₹0.00", "₹0.00"},
         {"₹0.00", "₹0.00", "₹0.00", "₹0.00"},
         "0",
         "₹0.00",
         "₹0.00",
         "₹0.00"},
        // 3.0 x 0.975 lies just below 2.925.
        {"one page each",
         R"({"b/w single sided":{"pages":1},"b/w double sided":{"pages":1},
             "color single sided":{"pages":1},"color double sided":{"pages":1}})",
         {"1", "1", "1", "1"},
         {"₹3.00", "₹2.00", "₹6.00", "₹6.00"},
         {"₹2.92", "₹1.95", "₹5.85", "₹5.85"},
         "4",
         "₹17.00",
         "₹16.57",
         "₹0.85"},
        {"10, 4, 3 and 1",
         R"({"b/w single sided":{"pages":10},"b/w double sided":{"pages":4},
             "color single sided":{"pages":3},"color double sided":{"pages":1}})",
         {"10", "4", "3", "1"},
         {"₹30.00", "₹8.00", "₹18.00", "₹6.00"},
         {"₹29.25", "₹7.80", "₹17.55", "₹5.85"},
         "18",
         "₹62.00",
         "₹60.45",
         "₹3.10"},
        // 21 x 0.975 is 20.474999999999998: the exact value rounds down.
        {"seven single-sided mono pages",
         R"({"b/w single sided":{"pages":7}})",
         {"7", "0", "0", "0"},
         {"₹21.00", "₹0.00", "₹0.00", "₹0.00"},
         {"₹20.47", "₹0.00", "₹0.00", "₹0.00"},
         "7",
         "₹21.00",
         "₹20.47",
         "₹1.05"},
        {"a fractional count",
         R"({"b/w single sided":{"pages":12.5}})",
         {"12.5", "0", "0", "0"},
         {"₹37.50", "₹0.00", "₹0.00", "₹0.00"},
         {"₹36.56", "₹0.00", "₹0.00", "₹0.00"},
         "12.5",
         "₹37.50",
         "₹36.56",
         "₹1.88"},
        {"no thousands separator, no exponent",
         R"({"color double sided":{"pages":1e6}})",
         {"0", "0", "0", "1000000"},
         {"₹0.00", "₹0.00", "₹0.00", "₹6000000.00"},
         {"₹0.00", "₹0.00", "₹0.00", "₹5850000.00"},
         "1000000",
         "₹6000000.00",
         "₹5850000.00",
         "₹300000.00"},
        {"negative counts keep their sign",
         R"({"b/w double sided":{"pages":-2}})",
         {"0", "-2", "0", "0"},
         {"₹0.00", "₹-4.00", "₹0.00", "₹0.00"},
         {"₹0.00", "₹-3.90", "₹0.00", "₹0.00"},
         "-2",
         "₹-4.00",
         "₹-3.90",
         "₹-0.20"},
        {"pages not a number count as 0",
         R"({"b/w single sided":{"pages":"12"},"b/w double sided":{"pages":null},
             "color single sided":{"pages":true},"color double sided":{"pages":[4]}})",
         {"0", "0", "0", "0"},
         {"₹0.00", "₹0.00", "₹0.00", "₹0.00"},
         {"₹0.00", "₹0.00", "₹0.00", "₹0.00"},
         "0",
         "₹0.00",
         "₹0.00",
         "₹0.00"},
        {"categories of the wrong shape count as 0",
         R"({"b/w single sided":5,"b/w double sided":{"count":3},
             "color single sided":{"Pages":2},"color double sided":{"pages":{"n":1}}})",
         {"0", "0", "0", "0"},
         {"₹0.00", "₹0.00", "₹0.00", "₹0.00"},
         {"₹0.00", "₹0.00", "₹0.00", "₹0.00"},
         "0",
         "₹0.00",
         "₹0.00",
         "₹0.00"},
        {"a document that is no object",
         R"([{"b/w single sided":{"pages":1}}])",
         {"0", "0", "0", "0"},
         {"₹0.00", "₹0.00", "₹0.00", "₹0.00"},
         {"₹0.00", "₹0.00", "₹0.00", "₹0.00"},
         "0",
         "₹0.00",
         "₹0.00",
         "₹0.00"},
    };
    mount_stats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One mount serves every case: each write of the document redraws the table before it is
        // read.
        s().stats_document.set(json::Value::parse(c.document));
        EXPECT_EQ(column(1), c.pages);
        EXPECT_EQ(column(2), c.gross);
        EXPECT_EQ(column(3), c.net);
        EXPECT_EQ(totals(), (std::vector<std::string>{c.total_pages, c.total_gross, c.total_net}));
        // One vendor-payable amount is drawn, whatever the document holds.
        EXPECT_EQ(texts_of_class("vendor-payable-amount"), std::vector<std::string>{c.vendor});
    }
}

TEST_F(StatsPageTest, RowsCarryTheirLabelsAndDotsInCategoryOrder) {
    mount_stats();
    // Rows always come in this fixed order, matching the JSON keys b/w single, b/w double, colour
    // single, colour double, even before any fetch.
    EXPECT_EQ(texts_of_class("stat-category-label"),
              (std::vector<std::string>{"1 Sided Monochrome", "2 Sided Monochrome", "1 Sided Color",
                                        "2 Sided Color"}));
    std::vector<std::string> dots;
    for (const Element* dot : all_class("category-dot")) {
        dots.push_back(view::attribute(*dot, "class"));
    }
    EXPECT_EQ(dots,
              (std::vector<std::string>{"category-dot dot-mono-1", "category-dot dot-mono-2",
                                        "category-dot dot-color-1", "category-dot dot-color-2"}));
    EXPECT_EQ(texts_of_class("stat-col-header"),
              (std::vector<std::string>{"Category", "Pages Printed", "Gross (100%)",
                                        "Net Earning (97.5%)"}));
    EXPECT_EQ(texts_of_class("stat-total-label"), std::vector<std::string>{"Total Revenue"});
    const Element* icon = find_class("bi-currency-dollar");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->tag, "svg");
    EXPECT_EQ(view::attribute(*icon, "viewBox"), "0 0 16 16");
}

// ---- periods ----

TEST(PeriodOptions, CurrentThreePreviousMonthsAndAllTime) {
    // The options are "current", then the three months before the given one keyed YYYY-MM with
    // long labels, then "all". January shows that the year rolls back.
    struct Case {
        year_month month;
        std::vector<PeriodOption> options;
    };
    const Case cases[] = {
        {2026y / November,
         {{"current", "Current Month"},
          {"2026-10", "October 2026"},
          {"2026-09", "September 2026"},
          {"2026-08", "August 2026"},
          {"all", "All Time"}}},
        // In January the months belong to the year before.
        {2027y / January,
         {{"current", "Current Month"},
          {"2026-12", "December 2026"},
          {"2026-11", "November 2026"},
          {"2026-10", "October 2026"},
          {"all", "All Time"}}},
        {2025y / March,
         {{"current", "Current Month"},
          {"2025-02", "February 2025"},
          {"2025-01", "January 2025"},
          {"2024-12", "December 2024"},
          {"all", "All Time"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_period_options(c.month), c.options) << static_cast<int>(c.month.year());
    }
}

TEST_F(StatsPageTest, TheSelectOffersTheFivePeriodsAndShowsTheChosenOne) {
    // January is used so that the options cross into the previous year, and the select starts on
    // "current".
    mount_stats(2027y / January);
    const Element* select = period_select();
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->value, "current");
    std::vector<std::pair<std::string, std::string>> options;
    for (const Element* option : view::find_by_tag(select->children, "option")) {
        options.emplace_back(view::attribute(*option, "value"), view::text_content(*option));
    }
    EXPECT_EQ(options,
              (std::vector<std::pair<std::string, std::string>>{{"current", "Current Month"},
                                                                {"2026-12", "December 2026"},
                                                                {"2026-11", "November 2026"},
                                                                {"2026-10", "October 2026"},
                                                                {"all", "All Time"}}));
}

// ---- fetches ----

TEST_F(StatsPageTest, PickingAPeriodStoresItLogsItAndShowsItsFigures) {
    // Stats registered under the empty key answer the all-time request, which carries no month
    // parameter.
    service_.set_stats("", json::Value::parse(R"({"b/w single sided":{"pages":2}})"));
    service_.set_stats("2026-09", json::Value::parse(R"({"color single sided":{"pages":1}})"));
    mount_stats();

    // Choosing a period writes stats_period and logs the choice at once; the figures arrive only
    // after the drain.
    fire(period_select(), EventType::Change, "all");
    EXPECT_EQ(s().stats_period.peek(), "all");
    EXPECT_EQ(period_select()->value, "all");
    EXPECT_TRUE(logs_.contains(log::Level::Info, "kelvaro", "Month select changed to all"));
    drain();
    EXPECT_EQ(column(1), (std::vector<std::string>{"2", "0", "0", "0"}));
    auto requests = service_.requests_to("/client/stats");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/client/stats") << "all time asks without a month";

    // A month is sent as the month query parameter, and each choice makes its own request.
    fire(period_select(), EventType::Change, "2026-09");
    drain();
    EXPECT_EQ(column(1), (std::vector<std::string>{"0", "0", "1", "0"}));
    requests = service_.requests_to("/client/stats");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/client/stats?month=2026-09");
}

TEST_F(StatsPageTest, RefreshFetchesThePeriodShownAtTheClick) {
    // Nothing is chosen, so the period is "current", and Refresh sends it literally as
    // month=current.
    service_.set_stats("current", json::Value::parse(R"({"b/w double sided":{"pages":5}})"));
    mount_stats();
    fire(find_text("button", "Refresh Stats"));
    EXPECT_TRUE(logs_.contains(log::Level::Info, "kelvaro", "Refresh Stats button clicked"));
    drain();
    EXPECT_EQ(column(1), (std::vector<std::string>{"0", "5", "0", "0"}));
    const auto requests = service_.requests_to("/client/stats");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/client/stats?month=current");
    const Element* button = find_text("button", "Refresh Stats");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(view::attribute(*button, "title"), "Refresh Statistics");
}

// Fetches are never cancelled: an answer for a period the operator has left is dropped, so it
// cannot stand under the period now chosen.
TEST_F(StatsPageTest, AnAnswerForAPeriodNoLongerChosenIsDropped) {
    service_.set_stats("2026-09", json::Value::parse(R"({"b/w single sided":{"pages":9}})"));
    service_.set_stats("current", json::Value::parse(R"({"b/w single sided":{"pages":1}})"));
    mount_stats();

    // dispatch runs only the handler, so the period can be changed before the answer is taken in.
    dispatch(period_select(), EventType::Change, "2026-09");
    // Setting the cell directly starts no fetch in this mount, which is why only one request is
    // counted.
    s().stats_period.set("2026-10");  // chosen again before the answer came
    drain();
    EXPECT_EQ(service_.requests_to("/client/stats").size(), 1u);
    // The answer for 2026-09 was dropped, so the document is still null as it was at mount.
    EXPECT_TRUE(s().stats_document.peek().is_null());

    s().stats_period.set("current");
    settle();
    // The same rule covers Refresh: its answer for "current" is dropped once "all" is chosen.
    dispatch(find_text("button", "Refresh Stats"));
    s().stats_period.set("all");
    drain();
    EXPECT_EQ(service_.requests_to("/client/stats").size(), 2u);
    EXPECT_TRUE(s().stats_document.peek().is_null());
}

TEST_F(StatsPageTest, AFailedFetchKeepsTheFiguresShown) {
    mount_stats();
    s().stats_document.set(json::Value::parse(R"({"b/w single sided":{"pages":3}})"));
    // The 502 with an HTML body is queued for the next stats request, which the Refresh click
    // makes.
    service_.push_reply(testing::OrderEndpoint::Stats,
                        testing::OrderReply::html(502, "<html>bad gateway</html>"));
    fire(find_text("button", "Refresh Stats"));
    drain();
    EXPECT_EQ(service_.requests_to("/client/stats").size(), 1u);
    EXPECT_EQ(column(1), (std::vector<std::string>{"3", "0", "0", "0"}));
    // The fetch is made but fails quietly: the old figures stay and nothing mentioning "Failed" is
    // logged.
    EXPECT_EQ(logs_.count("Failed"), 0u) << "a failed fetch is not logged";
}

// The figures of a failed period stay as they were, so the select goes back to the period they
// belong to instead of naming one whose figures are not shown.
TEST_F(StatsPageTest, AFailedPeriodPutsTheSelectBackOnThePeriodWhoseFiguresAreShown) {
    service_.set_stats("current", json::Value::parse(R"({"b/w single sided":{"pages":26}})"));
    service_.set_stats("2026-10", json::Value::parse(R"({"color single sided":{"pages":4}})"));
    // With the loader running, the initial drain loads the current month, 26 single-sided mono
    // pages, which later checks compare against.
    mount_stats_with_loader();
    drain();
    ASSERT_EQ(column(1), (std::vector<std::string>{"26", "0", "0", "0"}));
    // The whole page text is kept so that each failure can be checked to leave every figure
    // unchanged.
    const std::string shown = view::text_content(*find_class("page-view"));

    // An HTTP error, an unauthorised reply with JSON, and a 200 whose body is not JSON all count
    // as failures.
    const std::pair<const char*, testing::OrderReply> failures[] = {
        {"500", testing::OrderReply::html(500, "<html>down</html>")},
        {"401", testing::OrderReply::json(401, "{}")},
        {"not JSON", testing::OrderReply::html(200, "<html>maintenance</html>")},
    };
    for (const auto& [what, reply] : failures) {
        SCOPED_TRACE(what);
        const std::size_t before = service_.requests_to("/client/stats").size();
        // The page's own fetch and the tab loader's fail, and so does the loader's fetch for the
        // period gone back to, which arrives in any order with them.
        for (int i = 0; i < 3; ++i) {
            // Three failing replies are queued, one per fetch. Which fetch gets which does not
            // matter, since all three fail.
            service_.push_reply(testing::OrderEndpoint::Stats, reply);
        }
        // Only the handler: a quick failure must not be taken in before the check below.
        dispatch(period_select(), EventType::Change, "2026-10");
        EXPECT_EQ(s().stats_period.peek(), "2026-10") << "chosen while it loads";
        drain();
        // After the failures the period is back on "current", the period whose figures are still
        // shown.
        EXPECT_EQ(s().stats_period.peek(), "current");
        EXPECT_EQ(period_select()->value, "current");
        EXPECT_EQ(shown_period_label(), "Current Month");
        EXPECT_EQ(view::text_content(*find_class("page-view")), shown) << "figures as they were";

        const auto requests = service_.requests_to("/client/stats");
        ASSERT_EQ(requests.size(), before + 3);
        std::vector<std::string> targets;
        for (std::size_t i = before; i < requests.size(); ++i) {
            targets.push_back(requests[i].target);
        }
        // The three requests can arrive in any order, so the targets are sorted before comparing:
        // two for 2026-10 and one for current.
        std::ranges::sort(targets);
        const std::vector<std::string> expected{"/client/stats?month=2026-10",
                                                "/client/stats?month=2026-10",
                                                "/client/stats?month=current"};
        EXPECT_EQ(targets, expected);
    }
    EXPECT_EQ(logs_.count("Failed"), 0u) << "a failed fetch is not logged";

    // A later choice that loads shows its own figures under its own name.
    fire(period_select(), EventType::Change, "2026-10");
    drain();
    EXPECT_EQ(period_select()->value, "2026-10");
    EXPECT_EQ(shown_period_label(), "October 2026");
    EXPECT_EQ(column(1), (std::vector<std::string>{"0", "0", "4", "0"}));
}

// A failure for a period the operator has already left says nothing about the one now chosen.
TEST_F(StatsPageTest, AFailureForAPeriodAlreadyLeftLeavesTheSelectWhereItIs) {
    mount_stats();
    // A single failing reply is queued for the 2026-09 request.
    service_.push_reply(testing::OrderEndpoint::Stats, testing::OrderReply::json(500, "{}"));
    dispatch(period_select(), EventType::Change, "2026-09");
    // The period moves to "all" before the failure arrives. The failure belongs to 2026-09, which
    // is no longer chosen, so it must not move the select.
    s().stats_period.set("all");  // chosen again before the answer came
    drain();
    EXPECT_EQ(service_.requests_to("/client/stats").size(), 1u);
    EXPECT_EQ(s().stats_period.peek(), "all");
    EXPECT_EQ(period_select()->value, "all");
}

}  // namespace
}  // namespace tavlo::ui

#include "view/list_window.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "support/tree_query.hpp"
#include "view/ui_root.hpp"

namespace tavlo::view {
namespace {

namespace asio = boost::asio;

TEST(ListWindow, DrawsTheWindowWithinTheList) {
    struct Case {
        const char* what;
        ListWindow window;
        std::size_t total;
        std::size_t first, count;
        double above, below;
    };
    const Case cases[] = {
        {"unmeasured: the first items, no spacers", {}, 100, 0, unmeasured_window_items, 0, 0},
        {"unmeasured, a short list", {}, 5, 0, 5, 0, 0},
        {"measured", {10, 30, 50}, 1000, 10, 30, 500, 960 * 50},
        {"past the end: slides back, still full", {990, 30, 50}, 1000, 970, 30, 970 * 50, 0},
        {"a list shorter than the window", {40, 30, 50}, 12, 0, 12, 0, 0},
        {"no items", {40, 30, 50}, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const DrawnWindow d = draw_window(c.window, c.total);
        EXPECT_EQ(d.first, c.first) << c.what;
        EXPECT_EQ(d.count, c.count) << c.what;
        EXPECT_DOUBLE_EQ(d.above, c.above) << c.what;
        EXPECT_DOUBLE_EQ(d.below, c.below) << c.what;
    }
}

// A page that lays the drawn window out as the web view would: the spacers at the height they
// were drawn with, each item at its own height, the list's top at 0 of the scrolled content.
struct SimulatedPage {
    std::vector<double> heights;  // every item's real height
    double view_height = 600;

    ViewReport report(const DrawnWindow& d, double scroll) const {
        double drawn = 0;
        for (std::size_t i = d.first; i < d.first + d.count; ++i) {
            drawn += heights[i];
        }
        return {scroll, view_height, d.count == 0 ? 0 : drawn / static_cast<double>(d.count)};
    }
    // The drawn items the visible area meets; empty when it shows only spacer.
    std::pair<std::size_t, std::size_t> in_view(const DrawnWindow& d, double scroll) const {
        double y = d.above;
        std::size_t lo = d.first + d.count, hi = d.first;
        for (std::size_t i = d.first; i < d.first + d.count; ++i) {
            if (y + heights[i] > scroll && y < scroll + view_height) {
                lo = std::min(lo, i);
                hi = i + 1;
            }
            y += heights[i];
        }
        return {lo, hi};
    }
    // Where item i starts in the layout of `d`, when drawn.
    std::optional<double> top_of(const DrawnWindow& d, std::size_t i) const {
        if (i < d.first || i >= d.first + d.count) {
            return std::nullopt;
        }
        double y = d.above;
        for (std::size_t k = d.first; k < i; ++k) {
            y += heights[k];
        }
        return y;
    }
    // As the applier does: when the spacer above changes, the first item in view stays where it
    // was on the screen; the scroll position moves instead.
    double keep_in_place(const DrawnWindow& before, const DrawnWindow& after, double scroll) const {
        const auto [lo, hi] = in_view(before, scroll);
        if (lo >= hi || before.above == after.above) {
            return scroll;
        }
        const auto now = top_of(after, lo);
        return now ? scroll + (*now - *top_of(before, lo)) : scroll;
    }
    double content_height(const DrawnWindow& d) const {
        double drawn = 0;
        for (std::size_t i = d.first; i < d.first + d.count; ++i) {
            drawn += heights[i];
        }
        return d.above + drawn + d.below;
    }
};

// Reports until the window settles, as the page does after each patch; `scroll` follows the
// item kept in place.
ListWindow settle(const SimulatedPage& page, ListWindow w, double& scroll, int* writes = nullptr) {
    for (int round = 0; round < 5; ++round) {
        const DrawnWindow d = draw_window(w, page.heights.size());
        const auto next = next_window(d, page.heights.size(), page.report(d, scroll));
        if (!next || *next == w) {
            return w;
        }
        scroll = page.keep_in_place(d, draw_window(*next, page.heights.size()), scroll);
        w = *next;
        if (writes != nullptr) {
            ++*writes;
        }
    }
    ADD_FAILURE() << "the window did not settle at " << scroll;
    return w;
}

TEST(ListWindow, ScrollingThroughTheListAlwaysShowsItemsAndMovesTheWindowAFewTimesAScreen) {
    struct Case {
        const char* what;
        std::vector<double> heights;
    };
    std::vector<double> mixed(3000, 92.5);
    for (std::size_t i = 0; i < mixed.size(); i += 7) {
        mixed[i] = 124.75;  // rows with a timer
    }
    for (std::size_t i = 0; i < 10; ++i) {
        mixed[i] = 124.75;
    }
    const Case cases[] = {{"equal items", std::vector<double>(3000, 50)}, {"mixed items", mixed}};
    for (const Case& c : cases) {
        SimulatedPage page{c.heights};
        double scroll = 0;
        ListWindow w = settle(page, ListWindow{}, scroll);
        EXPECT_GT(w.item_height, 0) << c.what;
        int writes = 0;
        const double step = 40;  // a wheel notch a frame
        std::size_t most_drawn = 0;
        double scrolled = 0;
        for (; scroll + page.view_height < page.content_height(draw_window(w, c.heights.size()));
             scroll += step, scrolled += step) {
            const auto seen = page.in_view(draw_window(w, c.heights.size()), scroll);
            w = settle(page, w, scroll, &writes);
            const DrawnWindow d = draw_window(w, c.heights.size());
            const auto [lo, hi] = page.in_view(d, scroll);
            ASSERT_LT(lo, hi) << c.what << ": nothing in view at " << scroll;
            // What was in view before the window moved is still there: nothing jumps.
            EXPECT_EQ(lo, seen.first) << c.what << " at " << scroll;
            most_drawn = std::max(most_drawn, d.count);
            // Settled means settled: the same report again changes nothing.
            const auto again = next_window(d, c.heights.size(), page.report(d, scroll));
            EXPECT_TRUE(!again || *again == w) << c.what << " at " << scroll;
        }
        const double screens = scrolled / page.view_height;
        EXPECT_GT(screens, 30) << c.what;
        EXPECT_LE(writes, static_cast<int>(2 * screens) + 4) << c.what;
        // About one screen above and below the one in view.
        const double per_screen = page.view_height / w.item_height;
        EXPECT_LE(static_cast<double>(most_drawn), 3 * per_screen + 8) << c.what;
        EXPECT_GE(static_cast<double>(most_drawn), 2 * per_screen) << c.what;
    }
}

TEST(ListWindow, AJumpFarAwayDrawsTheItemsThere) {
    SimulatedPage page{std::vector<double>(10000, 80)};
    double start = 0;
    ListWindow w = settle(page, ListWindow{}, start);
    for (double jump : {400'000.0, 12'000.0, 800'000.0 - 600, 0.0}) {
        double scroll = jump;
        w = settle(page, w, scroll);
        const DrawnWindow d = draw_window(w, 10000);
        const auto [lo, hi] = page.in_view(d, scroll);
        ASSERT_LT(lo, hi) << jump;
        EXPECT_EQ(lo, static_cast<std::size_t>(jump / 80)) << jump;
        EXPECT_DOUBLE_EQ(page.content_height(d), 800'000) << "the scroll bar stays the list's";
    }
}

TEST(ListWindow, AJumpLandsOnItemsAtOnceWhileTheItemsDrawnMeasureAnotherHeight) {
    // Taller items at the top; the spacers were drawn with the height of a mix of both.
    std::vector<double> heights(3000, 90);
    std::fill(heights.begin(), heights.begin() + 12, 130);
    SimulatedPage page{heights};
    const ListWindow w{0, 12, 110};
    const DrawnWindow before = draw_window(w, 3000);
    ASSERT_DOUBLE_EQ(page.report(before, 0).item, 130);
    // The scroll bar dragged to the middle: the window drawn there holds the items in view;
    // the height of those items is taken after, while they stay where they are.
    double scroll = page.content_height(before) / 2;
    const auto moved = next_window(before, 3000, page.report(before, scroll));
    ASSERT_TRUE(moved);
    const auto [lo, hi] = page.in_view(draw_window(*moved, 3000), scroll);
    ASSERT_LT(lo, hi) << "the spacer fills the view";
    EXPECT_NEAR(static_cast<double>(lo), 1500, 10);
    const ListWindow settled = settle(page, *moved, scroll);
    EXPECT_NEAR(settled.item_height, 90, 1);
    EXPECT_EQ(page.in_view(draw_window(settled, 3000), scroll).first, lo);
}

TEST(ListWindow, TheItemHeightIsTakenAgainWhenTheLayoutChanges) {
    const DrawnWindow drawn = draw_window(ListWindow{100, 30, 50}, 1000);
    // Within the window: rounding keeps everything, a new layout keeps the items and redraws
    // the spacers.
    EXPECT_FALSE(next_window(drawn, 1000, {5500, 500, 50.4}));
    EXPECT_FALSE(next_window(drawn, 1000, {5500, 500, 50.9})) << "another mix of items";
    const auto wider = next_window(drawn, 1000, {5500, 500, 61});
    ASSERT_TRUE(wider);
    EXPECT_EQ(*wider, (ListWindow{100, 30, 61}));
    // Nothing drawn to measure: the height stays whatever `item` says.
    const DrawnWindow none = draw_window(ListWindow{100, 30, 50}, 0);
    const auto empty = next_window(none, 0, {0, 500, 300});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->item_height, 50);
    EXPECT_EQ(empty->first, 0u) << "an empty list sends the window back to the top";
    // A hidden list tells nothing.
    EXPECT_FALSE(next_window(drawn, 1000, {5500, 0, 61}));
    EXPECT_FALSE(next_window(draw_window(ListWindow{}, 1000), 1000, {0, 500, 0}));
}

// Heights no layout gives: the page reader lets any length from 0 to 1e9 through, and a drawn
// window may come from anywhere. The window stays within the list and its sums within range.
TEST(ListWindow, HeightsOfNoLayoutGiveABoundedWindow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const DrawnWindow measured = draw_window(ListWindow{10, 30, 50}, 1000);
    struct Case {
        const char* what;
        DrawnWindow drawn;
        std::size_t total;
        ViewReport view;
        std::optional<ListWindow> next;
    };
    const Case cases[] = {
        {"items of next to no height",
         draw_window(ListWindow{}, 100),
         100,
         {812.5, 633, 1e-300},
         ListWindow{0, 100 + max_screen_items, 1e-300}},
        {"the same for an empty list",
         draw_window(ListWindow{0, 30, 1e-300}, 0),
         0,
         {0, 633, 1e-300},
         ListWindow{0, 2 * max_screen_items, 1e-300}},
        {"the smallest height in the tallest view",
         measured,
         1000,
         {-1e9, 1e9, 5e-324},
         ListWindow{0, max_screen_items, 50}},
        {"a view beyond any page",
         measured,
         1000,
         {0, 1e308, 50},
         ListWindow{0, 1000 + max_screen_items, 50}},
        {"an endless view",
         measured,
         1000,
         {0, inf, 50},
         ListWindow{0, 1000 + max_screen_items, 50}},
        {"a place that is no number", measured, 1000, {nan, 500, 50}, ListWindow{0, 10, 50}},
        {"a negative item height is no measurement",
         measured,
         1000,
         {0, 500, -3},
         ListWindow{0, 20, 50}},
        {"nor is an endless one", measured, 1000, {0, 500, inf}, ListWindow{0, 20, 50}},
        {"nor one that is no number", measured, 1000, {0, 500, nan}, ListWindow{0, 20, 50}},
        {"a drawn height that is no number",
         DrawnWindow{10, 30, nan, 0, 0},
         1000,
         {0, 500, 0},
         std::nullopt},
        {"a view that is no number", measured, 1000, {0, nan, 50}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto next = next_window(c.drawn, c.total, c.view);
        EXPECT_EQ(next, c.next) << c.what;
    }
}

class WindowedListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = UiRoot::create(
            [this](Scope& cx) {
                window = cx.use_signal<ListWindow>();
                Element list = el("div").cls("list");
                add_windowed_items(list, total, window, [&](std::size_t i) -> Node {
                    return el("div")
                        .cls("item")
                        .with_key("item-" + std::to_string(i))
                        .on_click([this, i] { clicked.push_back(i); })
                        .text(std::to_string(i));
                });
                return nodes(std::move(list));
            },
            {}, io.get_executor());
        root->mount();
    }
    void settle() {
        io.restart();
        io.poll();
    }
    const Element& list() const { return *find_first_by_class(root->tree(), "list"); }
    std::vector<std::string> children() const {
        std::vector<std::string> out;
        for (const Node& n : list().children) {
            const Element* e = element_of(n);
            out.push_back(has_class(*e, "item")
                              ? text_content(*e)
                              : attribute(*e, "data-spacer") + " " + attribute(*e, "style"));
        }
        return out;
    }

    asio::io_context io;
    std::shared_ptr<UiRoot> root;
    Signal<ListWindow> window;
    std::size_t total = 2000;
    std::vector<std::size_t> clicked;
};

TEST_F(WindowedListTest, ReportsMoveTheItemsAndTheirHandlersActOnTheirOwnItem) {
    ASSERT_EQ(children().size(), unmeasured_window_items);
    EXPECT_EQ(children().front(), "0");
    ASSERT_TRUE(report_view(list(), {0, 400, 40}));
    settle();
    EXPECT_EQ(window.peek(), (ListWindow{0, 20, 40}));
    ASSERT_EQ(children().size(), 21u);
    EXPECT_EQ(children().back(), "below height:79200.00px");

    ASSERT_TRUE(report_view(list(), {40'000, 400, 40}));
    settle();
    const auto shown = children();
    ASSERT_EQ(shown.size(), 32u);
    EXPECT_EQ(shown.front(), "above height:39600.00px");
    EXPECT_EQ(shown[1], "990");
    EXPECT_EQ(shown[30], "1019");
    EXPECT_EQ(shown.back(), "below height:39200.00px");
    const Element* item = find_by_text(root->tree(), "div", "1005");
    ASSERT_NE(item, nullptr);
    fire(root->tree(), *item, EventType::Click);
    EXPECT_EQ(clicked, (std::vector<std::size_t>{1005}));

    // A scroll within the margin writes nothing: no render, the same tree.
    const auto rev = root->rendered_rev();
    const auto version = window.version();
    ASSERT_TRUE(report_view(list(), {40'200, 400, 40}));
    settle();
    EXPECT_EQ(window.version(), version);
    EXPECT_EQ(root->rendered_rev(), rev);

    // At the end the window stops with the last item, which is the last child.
    ASSERT_TRUE(report_view(list(), {79'600, 400, 40}));
    settle();
    EXPECT_EQ(children().back(), "1999");
    EXPECT_EQ(children().front(), "above height:78800.00px");
}

TEST_F(WindowedListTest, AnEmptyListKeepsOnlyTheHandlerAndSendsTheWindowToTheTop) {
    ASSERT_TRUE(report_view(list(), {0, 400, 40}));
    ASSERT_TRUE(report_view(list(), {40'000, 400, 40}));
    settle();
    total = 0;
    window.set(window.peek());  // the list changed: draw again
    settle();
    EXPECT_TRUE(children().empty());
    ASSERT_TRUE(report_view(list(), {0, 400, 0}));
    settle();
    EXPECT_EQ(window.peek().first, 0u);
    total = 2000;
    window.set(window.peek());
    settle();
    EXPECT_EQ(children().front(), "0");
    EXPECT_EQ(children().back(), "below height:79200.00px");
}

}  // namespace
}  // namespace tavlo::view

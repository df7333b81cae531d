#pragma once
// The statistics page: pages printed and revenue per print category for one period, the totals
// and the vendor payable amount. The page counts come from `stats_document`; every amount is
// computed from them on each render and never stored.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/services.hpp"
#include "orders/order_service.hpp"
#include "ui/page_state.hpp"
#include "view/element.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;

// One statistics period of the period select: its key ("current", a month "%Y-%m" or "all") and
// its label ("Current Month", a month "%B %Y" in English, "All Time").
struct PeriodOption {
    std::string key;
    std::string label;
    bool operator==(const PeriodOption&) const = default;
};

// The five period options for the local month of `clock` now. Computed once, at mount.
std::vector<PeriodOption> build_period_options(const Clock& clock);
// The same for a given month: "current", the three calendar months before `current` (newest
// first), "all". Month names are English whatever the process locale.
std::vector<PeriodOption> build_period_options(std::chrono::year_month current);

// One print category: its row label, dot classes, key in the statistics document and gross amount
// per page.
struct StatsCategory {
    std::string_view label;
    std::string_view dot_classes;
    std::string_view key;
    double gross_per_page;
};

inline constexpr double net_share = 0.975;

inline constexpr std::array<StatsCategory, 4> stats_categories{{
    {"1 Sided Monochrome", "category-dot dot-mono-1", "b/w single sided", 3.0},
    {"2 Sided Monochrome", "category-dot dot-mono-2", "b/w double sided", 2.0},
    {"1 Sided Color", "category-dot dot-color-1", "color single sided", 6.0},
    {"2 Sided Color", "category-dot dot-color-2", "color double sided", 6.0},
}};

struct CategoryFigures {
    double pages = 0;
    double gross = 0;
    double net = 0;  // of the unrounded gross
};

// Everything the page shows, unrounded; rows in the order of `stats_categories`.
struct StatsFigures {
    std::array<CategoryFigures, 4> rows{};
    double total_pages = 0;
    double total_gross = 0;
    double total_net = 0;
    double vendor_payable = 0;  // (total gross - total net) x 2
};

// The root component calls this on every render and hands the result to stats_page.
StatsFigures compute_stats_figures(const StatsDocument& document);

// The page body for the period options built at mount and this render's figures.
view::Element stats_page(const PageContext& page, const std::vector<PeriodOption>& periods,
                         const StatsFigures& figures);
// The same, computing the figures from `stats_document` itself.
view::Element stats_page(const PageContext& page, const std::vector<PeriodOption>& periods);

// What a statistics fetch reads and writes; copies of the page's handles.
struct StatsCells {
    Signal<StatsDocument> document;    // stats_document
    Signal<std::string> period;        // stats_period, the select's value
    Signal<std::string> shown_period;  // stats_shown_period
};
StatsCells stats_cells(const PageState& state);

// The fetch behind a period change, Refresh Stats and the tab loader: fetch_stats for `period`.
// Its outcome counts only while `stats_period` still holds `period` (an answer for a period the
// operator has left says nothing about the one now chosen). Then a returned document replaces
// `stats_document` and `period` becomes the shown period; a failure keeps the figures and shows
// nothing, and puts `stats_period` back on the shown period when it names another one. Runs on
// the UI thread.
asio::awaitable<void> refresh_stats_task(std::string period, OrderClient client, StatsCells cells);

}  // namespace tavlo::ui

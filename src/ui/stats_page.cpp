/*
 * Computes and draws the statistics page. build_period_options lists the period keys for the
 * select from the clock's local month. compute_stats_figures turns each category's page count in
 * the stats document into gross, net and totals, and stats_page draws them under a header holding
 * Refresh and the period select. Both controls spawn refresh_stats_task. It stores a loaded
 * document only while the select still names that period, and on failure moves the select back to
 * the period the figures belong to.
 */
#include "ui/stats_page.hpp"

#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "core/app_state.hpp"
#include "core/log_targets.hpp"
#include "ui/number_text.hpp"
#include "ui/page_loaders.hpp"
#include "ui/page_parts.hpp"

namespace tavlo::ui {

using view::el;
using view::Element;

namespace {

// English whatever the locale: strftime's %B would follow LC_TIME.
constexpr std::array<std::string_view, 12> month_names{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Converts to time_t, then to the local calendar month with localtime_r. tm_year counts from 1900
// and tm_mon from 0, hence the +1900 and +1. A failed conversion yields the epoch's January
// instead of an error.
std::chrono::year_month local_year_month(Clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return {std::chrono::year(1970), std::chrono::January};
    }
    return {std::chrono::year(local.tm_year + 1900),
            std::chrono::month(static_cast<unsigned>(local.tm_mon + 1))};
}

// The dollar sign of the payable box, drawn in SVG.
Element currency_icon() {
    return el("svg")
        .cls("bi bi-currency-dollar")
        .attr("viewBox", "0 0 16 16")
        .attr("width", "16")
        .attr("height", "16")
        .attr("fill", "currentColor")
        .add(el("path").attr(
            "d",
            "M4 10.781c.148 1.667 1.513 2.85 3.591 3.003V15h1.043v-1.216c2.27-.179 3.678-1.438 "
            "3.678-3.3 0-1.59-.947-2.51-2.956-3.028l-.722-.187V3.467c1.122.11 1.879.714 2.07 "
            "1.616h1.47c-.166-1.6-1.54-2.748-3.54-2.875V1H7.591v1.233c-1.939.23-3.27 1.472-3.27 "
            "3.156 0 1.454.966 2.483 2.661 2.917l.61.162v4.031c-1.149-.17-1.94-.8-2.131-1.718zm3."
            "391-3.836c-1.043-.263-1.6-.825-1.6-1.616 0-.944.704-1.641 1.8-1.828v3.495l-.2-.05zm1."
            "591 1.872c1.287.323 1.852.859 1.852 1.769 0 1.097-.826 1.828-2.2 1.939V8.73z"));
}

// Pages are shown in their shortest decimal form; gross and net go through rupee_text, each
// wrapped in a span.
Element stat_row(const StatsCategory& category, const CategoryFigures& row) {
    return el("div")
        .cls("stat-row")
        .add(el("div")
                 .cls("stat-category-label")
                 .add(el("span").cls(std::string(category.dot_classes)))
                 .add(el("span").text(std::string(category.label))))
        .add(el("div").cls("stat-val text-right").text(shortest_decimal_text(row.pages)))
        .add(el("div").cls("stat-val text-right").add(el("span").text(rupee_text(row.gross))))
        .add(el("div")
                 .cls("stat-val text-right stat-highlight")
                 .add(el("span").text(rupee_text(row.net))));
}

Element render_period_option(const PeriodOption& option) {
    return el("option").attr("value", option.key).text(option.label);
}

// The "pages" of `category_key` when the document is an object holding an object there whose
// "pages" is a JSON number; 0 in every other case.
double category_pages(const StatsDocument& document, std::string_view category_key) {
    // Any other shape counts as zero pages, so a partial or malformed answer still draws a full
    // table. {"k":{"pages":12}} gives 12 for "k", while {"k":{"pages":"12"}} gives 0.
    if (!document.is_object()) {
        return 0;
    }
    const auto category = document.find(category_key);
    if (category == document.end() || !category->is_object()) {
        return 0;
    }
    const auto pages = category->find("pages");
    if (pages == category->end() || !pages->is_number()) {
        return 0;
    }
    return pages->get<double>();
}

}  // namespace

// Five options in a fixed order: "current", then the three months before `current` keyed "YYYY-MM"
// with the English month name and year as label, then "all".
std::vector<PeriodOption> build_period_options(std::chrono::year_month current) {
    std::vector<PeriodOption> options;
    options.push_back({"current", "Current Month"});
    for (int i = 1; i <= 3; ++i) {
        // year_month subtraction rolls the year: for a current January the three keys are
        // December, November and October of the year before.
        const auto month = current - std::chrono::months(i);
        const int year = static_cast<int>(month.year());
        const unsigned number = static_cast<unsigned>(month.month());
        options.push_back({fmt::format("{:04}-{:02}", year, number),
                           fmt::format("{} {:04}", month_names[number - 1], year)});
    }
    options.push_back({"all", "All Time"});
    return options;
}

// The clock is read once, so a test clock fixes which months are offered.
std::vector<PeriodOption> build_period_options(const Clock& clock) {
    return build_period_options(local_year_month(clock.now()));
}

StatsFigures compute_stats_figures(const StatsDocument& document) {
    StatsFigures figures;
    for (std::size_t i = 0; i < stats_categories.size(); ++i) {
        auto& row = figures.rows[i];
        row.pages = category_pages(document, stats_categories[i].key);
        // Each row's gross is its pages times its category's per-page rate, and its net is that
        // gross times net_share. For example, 10 pages at a rate of 2 give a gross of 20.
        row.gross = row.pages * stats_categories[i].gross_per_page;
        row.net = row.gross * net_share;
    }
    // Added in row order, from the unrounded row values.
    const auto& r = figures.rows;
    // Only rows 0 to 3 enter the totals, each sum bracketed left to right so the order of
    // additions is fixed.
    figures.total_pages = ((r[0].pages + r[1].pages) + r[2].pages) + r[3].pages;
    figures.total_gross = ((r[0].gross + r[1].gross) + r[2].gross) + r[3].gross;
    figures.total_net = ((r[0].net + r[1].net) + r[2].net) + r[3].net;
    // Twice the gap between gross and net: a total gross of 200 with a total net of 195 gives 10.
    figures.vendor_payable = (figures.total_gross - figures.total_net) * 2;
    return figures;
}

// Copies of the three handles refresh_stats_task needs, so a spawned load keeps them without the
// rest of the page state.
StatsCells stats_cells(const PageState& state) {
    return {state.stats_document, state.stats_period, state.stats_shown_period};
}

// Fetches for `period` as passed in, not for whatever the select holds when the answer lands.
asio::awaitable<void> refresh_stats_task(std::string period, OrderClient client, StatsCells cells) {
    auto document = co_await fetch_stats(period, std::move(client));
    // Loads are never cancelled: an answer for a period the operator has left may arrive after
    // the one for the period now chosen and must not stand under it, nor move the select.
    if (cells.period.peek() != period) {
        co_return;
    }
    // Example: the figures are for "current", the operator picks "all", and that load fails.
    // Period is "all" and shown_period is "current", so the select is put back to "current". If
    // the reload that write triggers also fails, both now read "current" and nothing more is
    // written.
    if (document) {
        cells.document.set(std::move(*document));
        cells.shown_period.set(std::move(period));
    } else if (cells.shown_period.peek() != period) {
        // The figures stay, so the select must name their period. Written only when it differs:
        // the write runs the tab loader again, and its failure must not write once more.
        cells.period.set(cells.shown_period.peek());
    }
}

namespace {

// The refresh button and the period select of the section header.
Element stats_controls(const PageContext& page, const std::vector<PeriodOption>& periods) {
    const auto& state = page.state;

    // Reads the period at click time, not at draw time, and builds an order client from AppState
    // for each click.
    auto on_refresh_stats_click = [app = page.app, tasks = page.tasks, cells = stats_cells(state)] {
        log::info(log::app, "Refresh Stats button clicked");
        tasks.spawn("refresh_stats_task",
                    refresh_stats_task(cells.period.peek(), order_client(*app), cells));
    };
    auto on_stats_period_change = [app = page.app, tasks = page.tasks,
                                   cells = stats_cells(state)](std::string key) {
        log::info(log::app, "Month select changed to {}", key);
        // Set before the load starts, so the check in refresh_stats_task finds this key when the
        // answer comes back and keeps it.
        cells.period.set(key);
        tasks.spawn("period_stats_task",
                    refresh_stats_task(std::move(key), order_client(*app), cells));
    };

    // As in the properties dialog, the value is set before the options are added.
    Element select = el("select")
                         .cls("custom-select")
                         .with_value(state.stats_period.get())
                         .on_change(std::move(on_stats_period_change));
    for (const auto& option : periods) {
        select.add(render_period_option(option));
    }

    return el("div")
        .cls("stats-controls")
        .add(el("button")
                 .cls("btn btn-primary btn-sm")
                 .attr("title", "Refresh Statistics")
                 .on_click(std::move(on_refresh_stats_click))
                 .text("Refresh Stats"))
        .add(std::move(select));
}

// The header row, one row per category and the totals.
Element stats_table(const StatsFigures& figures) {
    Element rows = el("div").cls("stat-rows-group");
    // One row per category, paired by index with figures.rows.
    for (std::size_t i = 0; i < stats_categories.size(); ++i) {
        rows.add(stat_row(stats_categories[i], figures.rows[i]));
    }

    return el("div")
        .cls("stats-container")
        .add(el("div")
                 .cls("stat-header-row")
                 .add(el("div").cls("stat-col-header").text("Category"))
                 .add(el("div").cls("stat-col-header text-right").text("Pages Printed"))
                 .add(el("div").cls("stat-col-header text-right").text("Gross (100%)"))
                 .add(el("div").cls("stat-col-header text-right").text("Net Earning (97.5%)")))
        .add(std::move(rows))
        .add(el("div")
                 .cls("stat-total-row")
                 .add(el("div").cls("stat-total-label").text("Total Revenue"))
                 .add(el("div")
                          .cls("stat-total-val text-right")
                          .text(shortest_decimal_text(figures.total_pages)))
                 .add(el("div")
                          .cls("stat-total-val text-right")
                          .add(el("span").text(rupee_text(figures.total_gross))))
                 .add(el("div")
                          .cls("stat-total-val text-right stat-total-highlight")
                          .add(el("span").text(rupee_text(figures.total_net)))));
}

// The payable amount, formatted by rupee_text, beside the icon and heading.
Element vendor_payable(const StatsFigures& figures) {
    return el("div")
        .cls("vendor-payable-container")
        .add(el("div")
                 .cls("vendor-payable-info")
                 .add(el("div").cls("vendor-payable-icon").add(currency_icon()))
                 .add(el("div")
                          .cls("vendor-payable-text")
                          .add(el("h3").text("Vendor Payable Amount"))))
        .add(el("div").cls("vendor-payable-amount").text(rupee_text(figures.vendor_payable)));
}

}  // namespace

Element stats_page(const PageContext& page, const std::vector<PeriodOption>& periods,
                   const StatsFigures& figures) {
    Element controls = stats_controls(page, periods);
    // The same nesting as page_section, but with two children after the header: the table and the
    // payable box.
    return el("div")
        .cls("page-view active")
        .add(el("section")
                 .cls("section-jobs")
                 .add(section_header("Print Statistics & Revenue", std::move(controls)))
                 .add(stats_table(figures))
                 .add(vendor_payable(figures)));
}

Element stats_page(const PageContext& page, const std::vector<PeriodOption>& periods) {
    // This overload recomputes the figures from the stored document on every draw.
    return stats_page(page, periods, compute_stats_figures(page.state.stats_document.get()));
}

}  // namespace tavlo::ui

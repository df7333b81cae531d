// A test host for the stylesheet (not the product): the real sheet in the real window and web
// view over a fixed page that carries the sheet's classes, for WebKitWebDriver to read computed
// styles from. WebKitWebDriver starts it with --automation. "Add dot" adds one more processing dot
// (#late-dot-1, #late-dot-2, ...) each time it is clicked, for tests of dots that appear later.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/window.hpp"
#include "support/test_host.hpp"
#include "ui/stylesheet.hpp"

namespace {

using namespace tavlo::desktop;
using namespace tavlo::view;

// Three rows of `cls` in a list container, marked first, middle and last.
Element list_of(std::string_view cls, std::string_view id) {
    // The row list carries "jobs-list" and its wrapper carries "jobs-list-container" with the id,
    // so rules that need both nesting levels have elements to match, and the id lets a test pick
    // one of the three lists.
    Element list = el("div").cls("jobs-list");
    // Each list gets exactly three rows, classed with `cls` plus their place, e.g. "printer-card
    // middle", so a test can read the first, middle and last row's computed style separately.
    for (const char* place : {"first", "middle", "last"}) {
        list.add(el("div")
                     .cls(std::string(cls) + " " + place)
                     .add(el("div").cls("job-id").text(std::string(cls) + " " + place)));
    }
    // The caller's id goes on the outer wrapper, e.g. list_of("job-row-new", "jobs") gives #jobs
    // holding three job-row-new rows.
    return el("div").cls("jobs-list-container").attr("id", std::string(id)).add(std::move(list));
}

// The page is rebuilt from two signals on every render: dialog_open decides whether the modal
// backdrop is in the tree at all, and late_dots decides how many extra processing dots follow the
// fixed ones.
Nodes fixture(Scope& cx) {
    // Starts false, so the first render has no modal; the "Open dialog" button sets it to true,
    // and nothing in the fixture sets it back.
    auto dialog_open = cx.use_signal<bool>(false);
    // Each click of "Add dot" raises this by one, and the loop below turns the count into that
    // many dots.
    auto late_dots = cx.use_signal<int>(0);
    // The id "stat-rows" lets a test reach the group directly inside the stats container.
    Element stats_rows = el("div").cls("stat-rows-group").attr("id", "stat-rows");
    for (const char* place : {"first", "middle", "last"}) {
        // Each row holds one label and three values; only the last value also has stat-highlight,
        // so the highlighted and plain value styles can be compared within one row.
        stats_rows.add(el("div")
                           .cls(std::string("stat-row ") + place)
                           .add(el("div").cls("stat-category-label").text(place))
                           .add(el("div").cls("stat-val text-right").text("1"))
                           .add(el("div").cls("stat-val text-right").text("₹3.00"))
                           .add(el("div").cls("stat-val text-right stat-highlight").text("₹2.92")));
    }
    Element dots = el("div").cls("dots");
    // Each fixed dot gets the id "dot-" plus its status. "bogus" is not among the dot-... classes
    // the stylesheet test requires rules for, so it shows a dot with only its base job-status-dot
    // class styled.
    for (const char* status : {"queued", "processing", "completed", "failed", "stuck", "bogus"}) {
        dots.add(el("span")
                     .cls(std::string("job-status-dot dot-") + status)
                     .attr("id", std::string("dot-") + status));
    }
    // Late dots come after the six fixed ones and are numbered from 1 on every render, so their
    // ids stay stable as the count grows: at a count of 3 the page holds late-dot-1, late-dot-2
    // and late-dot-3.
    for (int i = 1; i <= late_dots.get(); ++i) {
        dots.add(el("span")
                     .cls("job-status-dot dot-processing")
                     .attr("id", "late-dot-" + std::to_string(i)));
    }
    // Sixty paragraphs at the end of the shown page give it a long tail of content below the
    // controls.
    Element tall = el("div").cls("tall");
    for (int i = 0; i < 60; ++i) {
        tall.add(el("p").text("line " + std::to_string(i)));
    }

    // Two page-view divs sit side by side, #hidden-page without "active" and #shown-page with it,
    // so both sides of that class can be checked. The shown page also holds one element for most
    // groups of classes, including a paused printer toggle and a disabled reprint button.
    Element main =
        el("main")
            .cls("main-content")
            .add(el("div").cls("page-view").attr("id", "hidden-page").text("hidden"))
            .add(el("div")
                     .cls("page-view active")
                     .attr("id", "shown-page")
                     .add(el("section")
                              .cls("section-jobs")
                              .add(el("div")
                                       .cls("section-header")
                                       .add(el("h2").text("Stylesheet fixture"))
                                       .add(el("select")
                                                .cls("custom-select")
                                                .add(el("option").text("One"))))
                              .add(list_of("completed-order-row", "completed"))
                              .add(list_of("job-row-new", "jobs"))
                              .add(list_of("printer-card", "printers"))
                              .add(el("div").cls("stats-container").add(std::move(stats_rows)))
                              .add(std::move(dots))
                              .add(el("div")
                                       .cls("job-timer")
                                       .add(el("div")
                                                .cls("job-timer-bar-wrap")
                                                .add(el("div").cls("job-timer-bar"))))
                              .add(el("div").cls("vendor-payable-amount").text("₹0.85"))
                              .add(el("button")
                                       .cls("btn btn-primary open-dialog")
                                       .on_click([dialog_open] { dialog_open.set(true); })
                                       .text("Open dialog"))
                              .add(el("button")
                                       .cls("btn add-dot")
                                       .on_click(
                                           [late_dots] { late_dots.update([](int& n) { ++n; }); })
                                       .text("Add dot"))
                              .add(el("button").cls("printer-toggle-btn paused").text("Resume"))
                              .add(el("button")
                                       .cls("btn btn-reprint")
                                       .attr("disabled", "")
                                       .text("Reprint"))
                              .add(std::move(tall))));

    // The sheet goes in as the text of a style element placed before the app container, which is
    // why the stylesheet test rejects any "</" in it. When dialog_open is false the optional is
    // empty and the page has no modal backdrop.
    return nodes(el("style").text(std::string(tavlo::ui::app_stylesheet())),
                 el("div")
                     .cls("app-container")
                     .add(el("header")
                              .cls("app-header")
                              .add(el("div").cls("header-brand").add(el("h1").text("tavlo")))
                              .add(el("div")
                                       .cls("header-controls")
                                       .add(el("div")
                                                .cls("status-indicator status-running")
                                                .add(el("span").cls("status-dot"))
                                                .add(el("span").text("Running")))))
                     .add(std::move(main))
                     .add(dialog_open.get()
                              ? std::optional(el("div")
                                                  .cls("modal-backdrop")
                                                  .add(el("div")
                                                           .cls("modal-content")
                                                           .add(el("div")
                                                                    .cls("modal-header")
                                                                    .add(el("h3").text("Dialog")))))
                              : std::nullopt)
                     .add(el("footer")
                              .cls("app-footer")
                              .add(el("div")
                                       .cls("bottom-nav")
                                       .add(el("button").cls("nav-tab active").text("Tab")))));
}

}  // namespace

int main(int argc, char** argv) {
    // start_host reads the process arguments (WebKitWebDriver passes --automation) and returns the
    // window configuration that run_host uses.
    DesktopConfig config = tavlo::test::start_host(argc, argv, "tavlo stylesheet host");
    // The process exits with 0 only when run_host reports success, and with 1 otherwise.
    return tavlo::test::run_host("stylesheet_host", fixture, RootContext{}, std::move(config)) ? 0
                                                                                               : 1;
}

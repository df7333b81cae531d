/*
 * Builds the app container around the active tab's page: the header, the main area, any open
 * dialogs, and the bottom navigation, in that order. Each nav icon is an SVG built by nav_icon
 * from a list of shapes. Each tab button comes from the tab_buttons table, so the nav order is the
 * table order. Click handlers capture copies of signal handles or of the page context, not
 * references into the render. Start/Stop Client spawns a UI task that awaits toggle_client_state
 * and then writes `is_running` with the state it returns.
 */
#include "ui/page_frame.hpp"

#include <string>
#include <utility>

#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "queue/client_toggle.hpp"
#include "ui/add_printer_dialog.hpp"
#include "ui/properties_dialog.hpp"

namespace tavlo::ui {

using view::el;
using view::Element;

namespace {

// Declared ahead because page_frame uses them before their definitions in the second anonymous
// namespace further down.
Element app_header(const PageContext& page);
Element bottom_nav(const PageContext& page);

// Handlers of the frame.
void on_header_drag(const std::shared_ptr<desktop::WindowHandle>& window);
void on_client_toggle_click(const PageContext& page);
// Logs the tab's "Tab switch: ... clicked" and writes the tab, also when it is shown already, so
// its data loads again. Leaving for another tab puts the job list's window back at the top.
void on_tab_click(Tab tab, const Signal<Tab>& active_tab,
                  const Signal<view::ListWindow>& job_window);

// One child element of an icon: its tag and the attribute name/value pairs set on it, in list
// order.
struct Shape {
    const char* tag;
    std::initializer_list<std::pair<const char*, const char*>> attrs;
};

// Every nav icon shares one outline style: 16 pixels drawn from a 24-unit viewBox, stroked with
// currentColor and unfilled, so it takes the colour of the button's text. The children are
// appended in the order given, so a later shape draws over an earlier one.
Element nav_icon(std::initializer_list<Shape> shapes) {
    Element svg = el("svg")
                      .attr("width", "16")
                      .attr("height", "16")
                      .attr("viewBox", "0 0 24 24")
                      .attr("fill", "none")
                      .attr("stroke", "currentColor")
                      .attr("stroke-width", "2")
                      .attr("stroke-linecap", "round")
                      .attr("stroke-linejoin", "round");
    for (const Shape& shape : shapes) {
        Element e = el(shape.tag);
        for (const auto& [name, value] : shape.attrs) {
            e.attr(name, value);
        }
        svg.add(std::move(e));
    }
    return svg;
}

Element jobs_icon() {
    return nav_icon(
        {{"path", {{"d", "M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"}}},
         {"polyline", {{"points", "14 2 14 8 20 8"}}},
         {"line", {{"x1", "16"}, {"y1", "13"}, {"x2", "8"}, {"y2", "13"}}},
         {"line", {{"x1", "16"}, {"y1", "17"}, {"x2", "8"}, {"y2", "17"}}},
         {"polyline", {{"points", "10 9 9 9 8 9"}}}});
}

Element stats_icon() {
    return nav_icon({{"line", {{"x1", "18"}, {"y1", "20"}, {"x2", "18"}, {"y2", "10"}}},
                     {"line", {{"x1", "12"}, {"y1", "20"}, {"x2", "12"}, {"y2", "4"}}},
                     {"line", {{"x1", "6"}, {"y1", "20"}, {"x2", "6"}, {"y2", "14"}}}});
}

Element completed_icon() {
    return nav_icon(
        {{"polyline", {{"points", "9 11 12 14 22 4"}}},
         {"path", {{"d", "M21 12v7a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h11"}}}});
}

// Eight teeth on a ring around the hub.
constexpr const char* gear_outline =
    "M10.42 4.57L10.78 2.07A10 10 0 0 1 13.22 2.07L13.58 4.57A7.6 7.6 0 0 1 16.14 5.63L18.16 "
    "4.12A10 10 0 0 1 19.88 5.84L18.37 7.86A7.6 7.6 0 0 1 19.43 10.42L21.93 10.78A10 10 0 0 1 "
    "21.93 13.22L19.43 13.58A7.6 7.6 0 0 1 18.37 16.14L19.88 18.16A10 10 0 0 1 18.16 "
    "19.88L16.14 18.37A7.6 7.6 0 0 1 13.58 19.43L13.22 21.93A10 10 0 0 1 10.78 21.93L10.42 "
    "19.43A7.6 7.6 0 0 1 7.86 18.37L5.84 19.88A10 10 0 0 1 4.12 18.16L5.63 16.14A7.6 7.6 0 0 1 "
    "4.57 13.58L2.07 13.22A10 10 0 0 1 2.07 10.78L4.57 10.42A7.6 7.6 0 0 1 5.63 7.86L4.12 "
    "5.84A10 10 0 0 1 5.84 4.12L7.86 5.63A7.6 7.6 0 0 1 10.42 4.57Z";

// The hub circle of radius 3 sits at the centre (12, 12) of the same 24-unit box as the gear
// outline.
Element settings_icon() {
    return nav_icon(
        {{"circle", {{"cx", "12"}, {"cy", "12"}, {"r", "3"}}}, {"path", {{"d", gear_outline}}}});
}

// A filled printer: the sheet feeding in at the top, the body, the sheet coming out below.
Element printer_logo() {
    // Unlike the nav icons this one is filled, not stroked, and uses its own 16-unit viewBox, so
    // its path coordinates run from 0 to 16.
    return el("svg")
        .cls("bi bi-printer-fill")
        .attr("viewBox", "0 0 16 16")
        .attr("width", "16")
        .attr("height", "16")
        .attr("fill", "currentColor")
        .add(el("path").attr("d", "M5 1a2 2 0 0 0-2 2v2h10V3a2 2 0 0 0-2-2H5z"))
        .add(el("path").attr("d",
                             "M0 7a2 2 0 0 1 2-2h12a2 2 0 0 1 2 2v3a2 2 0 0 1-2 2h-1v-1a2 2 0 0 "
                             "0-2-2H5a2 2 0 0 0-2 2v1H2a2 2 0 0 1-2-2V7zm4 4a1 1 0 0 1 1-1h6a1 1 "
                             "0 0 1 1 1v3a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2v-3z"));
}

// The icon is a function, not an Element, so the table can be constexpr and every render builds
// fresh icon elements.
struct TabButton {
    Tab tab;
    const char* text;
    Element (*icon)();
};

// The entry order is the order of the buttons in the bottom nav.
constexpr TabButton tab_buttons[] = {
    {Tab::Jobs, "Active Jobs", jobs_icon},
    {Tab::Stats, "Statistics", stats_icon},
    {Tab::Completed, "Completed", completed_icon},
    {Tab::Settings, "Settings", settings_icon},
};

// Gives one fixed log line per tab. The text after the switch is returned only for a Tab value
// outside the four enumerators.
std::string_view tab_click_log(Tab tab) {
    switch (tab) {
        case Tab::Jobs:
            return "Tab switch: Jobs clicked";
        case Tab::Stats:
            return "Tab switch: Stats clicked";
        case Tab::Completed:
            return "Tab switch: Completed clicked";
        case Tab::Settings:
            return "Tab switch: Settings clicked";
    }
    return "Tab switch clicked";
}

// Takes its signal and state by value, so they stay alive for the whole coroutine after the click
// handler returns. The current value is read with peek, and the awaited result is written back
// even when it equals the old one.
asio::awaitable<void> client_toggle_task(Signal<bool> is_running, std::shared_ptr<AppState> state) {
    const bool running = co_await toggle_client_state(is_running.peek(), std::move(state));
    is_running.set(running);
}

}  // namespace

// The style element comes first, as its own root. Both dialogs are added when both conditions
// hold, after the main area and before the footer.
view::Nodes page_frame(const PageContext& page, std::string_view stylesheet, Element active_page) {
    Element container = el("div").cls("app-container");
    container.add(app_header(page));
    container.add(el("main").cls("main-content").add(std::move(active_page)));
    if (page.state.show_add_printer.get()) {
        container.add(add_printer_dialog(page));
    }
    if (page.state.editing_printer.get().has_value()) {
        container.add(properties_dialog(page));
    }
    container.add(el("footer").cls("app-footer").add(bottom_nav(page)));
    return view::nodes(el("style").text(std::string(stylesheet)), std::move(container));
}

namespace {

Element app_header(const PageContext& page) {
    // Read once; this one value chooses the indicator class, the label, the button class and the
    // button text, so they cannot disagree within a render.
    const bool running = page.state.is_running.get();
    return el("header")
        .cls("app-header")
        .add(el("div")
                 .cls("header-brand")
                 .style("cursor: move;")
                 .on_mousedown([window = page.window] { on_header_drag(window); })
                 .add(el("div").cls("brand-logo").add(printer_logo()))
                 .add(el("h1").text("tavlo")))
        .add(el("div")
                 .cls("header-controls")
                 .add(el("div")
                          .cls(running ? "status-indicator status-running"
                                       : "status-indicator status-stopped")
                          .add(el("span").cls("status-dot"))
                          .add(el("span").text(running ? "Running" : "Stopped")))
                 .add(el("button")
                          .cls(running ? "btn btn-danger btn-sm" : "btn btn-primary btn-sm")
                          .on_click([page] { on_client_toggle_click(page); })
                          .text(running ? "Stop Client" : "Start Client")));
}

Element bottom_nav(const PageContext& page) {
    // Read once per render; every button compares its own tab with this value to pick the active
    // class.
    const Tab active = page.state.active_tab.get();
    Element nav = el("div").cls("bottom-nav");
    for (const TabButton& b : tab_buttons) {
        nav.add(el("button")
                    .cls(b.tab == active ? "nav-tab active" : "nav-tab")
                    .on_click([tab = b.tab, active_tab = page.state.active_tab,
                               job_window = page.state.job_window] {
                        on_tab_click(tab, active_tab, job_window);
                    })
                    .add(b.icon())
                    .text(b.text));
    }
    return nav;
}

void on_header_drag(const std::shared_ptr<desktop::WindowHandle>& window) {
    if (window) {
        window->start_move();
    }
}

void on_client_toggle_click(const PageContext& page) {
    log::info(log::app, "Toggle Start/Stop Client clicked");
    page.tasks.spawn("toggle_client", client_toggle_task(page.state.is_running, page.app));
}

void on_tab_click(Tab tab, const Signal<Tab>& active_tab,
                  const Signal<view::ListWindow>& job_window) {
    // Logs before either signal is written, so the log line precedes any work that those writes
    // start.
    log::info(log::app, "{}", tab_click_log(tab));
    // The job list leaves the page; it comes back at the top, and so must the rows drawn for it.
    if (tab != Tab::Jobs) {
        // Written before `active_tab`, so by the time the new tab is set the job window is already
        // back at the top. A click on Jobs itself keeps the current window.
        job_window.set(job_window.peek().at_top());
    }
    active_tab.set(tab);
}

}  // namespace

}  // namespace tavlo::ui

#include "ui/settings_page.hpp"

#include <utility>

#include "admin/printer_pause.hpp"
#include "admin/printer_properties.hpp"
#include "base/logging.hpp"
#include "core/app_state.hpp"
#include "core/log_targets.hpp"
#include "ui/page_parts.hpp"

namespace tavlo::ui {

using view::el;
using view::Element;

namespace {

// Properties: asks CUPS for the printer's defaults (never fails: the built-in defaults when CUPS
// cannot answer), writes the five texts and the colour mode into the edit cells of `page`, then
// sets `editing_printer` to `printer` with those properties and that colour mode, which opens the
// dialog with its selects already set. The registry is not touched. Runs on the UI thread.
asio::awaitable<void> open_printer_properties(std::string name, PrinterInfo printer,
                                              CupsAdmin admin, PageState page);

constexpr const char* kButtonRow = "display: flex; gap: 0.5rem; align-items: center;";

void on_add_printer_open_click(const PageState& state) {
    log::info(log::app, "Add New Printer button clicked");
    state.add_printer_error.set("");
    // The form keeps what was typed before; only the old error goes.
    state.show_add_printer.set(true);
}

void on_refresh_printers_click(const PageContext& page) {
    log::info(log::app, "Refresh Printer Settings clicked");
    page.tasks.spawn("refresh_printers_task",
                     refresh_printers_task(cups_admin(*page.app), page.state.printer_list));
}

void on_printer_properties_click(const PrinterInfo& printer, const PageContext& page) {
    log::info(log::app, "Edit Printer Properties clicked for {}", printer.name);
    page.tasks.spawn(
        "open_printer_properties",
        open_printer_properties(printer.name, printer, cups_admin(*page.app), page.state));
}

asio::awaitable<void> toggle_pause_task(std::string uri, bool shown_paused, CupsAdmin admin,
                                        Signal<PrinterList> printer_list) {
    if (auto printers =
            co_await toggle_printer_pause(std::move(uri), shown_paused, std::move(admin))) {
        printer_list.set(std::move(*printers));
    }
}

void on_printer_pause_toggle_click(const std::string& uri, bool shown_paused, const AppState& app,
                                   const Signal<PrinterList>& printer_list,
                                   const view::TaskSpawner& tasks) {
    log::info(log::app, "Toggle printer pause clicked for {}", uri);
    tasks.spawn("toggle_printer_pause",
                toggle_pause_task(uri, shown_paused, cups_admin(app), printer_list));
}

Element state_pill(bool paused) {
    if (paused) {
        return el("span")
            .cls("pill")
            .style("background:#fff3cd;border-color:#ffc107;color:#856404")
            .text("Paused");
    }
    return el("span")
        .cls("pill")
        .style("background:#d1fae5;border-color:#6ee7b7;color:#065f46")
        .text("Active");
}

// One card, keyed by the printer's uri. Its buttons keep what they need from this drawing: a
// copy of `printer` for Properties; its uri and the paused flag shown for Pause/Resume, so two
// clicks before the redraw both ask for the same state instead of toggling back.
Element render_printer_card(const PageContext& page, const PrinterInfo& printer) {
    const PageState& s = page.state;
    auto properties = [printer, page] { on_printer_properties_click(printer, page); };
    auto toggle = [uri = printer.uri, paused = printer.paused, app = page.app,
                   list = s.printer_list, tasks = page.tasks] {
        on_printer_pause_toggle_click(uri, paused, *app, list, tasks);
    };

    return el("div")
        .cls("printer-card")
        .attr("role", "listitem")
        .with_key(printer.uri)
        .add(el("div")
                 .cls("printer-card-info")
                 .add(el("div")
                          .cls("printer-card-meta")
                          .add(el("div").cls("printer-card-name").text(printer.name))
                          .add(el("span").cls("pill").text(
                              printer.color_mode == ColorMode::Color ? "Color" : "Monochrome"))
                          .add(state_pill(printer.paused))))
        .add(el("div")
                 .style(kButtonRow)
                 .add(el("button")
                          .cls("btn-reprint")
                          .style("font-size: 0.75rem; padding: 0.35rem 0.75rem;")
                          .on_click(std::move(properties))
                          .text("Properties"))
                 .add(el("button")
                          .cls(printer.paused ? "printer-toggle-btn paused"
                                              : "printer-toggle-btn active")
                          .on_click(std::move(toggle))
                          .text(printer.paused ? "Resume" : "Pause")));
}

}  // namespace

Element settings_page(const PageContext& page) {
    const auto& printers = page.state.printer_list.get();

    Element list = el("div").cls("jobs-list");
    if (printers.empty()) {
        list.add(el("div").cls("empty-state").add(el("p").text("No printers found")));
    } else {
        // As the job rows: without list semantics the web view leaves the cards' pills, flex
        // items, out of the accessibility tree, and a paused printer reads as an active one.
        list.attr("role", "list");
        for (const PrinterInfo& printer : printers) {
            list.add(render_printer_card(page, printer));
        }
    }

    Element controls =
        el("div")
            .style(kButtonRow)
            .add(el("button")
                     .cls("btn btn-primary btn-sm")
                     .on_click([state = page.state] { on_add_printer_open_click(state); })
                     .text("+ Add New Printer"))
            .add(el("button")
                     .cls("btn btn-primary btn-sm")
                     .on_click([page] { on_refresh_printers_click(page); })
                     .text("Refresh"));
    return page_section("Printer Settings", std::move(controls),
                        el("div").cls("jobs-list-container").add(std::move(list)));
}

asio::awaitable<void> refresh_printers_task(CupsAdmin admin, Signal<PrinterList> printer_list) {
    if (auto printers = co_await get_printers(std::move(admin))) {
        printer_list.set(std::move(*printers));
    }
}

namespace {

asio::awaitable<void> open_printer_properties(std::string name, PrinterInfo printer,
                                              CupsAdmin admin, PageState page) {
    PrinterPropertiesAnswer answer =
        co_await get_printer_properties(std::move(name), std::move(admin));
    const ColorMode color = answer.monochrome ? ColorMode::Monochrome : ColorMode::Color;
    page.edit_media.set(answer.properties.media);
    page.edit_media_source.set(answer.properties.media_source);
    page.edit_orientation.set(answer.properties.orientation);
    page.edit_print_quality.set(answer.properties.print_quality);
    page.edit_sides.set(answer.properties.sides);
    page.edit_color_mode.set(color);
    // Last, so the dialog opens with its selects already showing these values.
    printer.properties = std::move(answer.properties);
    printer.color_mode = color;
    page.editing_printer.set(std::move(printer));
}

}  // namespace

}  // namespace tavlo::ui

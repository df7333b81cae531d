/*
 * Draws the printer properties dialog from page state and saves its edits. Each select reads one
 * edit cell and writes every pick straight back into it. The colour select maps the ColorMode cell
 * to and from its "color" and "monochrome" texts. Save copies the cells into a task that sends
 * them to CUPS, clears `editing_printer` (which closes the dialog) and then reloads
 * `printer_list`.
 */
#include "ui/properties_dialog.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "admin/save_printer.hpp"
#include "core/app_state.hpp"
#include "ui/page_parts.hpp"
#include "ui/settings_page.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;
using view::el;
using view::Element;

namespace {

void on_properties_close(const Signal<std::optional<PrinterInfo>>& editing_printer) {
    // The edit cells keep their values; the next Properties click overwrites all six.
    editing_printer.set(std::nullopt);
}

void on_edit_color_mode_change(const Signal<ColorMode>& color, const std::string& value) {
    // Any value other than "color", an unexpected one included, becomes Monochrome.
    color.set(value == "color" ? ColorMode::Color : ColorMode::Monochrome);
}

// The dialog closes whatever CUPS answered, then the list is reloaded.
asio::awaitable<void> save_properties_task(std::string name, PrinterProperties properties,
                                           ColorMode color, PageState state, CupsAdmin admin) {
    (void)co_await save_printer_properties(std::move(name), std::move(properties), color, admin);
    // Cleared before the reload, so the dialog closes without waiting for the printer list.
    state.editing_printer.set(std::nullopt);
    co_await refresh_printers_task(std::move(admin), state.printer_list);
}

// `name` is the printer the dialog was drawn for, not whatever `editing_printer` holds by the
// time of the click.
void on_save_properties_click(const PageContext& page, const std::optional<std::string>& name) {
    // Only a dialog drawn with no printer gets here without a name; its Save then starts nothing.
    if (!name) {
        return;
    }
    const PageState& s = page.state;
    // edit_print_quality has no select in this dialog, so it saves whatever the Properties task
    // last wrote there.
    PrinterProperties properties{s.edit_media.peek(), s.edit_media_source.peek(),
                                 s.edit_orientation.peek(), s.edit_print_quality.peek(),
                                 s.edit_sides.peek()};
    page.tasks.spawn("save_printer_properties",
                     save_properties_task(*name, std::move(properties), s.edit_color_mode.peek(), s,
                                          cups_admin(*page.app)));
}

// A select whose value is drawn from `value`; a value none of the options has leaves it showing
// nothing, and the cell keeps that value until an option is picked.
Element select(std::string label, std::span<const SelectOption> options, std::string value,
               std::function<void(std::string)> on_change) {
    // The value is set before the options are added. Each option's text and value are copied out
    // of their string_views.
    Element control = el("select")
                          .cls("custom-select")
                          .with_value(std::move(value))
                          .on_change(std::move(on_change));
    for (const SelectOption& option : options) {
        control.add(
            el("option").attr("value", std::string(option.value)).text(std::string(option.text)));
    }
    return form_group(std::move(label), std::move(control));
}

// Captures a copy of the signal handle, so the returned handler can run long after the draw that
// made it.
std::function<void(std::string)> writes(const Signal<std::string>& cell) {
    return [cell](std::string value) { cell.set(std::move(value)); };
}

}  // namespace

Element properties_dialog(const PageContext& page) {
    const PageState& s = page.state;
    const auto& editing = s.editing_printer.get();
    std::optional<std::string> name;
    if (editing) {
        name = editing->name;
    }
    auto close = [editing_printer = s.editing_printer] { on_properties_close(editing_printer); };

    Element body =
        el("div")
            .cls("modal-body")
            .add(select("Default Paper Size (Media)", kMediaOptions, s.edit_media.get(),
                        writes(s.edit_media)))
            .add(select("Default Input Tray / Media Source", kMediaSourceOptions,
                        s.edit_media_source.get(), writes(s.edit_media_source)))
            .add(select("Default Orientation", kOrientationOptions, s.edit_orientation.get(),
                        writes(s.edit_orientation)))
            .add(select("Default Duplex / Sides", kSidesOptions, s.edit_sides.get(),
                        writes(s.edit_sides)))
            .add(select("Color Mode", kColorModeOptions,
                        s.edit_color_mode.get() == ColorMode::Color ? "color" : "monochrome",
                        [color = s.edit_color_mode](const std::string& value) {
                            on_edit_color_mode_change(color, value);
                        }));
    // Without a printer, value_or gives an empty name and the title ends at the dash.
    return modal_dialog("Printer Properties — " + name.value_or(""), std::move(body),
                        std::move(close), "Save Properties",
                        [page, name] { on_save_properties_click(page, name); });
}

}  // namespace tavlo::ui

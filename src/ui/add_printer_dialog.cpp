/*
 * Builds the add-printer modal from page-state signals and runs each add as a spawned task. Every
 * text field writes its signal on each input, and the colour select maps its value onto ColorMode.
 * The modal's confirm button reads the current values, parses the port and spawns add_printer_task
 * with copies of them. That task awaits add_appsocket_printer and either writes the error line, or
 * closes and clears the form and then reloads the printer list. The error line is drawn at the top
 * of the body only while it is non-empty.
 */
#include "ui/add_printer_dialog.hpp"

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "admin/add_printer.hpp"
#include "core/app_state.hpp"
#include "ui/page_parts.hpp"
#include "ui/settings_page.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;
using view::el;
using view::Element;

std::uint16_t parse_printer_port(std::string_view text) {
    // Only one "+" is removed, so "++1" reaches the loop with a "+" and gives the default, and "+"
    // alone becomes empty and gives the default.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return kDefaultAppSocketPort;
    }
    std::uint32_t value = 0;
    // Any non-digit, such as the "-" of "-1" or a space, gives the default rather than a partial
    // number: "80a" is 9100, not 80.
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return kDefaultAppSocketPort;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {  // checked per digit, so a long text cannot wrap around
            return kDefaultAppSocketPort;
        }
    }
    // The narrowing cast cannot lose bits, because the loop has already returned for any value
    // above 65535; "65536" gives 9100 at its fifth digit.
    return static_cast<std::uint16_t>(value);
}

namespace {

void on_add_printer_close(const Signal<bool>& show_add_printer) {
    // The typed values and the error line stay for the next opening.
    show_add_printer.set(false);
}

void on_new_printer_color_change(const Signal<ColorMode>& color, const std::string& value) {
    // Any value but "color", an empty one included, selects Monochrome.
    color.set(value == "color" ? ColorMode::Color : ColorMode::Monochrome);
}

// A failure shows its text in the error line. A success closes the dialog and clears the form,
// the port back to its default (the colour stays, and so does an older error line, hidden until
// the next opening clears it), before the list is reloaded.
asio::awaitable<void> add_printer_task(std::string name, std::string host, std::uint16_t port,
                                       ColorMode color, PageState state, CupsAdmin admin) {
    // The parameters are taken by value, so the coroutine frame holds its own strings and state
    // after on_add_printer_submit has returned.
    auto added =
        co_await add_appsocket_printer(std::move(name), std::move(host), port, color, admin);
    if (!added) {
        state.add_printer_error.set(std::move(added.error()));
        co_return;
    }
    // The dialog is hidden and the form reset before the list reload is awaited, so the dialog
    // closes without waiting for CUPS to answer the reload.
    state.show_add_printer.set(false);
    state.new_printer_name.set(std::string());
    state.new_printer_host.set(std::string());
    // The port text goes back to "9100", the same text use_page_state starts it with.
    state.new_printer_port.set(std::to_string(kDefaultAppSocketPort));
    // admin is moved only here, after its last other use.
    co_await refresh_printers_task(std::move(admin), state.printer_list);
}

void on_add_printer_submit(const PageContext& page) {
    const PageState& s = page.state;
    std::string name = s.new_printer_name.peek();
    std::string host = s.new_printer_host.peek();
    // The port is parsed at click time, so a bad text reaches the add as 9100 and the user sees no
    // complaint about it.
    const std::uint16_t port = parse_printer_port(s.new_printer_port.peek());
    const ColorMode color = s.new_printer_color.peek();
    // No busy state: every click starts its own add, and each writes its own outcome.
    page.tasks.spawn(
        "add_appsocket_printer",
        add_printer_task(std::move(name), std::move(host), port, color, s, cups_admin(*page.app)));
}

// The input handler captures the signal by value, so it stays usable after this render's
// references are gone.
Element text_input(std::string placeholder, const Signal<std::string>& cell) {
    return el("input")
        .cls("form-input")
        .attr("type", "text")
        .attr("placeholder", std::move(placeholder))
        .with_value(cell.get())
        .on_input([cell](std::string value) { cell.set(std::move(value)); });
}

}  // namespace

Element add_printer_dialog(const PageContext& page) {
    const PageState& s = page.state;
    // The close handler captures only the show signal, so it does not keep the rest of the page
    // state alive.
    auto close = [show = s.show_add_printer] { on_add_printer_close(show); };

    Element body = el("div").cls("modal-body");
    // The error element is present only while the text is non-empty; setting the error to ""
    // removes it.
    if (const std::string& error = s.add_printer_error.get(); !error.empty()) {
        body.add(el("div")
                     .style("color: var(--destructive); font-size: 0.8rem; font-weight: 500;")
                     .text(error));
    }
    // The port field is a number input, but its raw text is stored and parsed only on submit.
    body.add(form_group("Printer Name (CUPS Identifier)",
                        text_input("e.g. office_jet_9100", s.new_printer_name)))
        .add(form_group("Printer IP Address / Host",
                        text_input("e.g. 192.168.1.100", s.new_printer_host)))
        .add(form_group("AppSocket Port (Default: 9100)",
                        el("input")
                            .cls("form-input")
                            .attr("type", "number")
                            .attr("placeholder", "9100")
                            .with_value(s.new_printer_port.get())
                            .on_input([port = s.new_printer_port](std::string value) {
                                port.set(std::move(value));
                            })))
        .add(form_group(
            "Color Capability",
            el("select")
                .cls("custom-select")
                .with_value(s.new_printer_color.get() == ColorMode::Color ? "color" : "monochrome")
                .on_change([color = s.new_printer_color](const std::string& value) {
                    on_new_printer_color_change(color, value);
                })
                .add(el("option").attr("value", "color").text("Color Printer"))
                .add(el("option").attr("value", "monochrome").text("Monochrome (B&W) Printer"))));

    // The confirm handler copies the whole PageContext, so it does not refer to the page object of
    // the render that built it.
    return modal_dialog("Add New AppSocket Printer", std::move(body), std::move(close),
                        "Add Printer", [page] { on_add_printer_submit(page); });
}

}  // namespace tavlo::ui

#include "ui/add_printer_dialog.hpp"

#include <string>
#include <utility>

#include "admin/add_printer.hpp"

namespace tavlo::ui {

using desktop::el;
using desktop::Element;
using desktop::EventType;

std::uint16_t parse_printer_port(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return kDefaultAppSocketPort;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return kDefaultAppSocketPort;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {  // checked per digit, so a long text cannot wrap around
            return kDefaultAppSocketPort;
        }
    }
    return static_cast<std::uint16_t>(value);
}

namespace {

void on_add_printer_close(const Signal<bool>& show_add_printer) {
    // The typed values and the error line stay for the next opening.
    show_add_printer.set(false);
}

void on_new_printer_color_change(const Signal<ColorMode>& color, const std::string& value) {
    color.set(value == "color" ? ColorMode::Color : ColorMode::Monochrome);
}

void on_add_printer_submit(const PageContext& page) {
    const PageState& s = page.state;
    std::string name = s.new_printer_name.peek();
    std::string host = s.new_printer_host.peek();
    const std::uint16_t port = parse_printer_port(s.new_printer_port.peek());
    const ColorMode color = s.new_printer_color.peek();
    AddPrinterCells cells{s.show_add_printer, s.new_printer_name, s.new_printer_host,
                          s.new_printer_port, s.printer_list,     s.add_printer_error};
    // No busy state: every click starts its own add, and each writes its own outcome.
    page.tasks.spawn("add_appsocket_printer",
                     add_appsocket_printer(std::move(name), std::move(host), port, color, page.app,
                                           std::move(cells), page.app->origins.cups));
}

Element text_input(std::string placeholder, const Signal<std::string>& cell) {
    return el("input")
        .cls("form-input")
        .attr("type", "text")
        .attr("placeholder", std::move(placeholder))
        .with_value(cell.get())
        .on_input([cell](std::string value) { cell.set(std::move(value)); });
}

Element form_group(std::string label, Element control) {
    return el("div")
        .cls("form-group")
        .add(el("label").cls("form-label").text(std::move(label)))
        .add(std::move(control));
}

}  // namespace

Element add_printer_dialog(const PageContext& page) {
    const PageState& s = page.state;
    auto close = [show = s.show_add_printer] { on_add_printer_close(show); };

    Element body = el("div").cls("modal-body");
    if (const std::string& error = s.add_printer_error.get(); !error.empty()) {
        body.add(el("div")
                     .style("color: var(--destructive); font-size: 0.8rem; font-weight: 500;")
                     .text(error));
    }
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
                .on_change([color = s.new_printer_color](std::string value) {
                    on_new_printer_color_change(color, value);
                })
                .add(el("option").attr("value", "color").text("Color Printer"))
                .add(el("option").attr("value", "monochrome").text("Monochrome (B&W) Printer"))));

    return el("div")
        .cls("modal-backdrop")
        .on_click(close)
        .add(el("div")
                 .cls("modal-content")
                 // A click anywhere inside the panel must not reach the backdrop and close it.
                 .stop_propagation(EventType::Click)
                 .add(el("div")
                          .cls("modal-header")
                          .add(el("h3").text("Add New AppSocket Printer"))
                          .add(el("button").cls("modal-close-btn").on_click(close).text("×")))
                 .add(std::move(body))
                 .add(el("div")
                          .cls("modal-footer")
                          .add(el("button").cls("btn-reprint").on_click(close).text("Cancel"))
                          .add(el("button")
                                   .cls("btn btn-primary")
                                   .on_click([page] { on_add_printer_submit(page); })
                                   .text("Add Printer"))));
}

}  // namespace tavlo::ui

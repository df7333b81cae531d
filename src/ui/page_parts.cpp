/*
 * Builds the shared view blocks as element trees: a header pairing a title with its controls, a
 * page section holding that header and a body, a labelled form control, and a modal dialog. Each
 * function takes its strings and child elements by value and moves them into the tree it returns.
 */
#include "ui/page_parts.hpp"

#include <utility>

namespace tavlo::ui {

using view::el;
using view::Element;
using view::EventType;

Element section_header(std::string title, Element controls) {
    return el("div")
        .cls("section-header")
        .add(el("h2").text(std::move(title)))
        .add(std::move(controls));
}

// The header comes first and `body` after it, both inside one "section-jobs" section under a
// "page-view active" wrapper.
Element page_section(std::string title, Element controls, Element body) {
    return el("div")
        .cls("page-view active")
        .add(el("section")
                 .cls("section-jobs")
                 .add(section_header(std::move(title), std::move(controls)))
                 .add(std::move(body)));
}

Element form_group(std::string label, Element control) {
    return el("div")
        .cls("form-group")
        .add(el("label").cls("form-label").text(std::move(label)))
        .add(std::move(control));
}

Element modal_dialog(std::string title, Element body, const std::function<void()>& close,
                     std::string action, std::function<void()> act) {
    // `close` is taken by reference and copied into three click handlers: the backdrop, the close
    // button and Cancel. `act` is moved into the action button alone, so only that button runs it.
    return el("div")
        .cls("modal-backdrop")
        .on_click(close)
        .add(el("div")
                 .cls("modal-content")
                 // A click anywhere inside the panel must not reach the backdrop and close it.
                 .stop_propagation(EventType::Click)
                 .add(el("div")
                          .cls("modal-header")
                          .add(el("h3").text(std::move(title)))
                          .add(el("button").cls("modal-close-btn").on_click(close).text("×")))
                 .add(std::move(body))
                 .add(el("div")
                          .cls("modal-footer")
                          .add(el("button").cls("btn-reprint").on_click(close).text("Cancel"))
                          .add(el("button")
                                   .cls("btn btn-primary")
                                   .on_click(std::move(act))
                                   .text(std::move(action)))));
}

}  // namespace tavlo::ui

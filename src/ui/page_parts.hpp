#pragma once
// The blocks the pages and dialogs are built from: a page's one section under its header, a
// labelled form control, and the modal shell around a dialog's body.

#include <functional>
#include <string>

#include "view/element.hpp"

namespace tavlo::ui {

// The header of a page's section: the title, and beside it what acts on the page.
view::Element section_header(std::string title, view::Element controls);

// A page: its one section, the header above `body`.
view::Element page_section(std::string title, view::Element controls, view::Element body);

// A form group: the label above the control.
view::Element form_group(std::string label, view::Element control);

// A modal dialog: the backdrop, the panel with the title and a close button, `body` (the
// "modal-body" element), and the footer with Cancel and the `action` button. The backdrop, the
// close button and Cancel call `close`; a click inside the panel reaches no further.
view::Element modal_dialog(std::string title, view::Element body,
                           const std::function<void()>& close, std::string action,
                           std::function<void()> act);

}  // namespace tavlo::ui

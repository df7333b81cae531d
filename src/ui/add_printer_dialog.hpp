#pragma once
// The add-printer dialog: a form that creates an AppSocket printer in CUPS. Its values live in
// page state; "Add Printer" hands them to the add task, which closes and clears the form or
// writes its error line.

#include <cstdint>
#include <string_view>

#include "ui/page_state.hpp"
#include "view/element.hpp"

namespace tavlo::ui {

// The port the form submits when its text is no port number.
inline constexpr std::uint16_t kDefaultAppSocketPort = 9100;

// The port text as an unsigned 16-bit decimal: an optional single leading "+", then one or more
// ASCII digits and nothing else, at most 65535. Anything else (empty, a sign alone, "-", a blank,
// any other character, a larger value) gives 9100.
std::uint16_t parse_printer_port(std::string_view text);

// The dialog, whatever `show_add_printer` holds: the root component draws it only while that is
// true.
view::Element add_printer_dialog(const PageContext& page);

}  // namespace tavlo::ui

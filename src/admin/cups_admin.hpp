#pragma once

// What the CUPS administration requests (CUPS-Get-Printers, Get-Printer-Attributes,
// CUPS-Add-Modify-Printer) share besides their address (ipp/cups_address.hpp): the judging of an
// add/modify answer, the status names, and reading a printer group: attributes as text and the
// colour mode it states.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/print_attributes.hpp"
#include "ipp/ipp_message.hpp"

namespace tavlo {

// CUPS-Add-Modify-Printer succeeded: successful-ok, ...-ignored-or-substituted-attributes or
// ...-conflicting-attributes (0x0000 to 0x0002). Any other code, 0x0003 and up included, fails.
bool add_modify_succeeded(std::uint16_t status_code);

// The UpperCamelCase status name ("ClientErrorNotAuthorized"); "UnknownStatusCode" for a code
// outside 0x0400..0x0412 and 0x0500..0x0509 (successful codes included).
std::string_view cups_status_name(std::uint16_t status_code);

// The text form of the attribute `name` of `group` (the first one, when the group repeats the
// name), or `fallback` when the group has none. A no-value reads as the empty text.
std::string attribute_text(const ipp::Group& group, std::string_view name,
                           std::string_view fallback);

// The colour mode `group` states. print-color-mode-default decides when the group has it:
// Monochrome when its text names "mono" or "gray" in any letter case, else Color. Without it a
// boolean color-supported does: false gives Monochrome, true Color. Nothing when the group has
// neither (a color-supported of another kind says nothing). The printer listing and the
// properties query both read a printer's colour mode through this, so the registry of a client
// start and the Settings page agree.
std::optional<ColorMode> stated_color_mode(const ipp::Group& group);

}  // namespace tavlo

/*
 * Supplies the built-in printer defaults, taken from the header's constants, and the one-line text
 * form of a properties record that is written into logs.
 */
#include "core/records.hpp"

#include "base/text.hpp"

namespace tavlo {

PrinterProperties default_printer_properties() {
    return PrinterProperties{
        .media = std::string(kDefaultMedia),
        .media_source = std::string(kDefaultMediaSource),
        .orientation = std::string(kDefaultOrientation),
        .print_quality = std::string(kDefaultPrintQuality),
        .sides = std::string(kDefaultSides),
    };
}

std::string fmt_printer_properties(const PrinterProperties& properties) {
    std::string out = "PrinterProperties { ";
    // The table fixes the field order of the output and lets one loop handle all five fields; the
    // pointers borrow from `properties`, which outlives the loop.
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"media", &properties.media},
        {"media_source", &properties.media_source},
        {"orientation", &properties.orientation},
        {"print_quality", &properties.print_quality},
        {"sides", &properties.sides},
    };
    // `first` suppresses the separator before the first field, so the text starts `{ media: ` with
    // no leading comma.
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += name;
        out += ": ";
        // NUL in the braced form, like every other control character of this text.
        append_quoted(out, *value, Escape::DebugBracedNul);
    }
    out += " }";
    return out;
}

}  // namespace tavlo

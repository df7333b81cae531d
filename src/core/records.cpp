#include "core/records.hpp"

#include <fmt/format.h>

namespace tavlo {

namespace {

// Appends `value` in double quotes with the escapes that keep the debug text on one line.
void append_quoted(std::string& out, std::string_view value) {
    out += '"';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
            continue;
        }
        // NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR break lines in some log viewers.
        if (c == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x85) {
            out += "\\u{85}";
            ++i;
            continue;
        }
        if (c == 0xe2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80) {
            const auto third = static_cast<unsigned char>(value[i + 2]);
            if (third == 0xa8 || third == 0xa9) {
                out += third == 0xa8 ? "\\u{2028}" : "\\u{2029}";
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    out += '"';
}

}  // namespace

PrinterProperties default_printer_properties() {
    return PrinterProperties{
        .media = std::string(kDefaultMedia),
        .media_source = std::string(kDefaultMediaSource),
        .orientation = std::string(kDefaultOrientation),
        .print_quality = std::string(kDefaultPrintQuality),
        .sides = std::string(kDefaultSides),
    };
}

PrinterProperties clone_printer_properties(const PrinterProperties& properties) {
    return PrinterProperties{
        .media = properties.media,
        .media_source = properties.media_source,
        .orientation = properties.orientation,
        .print_quality = properties.print_quality,
        .sides = properties.sides,
    };
}

std::string fmt_printer_properties(const PrinterProperties& properties) {
    std::string out = "PrinterProperties { ";
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"media", &properties.media},
        {"media_source", &properties.media_source},
        {"orientation", &properties.orientation},
        {"print_quality", &properties.print_quality},
        {"sides", &properties.sides},
    };
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += name;
        out += ": ";
        append_quoted(out, *value);
    }
    out += " }";
    return out;
}

PrinterInfo PrinterInfo::clone() const {
    PrinterInfo copy{
        .uri = uri,
        .name = name,
        .properties = std::nullopt,
        .color_mode = color_mode,
        .paused = paused,
    };
    if (properties) {
        copy.properties = clone_printer_properties(*properties);
    }
    return copy;
}

}  // namespace tavlo

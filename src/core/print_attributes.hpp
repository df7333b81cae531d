#pragma once

// A file's print settings as the queue sends them, and colour modes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tavlo {

// The colour mode of a file and of a printer. JSON: "Color" or "Monochrome" (exact case), or an
// object with that one key and a null value.
enum class ColorMode { Color, Monochrome };

// The print settings of one file as a queue message carries them. Field order is the element order
// of the array form (10 to 12 values). The readers check the JSON shape only, never the content.
struct PrintAttributes {
    std::string file_id;                        // `fileId`
    std::string orientation;                    // `orientation`
    ColorMode color = ColorMode::Color;         // `color`
    std::string copies;                         // `copies`: a JSON string, a number is refused
    std::string paper_format;                   // `paperFormat`
    std::string page_ranges;                    // `pageRanges`: may be empty
    std::string number_up;                      // `numberUp`
    std::string sides;                          // `sides`
    std::string document_format;                // `documentFormat`
    std::string print_scaling;                  // `printScaling`
    std::optional<std::string> target_printer;  // `targetPrinter`
    std::optional<std::string> order;           // `order`, also given as `orderId`

    bool operator==(const PrintAttributes&) const = default;
};

json::Result<ColorMode> read_color_mode(json::Reader& reader);
json::Result<ColorMode> read_color_mode_value(const json::Value& value);

// From JSON text: exactly one value (a record in either form, or an array of records), followed
// by nothing but whitespace. A key repeated in the text is refused.
json::Result<PrintAttributes> read_print_attributes(std::string_view text);
json::Result<std::vector<PrintAttributes>> read_print_attributes_list(std::string_view text);

// From a parsed value: an object in the object form, an array in the array form. The value holds
// one member per key, so only `order` together with `orderId` counts as a key given twice.
json::Result<PrintAttributes> read_print_attributes_value(const json::Value& value);
json::Result<std::vector<PrintAttributes>> read_print_attributes_list_value(
    const json::Value& value);

}  // namespace tavlo

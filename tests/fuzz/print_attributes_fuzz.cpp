// The print-settings readers (one record, a list, the colour mode), whose text and value paths
// must read alike.

#include <string>

#include "core/print_attributes.hpp"
#include "fuzz/fuzz_support.hpp"
#include "json/json.hpp"

using namespace tavlo;

namespace {

// A mode counts as read from text only if finish also succeeds afterwards, so trailing text turns
// the result into finish's error, as on the value path.
json::Result<ColorMode> color_from_text(std::string_view text) {
    json::Reader reader(text);
    auto mode = read_color_mode(reader);
    if (mode) {
        if (auto end = reader.finish(); !end) {
            return std::unexpected(end.error());
        }
    }
    return mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const auto value = json::parse(text);
    // Each reader pair is checked in both directions on the same text and on its parsed value.
    fuzz::paths_agree(text, value, read_print_attributes, read_print_attributes_value,
                      "one record");
    fuzz::paths_agree(text, value, read_print_attributes_list, read_print_attributes_list_value,
                      "a list");
    fuzz::paths_agree(text, value, color_from_text, read_color_mode_value, "a colour mode");
    return 0;
}

// The configuration reader: it accepts only JSON, and its error texts never show a value of the
// file (tokens and passwords live there), whatever the fault.

#include <string>

#include "core/config.hpp"
#include "fuzz/fuzz_support.hpp"
#include "json/json.hpp"

using namespace tavlo;

namespace {

// The bytes of every error sentence the reader can build from its own words, keys and
// positions. A value shown in an error needs some other byte: the quotes of a described string,
// or whatever the input put into its values.
bool own_words_only(std::string_view error) {
    for (const char c : error) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view(" `,.:()\\-{}[]_").find(c) != std::string_view::npos;
        if (!word) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const auto config = parse_config(text);
    if (config) {
        fuzz::expect(json::parse(text).has_value(), "a configuration that is not JSON was read");
        return 0;
    }
    const std::string& error = config.error();
    fuzz::expect(own_words_only(error), "an error text shows a value: " + error);
    fuzz::expect(error.find("integer `") == std::string::npos &&
                     error.find("floating point `") == std::string::npos,
                 "an error text shows a number: " + error);
    return 0;
}

// Text decoding by charset: whatever the bytes and the label, the result is well-formed UTF-8,
// and UTF-8 that is already well-formed passes unchanged.

#include <array>
#include <string>

#include "base/text.hpp"
#include "fuzz/fuzz_support.hpp"
#include "http/text_decoding.hpp"

using namespace tavlo;

namespace {

// Labels a peer plausibly sends, the stateful and multi-byte ones among them; an input can also
// bring a label of its own.
constexpr std::array<std::string_view, 20> labels{
    "",           "utf-8",   "UTF8",         "unicode-1-1-utf-8",
    "ISO-8859-1", "latin1",  "windows-1252", "ISO-8859-15",
    "KOI8-R",     "UTF-16",  "UTF-16LE",     "UTF-16BE",
    "UTF-32",     "UTF-7",   "ISO-2022-JP",  "SHIFT_JIS",
    "EUC-JP",     "GB18030", "BIG5",         "CP1251",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto picked = fuzz::pick_of(data, size);
    if (!picked) {
        return 0;
    }
    const unsigned char choice = picked->pick;
    std::string_view input = picked->rest;
    std::string_view label;
    if (choice < labels.size()) {
        label = labels[choice];
    } else {
        // The label is the next bytes: a Content-Type value to take the charset parameter from.
        const std::size_t length = std::min<std::size_t>(choice - labels.size(), input.size());
        const std::string charset = charset_of_content_type(input.substr(0, length));
        input.remove_prefix(length);
        const std::string decoded = decode_to_utf8(input, charset);
        fuzz::expect(is_well_formed_utf8(decoded), "decoding by a given label left bad UTF-8");
        return 0;
    }

    const std::string decoded = decode_to_utf8(input, label);
    fuzz::expect(is_well_formed_utf8(decoded), "decoding left bad UTF-8");

    const std::string clean = sanitize_utf8(input);
    fuzz::expect(is_well_formed_utf8(clean), "sanitize_utf8 left bad UTF-8");
    fuzz::expect(!is_well_formed_utf8(input) || clean == input,
                 "sanitize_utf8 changed well-formed UTF-8");
    fuzz::expect(sanitize_utf8(clean) == clean, "sanitize_utf8 is not idempotent");
    return 0;
}

// The queue message body in its three forms. The first byte picks the form, the rest is:
//   0: JSON text, read as the body value it holds (array, object, or anything else);
//   1: the text of a JSON string body;
//   2: text that the body carries as base64 in a JSON string.
// A structure body reads the same as a string body holding its JSON text, and a base64 body the
// same as a string body holding the decoded text.

#include <string>

#include "base/text.hpp"
#include "core/print_attributes.hpp"
#include "fuzz/fuzz_support.hpp"
#include "json/json.hpp"
#include "queue/base64.hpp"
#include "queue/message_body.hpp"
#include "support/base64_text.hpp"

using namespace tavlo;

namespace {

using Files = std::expected<std::vector<PrintAttributes>, std::string>;

bool same_files(const Files& a, const Files& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

void structure(std::string_view text) {
    const auto value = json::parse(text);
    if (!value) {
        return;
    }
    const Files files = parse_message_body(*value);
    if (!value->is_array() && !value->is_object()) {
        fuzz::expect(value->is_string() || files.error() == "Invalid body format in message",
                     "a scalar body got another failure");
        return;
    }
    const std::string compact = json::to_text(*value);
    fuzz::expect(files || files.error() == "Could not parse body JSON structure: " + compact,
                 "a structure body failed with another text");
    fuzz::expect(same_files(files, parse_message_body(json::Value(compact))),
                 "a structure body reads otherwise than its text in a string");
}

void string_body(std::string_view text) {
    const Files files = parse_message_body(json::Value(std::string(text)));
    fuzz::expect(files || files.error() == "Could not parse body string: " + std::string(text),
                 "a string body failed with another text");
}

void base64_body(std::string_view text) {
    const std::string encoded = test::base64(text);
    const Files files = parse_message_body(json::Value(encoded));
    const Files plain = parse_message_body(json::Value(std::string(text)));
    if (plain && !decode_base64(text)) {
        // Read from its text: the same files must come out of its base64.
        fuzz::expect(same_files(files, plain), "a base64 body reads otherwise than its text");
    }
    if (!files) {
        fuzz::expect(files.error() == "Could not parse body string: " + encoded,
                     "a base64 body failed with another text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::pick_of(data, size);
    if (!input) {
        return 0;
    }
    const std::string_view text = input->rest;
    // A body string comes out of the JSON reader, so it is always well-formed UTF-8.
    switch (input->pick) {
        case '0':
            structure(text);
            break;
        case '1':
            if (is_well_formed_utf8(text)) {
                string_body(text);
            }
            break;
        case '2':
            if (is_well_formed_utf8(text)) {
                base64_body(text);
            }
            break;
        default:
            break;
    }
    return 0;
}

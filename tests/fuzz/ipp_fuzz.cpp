// The IPP decoder on any bytes, and the round trip: a message it reads that the encoder can
// write reads back as the same message. libcups rewrites what it takes for codes, charset and
// natural-language values and the language of text and name values with a language: lower
// case with "-" for "_", cut to 31 bytes, and the language "C" becomes "en". The encoder leaves
// empty groups out. The comparison expects exactly that.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "fuzz/fuzz_support.hpp"
#include "ipp/ipp_codec.hpp"

using namespace tavlo;
using namespace tavlo::ipp;

namespace {

constexpr std::size_t kCodeBytes = 31;  // libcups' buffer for a code, less its NUL

std::string as_written(std::string_view code, bool language) {
    if (language && ascii_iequals(code, "c")) {
        return "en";
    }
    std::string out;
    for (const char c : code.substr(0, kCodeBytes)) {
        out += c == '_' ? '-' : ascii_lower(c);
    }
    return out;
}

std::vector<Attribute> as_written(const std::vector<Attribute>& attributes);

Value as_written(const Value& value) {
    switch (value.tag()) {
        case ValueTag::Charset:
            return Value::charset(as_written(*value.as_string(), false));
        case ValueTag::NaturalLanguage:
            return Value::natural_language(as_written(*value.as_string(), true));
        case ValueTag::TextWithLanguage:
            return Value::text_with_language(as_written(*value.language(), true),
                                             *value.as_string());
        case ValueTag::NameWithLanguage:
            return Value::name_with_language(as_written(*value.language(), true),
                                             *value.as_string());
        case ValueTag::Collection:
            return Value::collection(as_written(value.as_collection()->members));
        default:
            return value;
    }
}

std::vector<Attribute> as_written(const std::vector<Attribute>& attributes) {
    std::vector<Attribute> out;
    for (const Attribute& attribute : attributes) {
        Attribute& copy = out.emplace_back(Attribute{attribute.name, {}});
        for (const Value& value : attribute.values) {
            copy.values.push_back(as_written(value));
        }
    }
    return out;
}

std::vector<Group> as_written(const std::vector<Group>& groups) {
    std::vector<Group> out;
    for (const Group& group : groups) {
        if (!group.attributes.empty()) {
            out.push_back(Group{group.tag, as_written(group.attributes)});
        }
    }
    return out;
}

// Names the first attribute that differs, so a finding says where it is.
void same_groups(const std::vector<Group>& expected, const std::vector<Group>& got) {
    if (expected == got) {
        return;
    }
    if (expected.size() != got.size()) {
        fuzz::fail(fmt::format("{} groups read back as {}", expected.size(), got.size()));
    }
    for (std::size_t g = 0; g < expected.size(); ++g) {
        const auto& want = expected[g].attributes;
        const auto& have = got[g].attributes;
        if (expected[g].tag != got[g].tag || want.size() != have.size()) {
            fuzz::fail(fmt::format("group {} reads back with another tag or size", g));
        }
        for (std::size_t a = 0; a < want.size(); ++a) {
            if (!(want[a] == have[a])) {
                fuzz::fail(fmt::format("attribute {} '{}' reads back as '{}' = '{}'", want[a].name,
                                       want[a].text_form(), have[a].name, have[a].text_form()));
            }
        }
    }
    fuzz::fail("groups read back otherwise");
}

template <class Message, class Decode>
void round_trip(const Message& message, Decode decode_again) {
    const auto bytes = encode(message);
    if (!bytes) {
        return;  // a value that cannot go on the wire
    }
    const auto again = decode_again(*bytes);
    fuzz::expect(again.has_value(),
                 "an encoded message does not decode: " + (again ? std::string() : again.error()));
    fuzz::expect(again->version == message.version && again->request_id == message.request_id,
                 "the header reads back otherwise");
    same_groups(as_written(message.groups), again->groups);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::text_of(data, size);
    if (const auto response = decode(bytes)) {
        for (const Group& group : response->groups) {
            for (const Attribute& attribute : group.attributes) {
                (void)attribute.text_form();
            }
        }
        round_trip(*response, [&](std::string_view b) {
            auto again = decode(b);
            if (again) {
                fuzz::expect(again->status_code == response->status_code,
                             "the status reads back otherwise");
            }
            return again;
        });
    }
    if (const auto request = decode_request(bytes)) {
        round_trip(*request, [&](std::string_view b) {
            auto again = decode_request(b);
            if (again) {
                fuzz::expect(
                    again->operation == request->operation && again->document == request->document,
                    "the operation or document reads back otherwise");
            }
            return again;
        });
    }
    return 0;
}

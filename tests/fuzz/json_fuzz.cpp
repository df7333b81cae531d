// The JSON reader against nlohmann's parser: the same texts accepted, the same values read.
// Where the two differ on purpose (a byte-order mark, which nlohmann skips and we refuse, and
// nesting deeper than our limit), and where nlohmann stops early (it takes a NUL byte for the end
// of the input), the text is only checked on our side.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "json/json.hpp"

using namespace tavlo;

namespace {

std::size_t depth_of(const json::Value& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json::Value*, std::size_t>> todo{{&root, 0}};
    while (!todo.empty()) {
        const auto [value, above] = todo.back();
        todo.pop_back();
        if (!value->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, above + 1);
        for (const json::Value& member : *value) {
            todo.emplace_back(&member, above + 1);
        }
    }
    return deepest;
}

// What the record readers do with a value they skip must agree with reading it.
bool skips(std::string_view text) {
    json::Reader reader(text);
    return reader.skip_value() && reader.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const auto ours = json::parse(text);
    fuzz::expect(ours.has_value() == skips(text), "skip_value and parse disagree");

    if (text.starts_with("\xEF\xBB\xBF")) {
        fuzz::expect(!ours, "a byte-order mark was accepted");
        return 0;
    }
    if (text.find('\0') != std::string_view::npos) {
        fuzz::expect(!ours, "a NUL byte was accepted");
        return 0;
    }
    const json::Value theirs = json::Value::parse(text.begin(), text.end(), nullptr, false);
    if (!ours) {
        const bool too_deep =
            !theirs.is_discarded() && depth_of(theirs) > json::ReadOptions{}.max_depth;
        fuzz::expect(theirs.is_discarded() || too_deep,
                     "refused what nlohmann reads: " + ours.error());
        return 0;
    }
    fuzz::expect(!theirs.is_discarded(), "accepted what nlohmann refuses");
    fuzz::expect(fuzz::same_json(*ours, theirs), "read another value than nlohmann");

    // The text we write reads back to the same text ("-0" is written as "0", so not always to
    // the same kind of number).
    const std::string written = json::to_text(*ours);
    const auto again = json::parse(written);
    fuzz::expect(again && json::to_text(*again) == written, "to_text does not read back");
    return 0;
}

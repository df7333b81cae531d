/*
 * Tests the JSON used for DOM patches: `append_json_string` escaping and repair of UTF-8, and
 * `encode_patch` turning a header and mutations into an object. The object's keys are rev, seq,
 * reset and m, where m is a list of short arrays, one per mutation. Outputs are parsed back with
 * nlohmann::json to prove they are valid JSON.
 */
#include "platform/desktop/patch_json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavlo::desktop {
namespace {

// Returns the quoted JSON form of `s` on its own.
std::string as_json(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

TEST(PatchJson, StringsAreEscapedAndInvalidUtf8Replaced) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nbreak\t\x01", R"("line\u000abreak\u0009\u0001")"},
        {"₹12.00 — ✓ 🖨", "\"₹12.00 — ✓ 🖨\""},
        {"\xff", "\"\xEF\xBF\xBD\""},                                  // stray byte
        {"a\xC3", "\"a\xEF\xBF\xBD\""},                                // truncated sequence
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
        {std::string("nul\0in", 6), R"("nul\u0000in")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(as_json(c.in), c.out) << c.in;
        // What the page's JSON.parse gets back.
        const auto parsed = nlohmann::json::parse(as_json(c.in));
        EXPECT_TRUE(parsed.is_string());
    }
}

// Markup in text and attribute values is carried as JSON string data. The parsed values equal the
// input unchanged.
TEST(PatchJson, MarkupInTextStaysTextInThePatch) {
    Mutation text;
    text.kind = MutationKind::CreateText;
    text.node = 7;
    text.value = "<img src=x onerror=alert(1)>";
    Mutation attr;
    attr.kind = MutationKind::SetAttribute;
    attr.node = 7;
    attr.name = "title";
    attr.value = "\"><script>alert(1)</script>";
    const Mutation ms[] = {text, attr};
    const auto doc = nlohmann::json::parse(encode_patch(PatchHeader{3, 2, false}, ms));
    EXPECT_EQ(doc["m"][0], nlohmann::json::parse(R"(["t",7,"<img src=x onerror=alert(1)>"])"));
    // Index 3 of a set-attribute entry is its value, after the code, node and name.
    EXPECT_EQ(doc["m"][1][3], "\"><script>alert(1)</script>");
}

// Covers one mutation of each kind and its one-letter code. An element lists node, name, an svg
// flag of 1, and its attributes flattened as name, value pairs.
TEST(PatchJson, EveryMutationHasItsShortForm) {
    // Fields a kind does not use stay default. The Insert's unset `before` is encoded as 0.
    std::vector<Mutation> ms(9);
    ms[0].kind = MutationKind::CreateElement;
    ms[0].node = 2;
    ms[0].name = "svg";
    ms[0].svg = true;
    ms[0].attrs = {{"class", "a"}, {"data-h-click", "2"}};
    ms[1].kind = MutationKind::CreateText;
    ms[1].node = 3;
    ms[1].value = "t";
    ms[2].kind = MutationKind::Insert;
    ms[2].parent = 2;
    ms[2].node = 3;
    ms[3].kind = MutationKind::Move;
    ms[3].parent = 1;
    ms[3].node = 4;
    ms[3].before = 5;
    ms[4].kind = MutationKind::Remove;
    ms[4].node = 6;
    ms[5].kind = MutationKind::SetAttribute;
    ms[5].node = 2;
    ms[5].name = "n";
    ms[5].value = "v";
    ms[6].kind = MutationKind::RemoveAttribute;
    ms[6].node = 2;
    ms[6].name = "n";
    ms[7].kind = MutationKind::SetText;
    ms[7].node = 3;
    ms[7].value = "u";
    ms[8].kind = MutationKind::SetValue;
    ms[8].node = 2;
    ms[8].value = "w";
    const auto doc = nlohmann::json::parse(encode_patch(PatchHeader{9, 4, true}, ms));
    // The whole document is compared, so a key added or left out also fails.
    EXPECT_EQ(doc, nlohmann::json::parse(R"({"rev":9,"seq":4,"reset":true,"m":[
        ["e",2,"svg",1,["class","a","data-h-click","2"]],
        ["t",3,"t"],
        ["i",2,3,0],
        ["m",1,4,5],
        ["r",6],
        ["a",2,"n","v"],
        ["x",2,"n"],
        ["s",3,"u"],
        ["v",2,"w"]]})"));
}

}  // namespace
}  // namespace tavlo::desktop

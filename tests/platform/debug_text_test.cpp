#include "platform/debug_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavlo {
namespace {

TEST(DebugQuoted, KeepsTheTextOnOneLineAndEverythingElseAsItIs) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"", R"("")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"a\tb\r\nc", R"("a\tb\r\nc")"},
        {std::string("nul\0!", 5), R"("nul\0!")"},
        {"\x01\x1b[31m\x1f\x7f", R"("\u{1}\u{1b}[31m\u{1f}\u{7f}")"},
        // The C1 controls, first and last; NO-BREAK SPACE right after them is kept.
        {"\xc2\x80\xc2\x85\xc2\x9f\xc2\xa0", "\"\\u{80}\\u{85}\\u{9f}\xc2\xa0\""},
        {"a\u2028b\u2029c", R"("a\u{2028}b\u{2029}c")"},
        // Ordinary UTF-8 (EN DASH shares the lead bytes of the separators) and cut-off or stray
        // bytes pass through untouched.
        {"A4 \u00e9\u2013 it's", "\"A4 \u00e9\u2013 it's\""},
        {"x\xe2\x80", "\"x\xe2\x80\""},
        {"x\xc2", "\"x\xc2\""},
        {"\x85\xa8", "\"\x85\xa8\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debug_quoted(c.text), c.shown) << testing::PrintToString(c.text);
    }
}

TEST(DebugQuoted, WritesNulInTheFormAsked) {
    const std::string text("a\0b", 3);
    EXPECT_EQ(debug_quoted(text, NulEscape::Short), R"("a\0b")");
    EXPECT_EQ(debug_quoted(text, NulEscape::Braced), R"("a\u{0}b")");
}

TEST(DebugQuoted, AppendsAfterWhatIsThere) {
    std::string out = "String(";
    append_debug_quoted(out, "x\ny");
    EXPECT_EQ(out, R"(String("x\ny")");
}

}  // namespace
}  // namespace tavlo

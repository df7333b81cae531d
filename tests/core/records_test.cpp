/*
 * Tests the one-line debug text of printer properties: the field names and order for the defaults,
 * and how the `media` value is quoted and escaped. Each escaping case swaps only `media` into the
 * defaults and checks it alone.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavlo {
namespace {

// The expected line shows each field quoted in a fixed order, all on one line.
TEST(PrinterPropertiesDebugText, NamesTheFiveFieldsInOrderOnOneLine) {
    EXPECT_EQ(fmt_printer_properties(default_printer_properties()),
              "PrinterProperties { media: \"iso_a4_210x297mm\", media_source: \"auto\", "
              "orientation: \"portrait\", print_quality: \"normal\", sides: \"one-sided\" }");
}

TEST(PrinterPropertiesDebugText, EscapesQuotesBackslashesAndLineBreaks) {
    struct Case {
        std::string media;
        std::string shown;
    };
    const Case cases[] = {
        {"", R"("")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\\b")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("a\0b", 3), R"("a\u{0}b")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"a\u2028b\u2029c\xc2\x85"
         "d",
         R"("a\u{2028}b\u{2029}c\u{85}d")"},
        // Ordinary UTF-8 and a cut-off sequence pass through untouched.
        {"A4 \u00e9\u2013", "\"A4 \u00e9\u2013\""},
        {"x\xe2\x80", "\"x\xe2\x80\""},
    };
    for (const auto& c : cases) {
        PrinterProperties properties = default_printer_properties();
        properties.media = c.media;
        const std::string text = fmt_printer_properties(properties);
        // Since `media` is the first field, cutting at ", media_source" leaves just the prefix
        // plus its escaped value.
        EXPECT_EQ(text.substr(0, text.find(", media_source")),
                  "PrinterProperties { media: " + c.shown)
            << "media " << testing::PrintToString(c.media);
        // No raw CR or LF may appear, whatever `media` holds.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavlo

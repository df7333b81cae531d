#include "core/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavlo {
namespace {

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
        EXPECT_EQ(text.substr(0, text.find(", media_source")),
                  "PrinterProperties { media: " + c.shown)
            << "media " << testing::PrintToString(c.media);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
}

TEST(PrinterRecordCopies, AreIndependentOfTheirSource) {
    PrinterInfo source{
        .uri = "ipp://localhost:631/printers/office",
        .name = "office",
        .properties = default_printer_properties(),
        .color_mode = ColorMode::Monochrome,
        .paused = true,
    };
    PrinterInfo copy = source.clone();
    EXPECT_EQ(copy, source);

    source.properties->media = "na_letter_8.5x11in";
    source.name = "renamed";
    EXPECT_EQ(copy.properties->media, "iso_a4_210x297mm");
    EXPECT_EQ(copy.name, "office");

    copy.properties->sides = "two-sided-long-edge";
    EXPECT_EQ(source.properties->sides, "one-sided");

    PrinterProperties properties = clone_printer_properties(*copy.properties);
    copy.properties->orientation = "landscape";
    EXPECT_EQ(properties.orientation, "portrait");
    EXPECT_EQ(properties.sides, "two-sided-long-edge");
}

TEST(PrinterRecordCopies, KeepAbsentFieldsAbsent) {
    PrinterInfo printer;
    printer.uri = "ipp://h/printers/p";
    printer.name = "p";
    EXPECT_FALSE(printer.clone().properties.has_value());

    JobRecord record;
    record.file_id = "f1";
    record.attributes.file_id = "f1";
    record.status = "Queued";
    record.updated_at = "17";
    const JobRecord copy = record.clone();
    EXPECT_FALSE(copy.order_id.has_value());
    EXPECT_FALSE(copy.attributes.target_printer.has_value());
    EXPECT_EQ(copy.file_id, "f1");
    EXPECT_EQ(copy.status, "Queued");
    EXPECT_EQ(copy.updated_at, "17");
}

}  // namespace
}  // namespace tavlo

/*
 * Tests text helpers: ASCII-only lower-casing and case-insensitive compare, trimming with chosen
 * byte sets, blanks or Unicode white space, and the escaping styles. Those styles are PageJson,
 * ErrorText, Debug, DebugBracedNul and LogLine, reached through escaped, quoted and append_quoted.
 * It also checks UTF-8 well-formedness and masking of a secret inside text.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace tavlo {
namespace {

TEST(AsciiLower, LowerCasesAsciiLettersOnly) {
    // Only A to Z change. The characters just outside the letter ranges stay as they are.
    EXPECT_EQ(ascii_lower("Media-JAM @[`{ 09"), "media-jam @[`{ 09");
    // Letters outside ASCII, the Kelvin sign and the dotted capital I among them, stay as they are.
    EXPECT_EQ(ascii_lower("\xC3\x89t\xC3\xA9 \xE2\x84\xAA \xC4\xB0"),
              "\xC3\x89t\xC3\xA9 \xE2\x84\xAA \xC4\xB0");
    // The string is built with an explicit length, so the check also shows an embedded NUL does
    // not cut the result.
    EXPECT_EQ(ascii_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
    // The char overload is constexpr, since static_assert can call it.
    static_assert(ascii_lower('Z') == 'z' && ascii_lower('@') == '@' && ascii_lower('[') == '[');
}

TEST(AsciiIequals, IgnoresTheCaseOfAsciiLettersOnly) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Type", "content-type", true},
        {"UTF-8", "utf-8", true},
        {"", "", true},
        {"charset", "charsets", false},
        {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Checked in both orders, so the compare must be symmetric; strings of different lengths
        // are never equal.
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(TrimAscii, RemovesTheGivenBytesAtEachEnd) {
    // The first set applies to the front and the second to the back. In the second call the front
    // set has no CR or LF, so the leading CR LF stays.
    EXPECT_EQ(trim_ascii(" \tName: v \r\n", " \t", " \t\r\n"), "Name: v");
    EXPECT_EQ(trim_ascii("\r\n x", " \t", " \t\r\n"), "\r\n x");
    EXPECT_EQ(trim_ascii(" \r\n ", " \t", " \t\r\n"), "");
    EXPECT_EQ(trim_ascii("", " ", " "), "");
}

TEST(TrimBlanks, RemovesSpacesAndTabsAtBothEndsOnly) {
    // Blanks between words are kept.
    EXPECT_EQ(trim_blanks(" \t text/plain ; x \t"), "text/plain ; x");
    EXPECT_EQ(trim_blanks(" \t "), "");
    // Line ends and other white space are no blanks.
    EXPECT_EQ(trim_blanks("\r\n a \n"), "\r\n a \n");
    // A leading multi-byte sequence counts as no blank, and only the trailing space goes.
    EXPECT_EQ(trim_blanks("\xC2\xA0"
                          "a "),
              "\xC2\xA0"
              "a");
}

TEST(TrimWhiteSpace, RemovesEveryUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::string all =
        "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
        "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
    EXPECT_EQ(trim_white_space(all + "1 - 2" + all), "1 - 2");
    EXPECT_EQ(trim_white_space(all), "");
    // Zero-width space and a malformed lead byte are not white space.
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                               "1"),
              "\xE2\x80\x8B"
              "1");
    // The leading space goes, and the lone byte after it stays.
    EXPECT_EQ(trim_white_space(" \xC2"), "\xC2");
}

// Appends a quoted PageJson rendering to an empty string, so the result is exactly what
// append_quoted writes.
std::string as_json(std::string_view s) {
    std::string out;
    append_quoted(out, s, Escape::PageJson);
    return out;
}

TEST(PageJson, StringsAreEscapedAndInvalidUtf8Replaced) {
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

struct Utf8Case {
    std::string name;
    std::string bytes;
    bool well_formed;
    // gtest prints only the case name, not the raw bytes, when a parameter is shown.
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class Utf8Check : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Check, RefusesIllFormedSequences) {
    EXPECT_EQ(is_well_formed_utf8(GetParam().bytes), GetParam().well_formed);
}

// The name lambda turns each case name into its test name, so names must stay unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Check,
    ::testing::Values(
        Utf8Case{"Empty", "", true}, Utf8Case{"Ascii", "{\"a\":1}", true},
        Utf8Case{"NulIsAscii", std::string("a\0b", 3), true},
        Utf8Case{"TwoByte", "caf\xc3\xa9", true}, Utf8Case{"ThreeByte", "\xe2\x82\xac", true},
        Utf8Case{"FourByte", "\xf0\x9f\x98\x80", true},
        Utf8Case{"Largest", "\xf4\x8f\xbf\xbf", true}, Utf8Case{"Latin1Byte", "caf\xe9", false},
        Utf8Case{"LoneContinuation", "\x80", false}, Utf8Case{"OverlongTwo", "\xc0\xaf", false},
        Utf8Case{"OverlongThree", "\xe0\x80\xaf", false},
        Utf8Case{"OverlongFour", "\xf0\x8f\xbf\xbf", false},
        Utf8Case{"Surrogate", "\xed\xa0\x80", false},
        Utf8Case{"AboveMax", "\xf4\x90\x80\x80", false}, Utf8Case{"F5", "\xf5\x80\x80\x80", false},
        Utf8Case{"CutOff", "\xe2\x82", false}, Utf8Case{"CutOffThenAscii", "\xe2\x82x", false},
        Utf8Case{"FF", "\xff", false}),
    [](const auto& info) { return info.param.name; });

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
        EXPECT_EQ(quoted(c.text, Escape::Debug), c.shown) << testing::PrintToString(c.text);
    }
}

// The two Debug styles differ only in how NUL is written.
TEST(DebugQuoted, WritesNulInTheFormAsked) {
    const std::string text("a\0b", 3);
    EXPECT_EQ(quoted(text, Escape::Debug), R"("a\0b")");
    EXPECT_EQ(quoted(text, Escape::DebugBracedNul), R"("a\u{0}b")");
}

// append_quoted adds after what is already in out and leaves the existing text in place.
TEST(DebugQuoted, AppendsAfterWhatIsThere) {
    std::string out = "String(";
    append_quoted(out, "x\ny", Escape::Debug);
    EXPECT_EQ(out, R"(String("x\ny")");
}

TEST(Escape, EachStyleWritesTheControlsItsReaderNeeds) {
    // Quote, backslash, tab, NUL, DEL, a C1 control, a stray byte, LINE SEPARATOR.
    const std::string text("\"\\\t\0\x7f\xc2\x85\xff\xe2\x80\xa8", 11);
    struct Case {
        Escape style;
        std::string shown;
    };
    const Case cases[] = {
        {Escape::PageJson, "\\\"\\\\\\u0009\\u0000\x7f\xc2\x85\xef\xbf\xbd\xe2\x80\xa8"},
        {Escape::ErrorText, "\\\"\\\\\\t\\u0000\\u007f\xc2\x85\xff\xe2\x80\xa8"},
        {Escape::Debug, R"(\"\\\t\0\u{7f}\u{85})"
                        "\xff"
                        R"(\u{2028})"},
        {Escape::DebugBracedNul, R"(\"\\\t\u{0}\u{7f}\u{85})"
                                 "\xff"
                                 R"(\u{2028})"},
        {Escape::LogLine, "\"\\\t\\x00\\x7f\xc2\x85\xff\xe2\x80\xa8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escaped(text, c.style), c.shown) << static_cast<int>(c.style);
        // quoted is the escaped text wrapped in double quotes, for every style.
        EXPECT_EQ(quoted(text, c.style), "\"" + c.shown + "\"") << static_cast<int>(c.style);
    }
    EXPECT_EQ(escaped("a\r\nb", Escape::LogLine), R"(a\r\nb)");
    EXPECT_EQ(escaped("a\r\nb", Escape::PageJson), R"(a\u000d\u000ab)");
}

// Every occurrence becomes three asterisks, whatever the secret's length: "toktok" gives two
// masks. Text that is already masked is not scanned again, so "*" inside the mask is not replaced
// a second time. An empty secret leaves the text unchanged.
TEST(MaskSecret, ReplacesEveryOccurrenceAndNothingElse) {
    struct Case {
        std::string text, secret, masked;
    };
    const Case cases[] = {
        {"Bearer tok failed: tok", "tok", "Bearer *** failed: ***"},
        {"toktok", "tok", "******"},
        {"a*b", "*", "a***b"},  // the mask holds the secret: each is replaced once
        {"nothing here", "tok", "nothing here"},
        {"kept", "", "kept"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        mask_secret(text, c.secret);
        EXPECT_EQ(text, c.masked) << c.text << " / " << c.secret;
    }
}

}  // namespace
}  // namespace tavlo

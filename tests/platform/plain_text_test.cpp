#include "platform/plain_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavlo {
namespace {

TEST(AsciiLower, LowerCasesAsciiLettersOnly) {
    EXPECT_EQ(ascii_lower("Media-JAM @[`{ 09"), "media-jam @[`{ 09");
    // Letters outside ASCII, the Kelvin sign and the dotted capital I among them, stay as they are.
    EXPECT_EQ(ascii_lower("\xC3\x89t\xC3\xA9 \xE2\x84\xAA \xC4\xB0"),
              "\xC3\x89t\xC3\xA9 \xE2\x84\xAA \xC4\xB0");
    EXPECT_EQ(ascii_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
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
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(TrimBlanks, RemovesSpacesAndTabsAtBothEndsOnly) {
    EXPECT_EQ(trim_blanks(" \t text/plain ; x \t"), "text/plain ; x");
    EXPECT_EQ(trim_blanks(" \t "), "");
    // Line ends and other white space are no blanks.
    EXPECT_EQ(trim_blanks("\r\n a \n"), "\r\n a \n");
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
    EXPECT_EQ(trim_white_space(" \xC2"), "\xC2");
}

}  // namespace
}  // namespace tavlo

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

}  // namespace
}  // namespace tavlo

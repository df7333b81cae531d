#include "http/text_decoding.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo {
namespace {

TEST(TextDecodingTest, FindsTheCharsetParameter) {
    struct Case {
        std::string content_type, charset;
    };
    const std::vector<Case> cases = {
        {"text/plain", ""},
        {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
        {"text/plain;CHARSET=utf-8", "utf-8"},
        {"text/html; format=flowed; charset=\"windows-1252\"", "windows-1252"},
        {"text/plain; name=\"a;charset=koi8-r\"; charset=latin1", "latin1"},
        {"text/plain; charset = \"a\\\"b\" ; x=y", "a\"b"},
        {"text/plain; flag; charset=us-ascii", "us-ascii"},
        {"application/json; charset=", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(charset_of_content_type(c.content_type), c.charset) << c.content_type;
    }
}

TEST(TextDecodingTest, ReplacesIllFormedUtf8PerMaximalSubpart) {
    struct Case {
        std::string bytes, text;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"\xE2\x82\xAC ok", "\xE2\x82\xAC ok"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                     // truncated sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"end\xE2", "end\xEF\xBF\xBD"},
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(decode_to_utf8(c.bytes, ""), c.text) << c.bytes;
        EXPECT_EQ(decode_to_utf8(c.bytes, "UTF-8"), c.text) << c.bytes;
    }
}

TEST(TextDecodingTest, DecodesNamedCharsetsIntoUtf8) {
    struct Case {
        std::string bytes, charset, text;
    };
    const std::vector<Case> cases = {
        {"caf\xE9", "ISO-8859-1", "caf\u00e9"},
        {"caf\xE9", "latin1", "caf\u00e9"},
        {"\x80 5", "windows-1252", "\u20ac 5"},
        {"\xC1\xC2", "KOI8-R", "\u0430\u0431"},
        {"\x82\xA0", "Shift_JIS", "\u3042"},
        {"caf\xE9", "x-no-such-charset", "caf\xEF\xBF\xBD"},   // unknown: read as UTF-8
        {"caf\xE9", "ISO-8859-1//IGNORE", "caf\xEF\xBF\xBD"},  // not a plain label
        {"a\x81"
         "b",
         "windows-1252",
         "a\xEF\xBF\xBD"
         "b"},                                  // undefined in the charset
        {"\x82", "Shift_JIS", "\xEF\xBF\xBD"},  // incomplete at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_to_utf8(c.bytes, c.charset), c.text) << c.charset << " " << c.bytes;
    }
}

TEST(TextDecodingTest, DecodesLongInputAcrossBufferChunks) {
    std::string bytes(20000, '\xE9');
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "\u00e9";
    }
    EXPECT_EQ(decode_to_utf8(bytes, "ISO-8859-1"), text);
}

}  // namespace
}  // namespace tavlo

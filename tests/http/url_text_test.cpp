#include "http/url_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavlo {
namespace {

TEST(PercentEncode, KeepsOnlyTheUnreservedSetAndWhatIsAskedFor) {
    struct Case {
        std::string text;
        std::string kept;
        std::string encoded;
    };
    const Case cases[] = {
        {"", "", ""},
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"a b/c?d#e&f=g%h+i", "", "a%20b%2Fc%3Fd%23e%26f%3Dg%25h%2Bi"},
        {"a b/c?d", "/", "a%20b/c%3Fd"},
        {"a:b@c/d", ":@", "a:b@c%2Fd"},
        {std::string("nul\0\x7f\xff", 6), "", "nul%00%7F%FF"},
        {"caf\xc3\xa9", "", "caf%C3%A9"},
        {"..", "", ".."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_encode(c.text, c.kept), c.encoded)
            << testing::PrintToString(c.text) << " keeping " << c.kept;
    }
}

TEST(PercentEncodeSegment, EncodesASegmentOfDotsAloneToo) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {".", "%2E"},       {"..", "%2E%2E"}, {"...", "..."},     {"./", ".%2F"},
        {"a/..", "a%2F.."}, {"", ""},         {"a%41", "a%2541"}, {"Front Desk", "Front%20Desk"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_encode_segment(c.text), c.encoded) << c.text;
    }
}

TEST(WithoutUserinfo, DropsTheUserAndPasswordOfAnAddressOnly) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"ipp://admin:s3cret@printer.example:631/ipp/print", "ipp://printer.example:631/ipp/print"},
        {"https://operator@[::1]/printers/a%40b?x=1#f", "https://[::1]/printers/a%40b?x=1#f"},
        {"ipp://:s3cret@host/x", "ipp://host/x"},
        {"ipp://printer.example/printers/a@b", "ipp://printer.example/printers/a@b"},
        {"office", "office"},
        {"", ""},
        // Not addresses, yet the secret goes all the same.
        {"ipp://admin:s3 cret@host/printers/x", "ipp://host/printers/x"},
        {"ipp://admin:s3@cret@host:631/printers/x", "ipp://host:631/printers/x"},
        {"ipp://admin:s3cret@host/printers/a b@c", "ipp://host/printers/a b@c"},
        {"lab printer@2", "lab printer@2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(without_userinfo(c.text), c.shown) << c.text;
    }
}

}  // namespace
}  // namespace tavlo

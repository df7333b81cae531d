#include "queue/api/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace tavlo {
namespace {

struct DecodeCase {
    std::string name;
    std::string text;
    std::optional<std::string> bytes;  // nullopt: refused
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, AcceptsExactlyTheStrictForm) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Base64Decode,
    ::testing::Values(DecodeCase{"Empty", "", std::string()}, DecodeCase{"OneByte", "Zg==", "f"},
                      DecodeCase{"TwoBytes", "Zm8=", "fo"}, DecodeCase{"ThreeBytes", "Zm9v", "foo"},
                      DecodeCase{"TwoGroups", "Zm9vYmFy", "foobar"},
                      DecodeCase{"PlusAndSlash", "+/+/", "\xfb\xff\xbf"},
                      DecodeCase{"AllBitsAndZero", "AP8A", std::string("\x00\xff\x00", 3)},
                      DecodeCase{"PaddingMissing", "Zg", std::nullopt},
                      DecodeCase{"OnePadMissing", "Zm8", std::nullopt},
                      DecodeCase{"UnusedBitsSetOneByte", "Zh==", std::nullopt},
                      DecodeCase{"UnusedBitsSetTwoBytes", "Zm9=", std::nullopt},
                      DecodeCase{"TrailingLineFeed", "Zm9v\n", std::nullopt},
                      DecodeCase{"LineBreakInside", "Zm9v\nYmFy", std::nullopt},
                      DecodeCase{"CrLfAtEnd", "Zm9vYm\r\n", std::nullopt},
                      DecodeCase{"Blank", "Zm9v YmFy", std::nullopt},
                      DecodeCase{"Tab", "Zm9v\tYm=", std::nullopt},
                      DecodeCase{"UrlAlphabet", "-_-_", std::nullopt},
                      DecodeCase{"LoneSymbolGroup", "Zm9vY===", std::nullopt},
                      DecodeCase{"PaddingOnly", "====", std::nullopt},
                      DecodeCase{"PaddingInMiddle", "Zg==Zm9v", std::nullopt},
                      DecodeCase{"SymbolAfterPadding", "Zg=v", std::nullopt},
                      DecodeCase{"ExtraPadding", "Zm9v====", std::nullopt},
                      DecodeCase{"NulByte", std::string("Zm9\0", 4), std::nullopt},
                      DecodeCase{"HighByte", "Zm9\xc3", std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct Utf8Case {
    std::string name;
    std::string bytes;
    bool well_formed;
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class Utf8Check : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Check, RefusesIllFormedSequences) {
    EXPECT_EQ(is_well_formed_utf8(GetParam().bytes), GetParam().well_formed);
}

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

}  // namespace
}  // namespace tavlo

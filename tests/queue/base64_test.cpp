#include "queue/base64.hpp"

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

}  // namespace
}  // namespace tavlo

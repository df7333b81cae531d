#include "ipp/ipp_decode.hpp"

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ipp/ipp_encode.hpp"
#include "ipp_wire.hpp"

namespace tavlo::ipp {
namespace {

using namespace wire;

TEST(IppDecode, KeepsDuplicatesGroupsAndKindsAsTheyCame) {
    const std::string bytes =
        header(0x0001) + "\x01" + kOperationStart + "\x02" +
        entry(0x49, "document-format", "application/pdf") + entry(0x21, "job-id", int32(5)) +
        entry(0x49, "document-format", "application/octet-stream") +
        // a 1setOf mixing kinds, value by value
        entry(0x44, "job-state-reasons", "job-printing") + entry(0x41, "", "Printing page 2") +
        entry(0x13, "", "") +
        // unknown kinds keep their bytes
        entry(0x38, "x-future", "\x01\x02") + entry(0x7F, "x-extension", "abcd") +
        // two printer groups in a row, an empty one, and an empty job group at the end
        "\x04" + entry(0x42, "printer-name", "a") + "\x04" + "\x04" +
        entry(0x42, "printer-name", "b") + "\x02" + "\x03" + "ignored document bytes";

    auto decoded = decode(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    const Response& r = *decoded;
    EXPECT_EQ(r.version, (Version{1, 1}));
    EXPECT_EQ(r.status_code, 0x0001);
    EXPECT_EQ(r.request_id, 1);

    ASSERT_EQ(r.groups.size(), 6u);
    const GroupTag tags[] = {GroupTag::Operation, GroupTag::Job,     GroupTag::Printer,
                             GroupTag::Printer,   GroupTag::Printer, GroupTag::Job};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.groups[i].tag, tags[i]) << i;
    }
    EXPECT_TRUE(r.groups[3].attributes.empty());
    EXPECT_TRUE(r.groups[5].attributes.empty());
    EXPECT_EQ(r.groups[4].find("printer-name")->text_form(), "b");

    const Group& job = r.groups[1];
    ASSERT_EQ(job.attributes.size(), 6u);
    EXPECT_EQ(job.attributes[0].name, "document-format");
    EXPECT_EQ(job.attributes[2].name, "document-format");
    EXPECT_EQ(job.attributes[2].text_form(), "application/octet-stream");
    EXPECT_EQ(r.find(GroupTag::Job, "document-format")->text_form(), "application/pdf");

    EXPECT_EQ(*job.find("job-state-reasons"),
              (Attribute{"job-state-reasons",
                         {Value::keyword("job-printing"), Value::text("Printing page 2"),
                          Value::no_value()}}));
    EXPECT_EQ(job.find("job-state-reasons")->text_form(), "[job-printing, Printing page 2, ]");
    EXPECT_EQ(job.find("x-future")->values.at(0), Value::other(0x38, "\x01\x02"));
    EXPECT_EQ(*job.find("x-extension")->values.at(0).as_string(), "abcd");
}

TEST(IppDecode, ReadsRequestsWithTheirDocument) {
    const std::string bytes = header(0x0002) + "\x01" + kOperationStart + "\x03" + "%PDF";
    auto decoded = decode_request(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->operation, Operation::PrintJob);
    EXPECT_EQ(decoded->document, "%PDF");
}

TEST(IppDecode, EveryTruncationIsAnError) {
    Response response;
    response.groups = {{GroupTag::Operation, {{"attributes-charset", {Value::charset("utf-8")}}}},
                       {GroupTag::Printer, every_kind()}};
    auto bytes = encode(response);
    ASSERT_TRUE(bytes) << bytes.error();
    for (std::size_t n = 0; n < bytes->size(); ++n) {
        auto decoded = decode(std::string_view(*bytes).substr(0, n));
        ASSERT_FALSE(decoded) << "prefix of " << n << " bytes";
        EXPECT_EQ(decoded.error(), "Truncated IPP message") << n;
    }
}

TEST(IppDecode, MalformedMessagesGiveTheirError) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string error;
    };
    const std::string h = header();
    const std::string mc = entry(0x34, "media-col", "");
    const Case cases[] = {
        {"empty", "", "Truncated IPP message"},
        {"short header", "\x01\x01\x00", "Truncated IPP message"},
        {"no end tag", h + "\x01" + kOperationStart, "Truncated IPP message"},
        {"value longer than the message", h + "\x01" + "\x44\x00\x01k\x00\x10" + "ab",
         "Truncated IPP message"},
        {"zero tag", h + std::string(1, '\0') + "\x03", "Invalid tag: 0"},
        {"value before any group", h + entry(0x44, "k", "v") + "\x03",
         "IPP attribute before the first group"},
        {"additional value without attribute", h + "\x04" + entry(0x44, "", "v") + "\x03",
         "IPP value without an attribute name"},
        {"integer of three bytes", h + "\x04" + entry(0x21, "i", "abc") + "\x03",
         "Invalid IPP value of tag 33 (3 bytes)"},
        {"boolean of two bytes", h + "\x04" + entry(0x22, "b", "ab") + "\x03",
         "Invalid IPP value of tag 34 (2 bytes)"},
        {"range of four bytes", h + "\x04" + entry(0x33, "r", "abcd") + "\x03",
         "Invalid IPP value of tag 51 (4 bytes)"},
        {"resolution in units 5",
         h + "\x04" + entry(0x32, "printer-resolution-default", int32(600) + int32(600) + "\x05") +
             "\x03",
         "Invalid IPP resolution units: 5"},
        {"resolution in units 0",
         h + "\x04" + entry(0x32, "r", int32(300) + int32(300) + std::string(1, '\0')) + "\x03",
         "Invalid IPP resolution units: 0"},
        {"textWithLanguage inner length",
         h + "\x04" +
             entry(0x35, "t",
                   std::string("\0\x02"
                               "de\0\x09"
                               "x",
                               7)) +
             "\x03",
         "Invalid IPP value of tag 53 (7 bytes)"},
        {"stray endCollection", h + "\x04" + entry(0x37, "", "") + "\x03",
         "Invalid IPP collection"},
        {"member name outside a collection", h + "\x04" + entry(0x4A, "", "m") + "\x03",
         "Invalid IPP collection"},
        {"begCollection with bytes",
         h + "\x04" + entry(0x34, "c", "x") + entry(0x37, "", "") + "\x03",
         "Invalid IPP collection"},
        {"named attribute in a collection",
         h + "\x04" + mc + entry(0x44, "media-source", "x") + entry(0x37, "", "") + "\x03",
         "Invalid IPP collection"},
        {"member without a value",
         h + "\x04" + mc + entry(0x4A, "", "media-source") + entry(0x37, "", "") + "\x03",
         "Invalid IPP collection"},
        {"value before any member",
         h + "\x04" + mc + entry(0x44, "", "x") + entry(0x37, "", "") + "\x03",
         "Invalid IPP collection"},
        {"collection cut by the end tag",
         h + "\x04" + mc + entry(0x4A, "", "m") + entry(0x44, "", "x") + "\x03",
         "Invalid IPP collection"},
    };
    for (const Case& c : cases) {
        auto decoded = decode(c.bytes);
        ASSERT_FALSE(decoded) << c.label;
        EXPECT_EQ(decoded.error(), c.error) << c.label;
    }
}

TEST(IppDecode, BoundsTheNestingOfCollections) {
    auto nested = [](int depth) {
        std::string bytes = header() + "\x04" + entry(0x34, "c", "");
        for (int i = 1; i < depth; ++i) {
            bytes += entry(0x4A, "", "m") + entry(0x34, "", "");
        }
        bytes += entry(0x4A, "", "leaf") + entry(0x21, "", int32(1));
        for (int i = 0; i < depth; ++i) {
            bytes += entry(0x37, "", "");
        }
        return bytes + "\x03";
    };
    EXPECT_TRUE(decode(nested(16)));
    auto too_deep = decode(nested(17));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "Invalid IPP collection");
    EXPECT_FALSE(decode(nested(100000)));
}

TEST(IppDecode, SurvivesRandomAndMutatedInput) {
    Response response;
    response.groups = {{GroupTag::Printer, every_kind()}};
    auto valid = encode(response);
    ASSERT_TRUE(valid) << valid.error();

    std::mt19937 random(12345);
    std::size_t decoded_ok = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        if (round % 2 == 0) {
            bytes = *valid;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i) {
                bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
            }
        } else {
            bytes.resize(random() % 64);
            for (char& c : bytes) {
                c = static_cast<char>(random() & 0xFF);
            }
        }
        decoded_ok += decode(bytes).has_value() ? 1 : 0;
    }
    // Mutations of a valid message often stay valid; what matters is that none crashed.
    EXPECT_GT(decoded_ok, 0u);
}

}  // namespace
}  // namespace tavlo::ipp

#include "ipp/ipp_encode.hpp"

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "ipp/ipp_decode.hpp"
#include "ipp_wire.hpp"

namespace tavlo::ipp {
namespace {

using namespace wire;

TEST(IppEncode, RequestOfEveryKindRoundTrips) {
    auto address = boost::urls::parse_uri("http://localhost:631/printers/office");
    ASSERT_TRUE(address);
    Request request = make_request(Operation::PrintJob, {2, 0}, *address);
    request.request_id = 77;
    request.groups.push_back({GroupTag::Job, every_kind()});
    request.groups.push_back({GroupTag::Printer, {{"printer-name", {Value::name("a")}}}});
    request.groups.push_back({GroupTag::Printer, {{"printer-name", {Value::name("b")}}}});
    request.document = std::string("%PDF-1.7\n\x00\x03\xFF", 12);

    auto bytes = encode(request);
    ASSERT_TRUE(bytes) << bytes.error();
    auto decoded = decode_request(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, request);
}

TEST(IppEncode, ResponseOfEveryKindRoundTrips) {
    Response response;
    response.version = {1, 1};
    response.status_code = 0x0406;
    response.request_id = 1;
    response.groups = {
        {GroupTag::Operation, {{"attributes-charset", {Value::charset("utf-8")}}}},
        {GroupTag::Printer, every_kind()},
        {GroupTag::Unsupported, {{"bogus", {Value::out_of_band(ValueTag::Unsupported)}}}}};

    auto bytes = encode(response);
    ASSERT_TRUE(bytes) << bytes.error();
    auto decoded = decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, response);
}

TEST(IppEncode, WritesTheRequestBytesOfTheWireForm) {
    auto address = boost::urls::parse_uri("http://localhost:631/printers/office");
    ASSERT_TRUE(address);
    Request request = make_request(Operation::GetJobAttributes, {1, 1}, *address);
    request.add(GroupTag::Operation, {"job-id", {Value::integer(42)}});
    request.add(GroupTag::Job,
                {"media-col", {Value::collection({{"media-source", {Value::keyword("tray-4")}}})}});

    const std::string expected =
        std::string("\x01\x01\x00\x09\x00\x00\x00\x01", 8) + "\x01" + kOperationStart +
        entry(0x45, "printer-uri", "ipp://localhost:631/printers/office") +
        entry(0x21, "job-id", int32(42)) + "\x02" + entry(0x34, "media-col", "") +
        entry(0x4A, "", "media-source") + entry(0x44, "", "tray-4") + entry(0x37, "", "") + "\x03";
    auto bytes = encode(request);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, expected);
}

TEST(IppEncode, WritesAMinimalCupsGetPrintersRequest) {
    const std::string expected =
        std::string("\x01\x01\x40\x02\x00\x00\x00\x01", 8) + "\x01" + kOperationStart + "\x03";
    auto bytes = encode(make_request(Operation::CupsGetPrinters, {1, 1}));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, expected);
}

TEST(IppEncode, LeavesEmptyGroupsOutWhenWriting) {
    Request request = make_request(Operation::CupsGetPrinters, {1, 1});
    request.group(GroupTag::Printer);
    auto bytes = encode(request);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->back(), '\x03');
    EXPECT_EQ(bytes->find('\x04'), std::string::npos);
}

TEST(IppEncode, RefusesWhatCannotGoOnTheWire) {
    struct Case {
        const char* label;
        Attribute attribute;
        std::string error;
    };
    std::vector<Attribute> deep = {{"leaf", {Value::integer(1)}}};
    for (int i = 0; i < 17; ++i) {
        deep = {{"m", {Value::collection(deep)}}};
    }
    const Case cases[] = {
        {"no value", {"copies", {}}, "IPP attribute copies has no value"},
        {"no name", {"", {Value::integer(1)}}, "IPP attribute without a name"},
        {"mixed kinds",
         {"media", {Value::keyword("a"), Value::name("b")}},
         "IPP attribute media mixes value kinds"},
        {"NUL in a keyword",
         {"media", {Value::keyword(std::string("a\0b", 3))}},
         "IPP value of media holds a NUL byte"},
        {"NUL in a name",
         {std::string("me\0dia", 6), {Value::keyword("a")}},
         "IPP attribute name holds a NUL byte"},
        {"too long",
         {"media", {Value::keyword(std::string(32768, 'a'))}},
         "IPP value of media is longer than 32767 bytes"},
        {"two out-of-band values",
         {"x", {Value::no_value(), Value::no_value()}},
         "IPP attribute x has several out-of-band values"},
        {"languages differ",
         {"t", {Value::text_with_language("de", "a"), Value::text_with_language("fr", "b")}},
         "IPP attribute t mixes languages"},
        {"unknown kind",
         {"x", {Value::other(0x38, "ab")}},
         "IPP attribute x has a value of tag 56 that cannot be encoded"},
        {"known tag with raw bytes",
         {"x", {Value::other(0x21, "ab")}},
         "IPP attribute x has a value of tag 33 that cannot be encoded"},
        {"nested too deeply", deep.front(), "IPP collection m is nested too deeply"},
    };
    for (const Case& c : cases) {
        Request request = make_request(Operation::PrintJob, {1, 1});
        request.groups.push_back({GroupTag::Job, {c.attribute}});
        auto bytes = encode(request);
        ASSERT_FALSE(bytes) << c.label;
        EXPECT_EQ(bytes.error(), c.error) << c.label;
    }
}

TEST(IppEncode, KeepsAnOctetStringWithNulBytes) {
    Request request = make_request(Operation::PrintJob, {1, 1});
    request.add(GroupTag::Job, {"x", {Value::octet_string(std::string("\0\0", 2))}});
    auto bytes = encode(request);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_NE(bytes->find(entry(0x30, "x", std::string("\0\0", 2))), std::string::npos);
}

}  // namespace
}  // namespace tavlo::ipp

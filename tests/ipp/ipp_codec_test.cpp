#include "ipp/ipp_codec.hpp"

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tavlo::ipp {
namespace {

// Hand-written wire pieces, so the tests do not check the codec against itself.
std::string be16(std::size_t n) {
    return {static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

std::string header(std::uint16_t code = 0x0000, std::uint8_t major = 1, std::uint8_t minor = 1) {
    std::string out;
    out += static_cast<char>(major);
    out += static_cast<char>(minor);
    out += be16(code);
    out += std::string("\x00\x00\x00\x01", 4);
    return out;
}

std::string entry(std::uint8_t tag, std::string_view name, std::string_view value) {
    std::string out(1, static_cast<char>(tag));
    out += be16(name.size());
    out += name;
    out += be16(value.size());
    out += value;
    return out;
}

std::string int32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF),
            static_cast<char>((u >> 8) & 0xFF), static_cast<char>(u & 0xFF)};
}

const std::string kOperationStart =
    entry(0x47, "attributes-charset", "utf-8") + entry(0x48, "attributes-natural-language", "en");

// Every kind the model knows, single and as 1setOf, nested collections included.
std::vector<Attribute> every_kind() {
    return {
        {"integer", {Value::integer(-7), Value::integer(2147483647)}},
        {"boolean", {Value::boolean(true), Value::boolean(false)}},
        {"enum", {Value::enumeration(3), Value::enumeration(4)}},
        {"keyword", {Value::keyword("one-sided"), Value::keyword("")}},
        {"name", {Value::name("office")}},
        {"text",
         {Value::text("K\xC3\xBC"
                      "che \"2\"")}},
        {"uri", {Value::uri("ipp://localhost:631/printers/office")}},
        {"uri-scheme", {Value::uri_scheme("ipps")}},
        {"charset", {Value::charset("utf-8")}},
        {"natural-language", {Value::natural_language("de-de")}},
        {"mime", {Value::mime_media_type("application/octet-stream")}},
        {"octets", {Value::octet_string(std::string("\x00\xFF\x01", 3)), Value::octet_string("")}},
        {"date", {Value::date_time({2024, 12, 31, 23, 59, 60, 9, '-', 11, 45})}},
        {"resolution",
         {Value::resolution(600, 600, ResolutionUnits::DotsPerInch),
          Value::resolution(236, 118, ResolutionUnits::DotsPerCentimeter)}},
        {"range", {Value::range(1, 5), Value::range(-3, 2147483647)}},
        {"text-lang",
         {Value::text_with_language("fr", "bonjour"), Value::text_with_language("fr", "")}},
        {"name-lang", {Value::name_with_language("en-us", "Front Desk")}},
        {"no-value", {Value::no_value()}},
        {"unknown", {Value::out_of_band(ValueTag::Unknown)}},
        {"unsupported", {Value::out_of_band(ValueTag::Unsupported)}},
        {"delete", {Value::out_of_band(ValueTag::DeleteAttribute)}},
        {"media-col",
         {Value::collection(
              {{"media-source", {Value::keyword("tray-1")}},
               {"media-size",
                {Value::collection({{"x-dimension", {Value::integer(21000)}},
                                    {"y-dimension", {Value::integer(29700)}}})}},
               {"media-type", {Value::keyword("stationery"), Value::keyword("labels")}}}),
          Value::collection({{"media-source", {Value::keyword("manual")}}})}},
    };
}

TEST(IppCodec, RequestOfEveryKindRoundTrips) {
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

TEST(IppCodec, ResponseOfEveryKindRoundTrips) {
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

TEST(IppCodec, WritesTheRequestBytesOfTheWireForm) {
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

TEST(IppCodec, WritesAMinimalCupsGetPrintersRequest) {
    const std::string expected =
        std::string("\x01\x01\x40\x02\x00\x00\x00\x01", 8) + "\x01" + kOperationStart + "\x03";
    auto bytes = encode(make_request(Operation::CupsGetPrinters, {1, 1}));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, expected);
}

TEST(IppCodec, LeavesEmptyGroupsOutWhenWriting) {
    Request request = make_request(Operation::CupsGetPrinters, {1, 1});
    request.group(GroupTag::Printer);
    auto bytes = encode(request);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->back(), '\x03');
    EXPECT_EQ(bytes->find('\x04'), std::string::npos);
}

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

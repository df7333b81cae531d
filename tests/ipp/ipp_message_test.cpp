#include "ipp/ipp_message.hpp"

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <string>
#include <vector>

namespace tavlo::ipp {
namespace {

struct TextCase {
    const char* label;
    Value value;
    std::string text;
};

TEST(IppValueText, FollowsTheTextFormOfEachKind) {
    const std::vector<TextCase> cases = {
        {"keyword", Value::keyword("iso_a4_210x297mm"), "iso_a4_210x297mm"},
        {"text", Value::text(" spaced Text "), " spaced Text "},
        {"name", Value::name("office"), "office"},
        {"uri", Value::uri("ipp://localhost:631/printers/a"), "ipp://localhost:631/printers/a"},
        {"uriScheme", Value::uri_scheme("ipps"), "ipps"},
        {"charset", Value::charset("utf-8"), "utf-8"},
        {"naturalLanguage", Value::natural_language("en"), "en"},
        {"mimeMediaType", Value::mime_media_type("application/pdf"), "application/pdf"},
        {"octetString", Value::octet_string(std::string("a\0b", 3)), std::string("a\0b", 3)},
        {"integer", Value::integer(42), "42"},
        {"negative integer", Value::integer(-2147483647 - 1), "-2147483648"},
        {"enum", Value::enumeration(4), "4"},
        {"true", Value::boolean(true), "true"},
        {"false", Value::boolean(false), "false"},
        {"no-value", Value::no_value(), ""},
        {"unknown", Value::out_of_band(ValueTag::Unknown), ""},
        {"unsupported", Value::out_of_band(ValueTag::Unsupported), ""},
        {"textWithLanguage", Value::text_with_language("de", "Hallo"), "Hallo"},
        {"nameWithLanguage", Value::name_with_language("fr", "bureau"), "bureau"},
        {"rangeOfInteger", Value::range(1, 5), "1-5"},
        {"resolution dpi", Value::resolution(600, 300, ResolutionUnits::DotsPerInch), "600x300dpi"},
        {"resolution dpcm", Value::resolution(118, 118, ResolutionUnits::DotsPerCentimeter),
         "118x118dpcm"},
        {"dateTime", Value::date_time({2024, 3, 5, 14, 7, 9, 5, '-', 2, 30}),
         "2024-03-05T14:07:09.5-02:30"},
        {"collection",
         Value::collection({{"media-source", {Value::keyword("tray-1")}},
                            {"media-size-name", {Value::keyword("a"), Value::keyword("b")}}}),
         "{media-source=tray-1 media-size-name=[a, b]}"},
        {"unknown string-range kind", Value::other(0x4B, "raw"), "raw"},
        {"unknown binary kind", Value::other(0x38, "raw"), ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.value.text_form(), c.text) << c.label;
    }
}

TEST(IppAttributeText, BracketsSeveralValuesAndKeepsOneValueBare) {
    const Attribute two_uris{"printer-uri-supported",
                             {Value::uri("ipp://h/printers/a"), Value::uri("ipps://h/printers/a")}};
    EXPECT_EQ(two_uris.text_form(), "[ipp://h/printers/a, ipps://h/printers/a]");

    const Attribute orientations{"orientation-requested-default",
                                 {Value::enumeration(3), Value::enumeration(4)}};
    EXPECT_EQ(orientations.text_form(), "[3, 4]");

    EXPECT_EQ((Attribute{"media-source-default", {Value::no_value()}}.text_form()), "");
    EXPECT_EQ((Attribute{"sides-default", {Value::keyword("one-sided")}}.text_form()), "one-sided");
}

TEST(IppValue, FactoriesKeepKindAndDataTogether) {
    EXPECT_EQ(Value::string(ValueTag::Uri, "x").tag(), ValueTag::Uri);
    EXPECT_EQ(Value::string(ValueTag::Integer, "x").tag(), ValueTag::Keyword);
    EXPECT_EQ(Value::out_of_band(ValueTag::Keyword).tag(), ValueTag::NoValue);

    EXPECT_EQ(Value::enumeration(7).as_integer(), 7);
    EXPECT_FALSE(Value::keyword("7").as_integer().has_value());
    EXPECT_FALSE(Value::integer(1).as_boolean().has_value());
    EXPECT_EQ(*Value::text_with_language("de", "Hallo").language(), "de");
    EXPECT_EQ(Value::keyword("a").language(), nullptr);

    // Same data, other kind: not equal.
    EXPECT_NE(Value::integer(3), Value::enumeration(3));
    EXPECT_NE(Value::keyword("a"), Value::name("a"));
}

TEST(IppGroup, SetKeepsOneAttributePerNameInPlace) {
    Group group{GroupTag::Printer, {}};
    group.set({"a", {Value::keyword("1")}});
    group.set({"b", {Value::keyword("2")}});
    group.set({"a", {Value::keyword("3")}});

    ASSERT_EQ(group.attributes.size(), 2u);
    EXPECT_EQ(group.attributes[0], (Attribute{"a", {Value::keyword("3")}}));
    EXPECT_EQ(group.attributes[1].name, "b");
}

TEST(IppGroup, SetOnADecodedDuplicateLeavesOneAttribute) {
    Group group{GroupTag::Job,
                {{"document-format", {Value::mime_media_type("application/pdf")}},
                 {"job-id", {Value::integer(1)}},
                 {"document-format", {Value::mime_media_type("text/plain")}}}};
    group.set({"document-format", {Value::mime_media_type("image/png")}});

    ASSERT_EQ(group.attributes.size(), 2u);
    EXPECT_EQ(group.attributes[0].text_form(), "image/png");
    EXPECT_EQ(group.attributes[1].name, "job-id");
}

TEST(IppGroup, FindReadsTheFirstOccurrence) {
    const Group group{GroupTag::Job,
                      {{"document-format", {Value::mime_media_type("application/pdf")}},
                       {"document-format", {Value::mime_media_type("text/plain")}}}};
    ASSERT_NE(group.find("document-format"), nullptr);
    EXPECT_EQ(group.find("document-format")->text_form(), "application/pdf");
    EXPECT_EQ(group.find("Document-Format"), nullptr);
}

TEST(IppResponse, FindLooksOnlyInTheFirstGroupOfTheTag) {
    Response response;
    response.groups = {{GroupTag::Operation, {{"status-message", {Value::text("ok")}}}},
                       {GroupTag::Job, {{"job-state", {Value::enumeration(5)}}}},
                       {GroupTag::Job, {{"job-id", {Value::integer(9)}}}}};
    EXPECT_EQ(response.find(GroupTag::Job, "job-state")->text_form(), "5");
    EXPECT_EQ(response.find(GroupTag::Job, "job-id"), nullptr);
    EXPECT_EQ(response.find(GroupTag::Printer, "job-state"), nullptr);
    EXPECT_EQ(response.find_group(GroupTag::Job), &response.groups[1]);
}

TEST(IppRequest, StartsWithCharsetAndLanguage) {
    const Request request = make_request(Operation::CupsGetPrinters, {1, 1});
    EXPECT_EQ(request.operation, Operation::CupsGetPrinters);
    EXPECT_EQ(request.version, (Version{1, 1}));
    EXPECT_EQ(request.request_id, 1);
    ASSERT_EQ(request.groups.size(), 1u);
    EXPECT_EQ(request.groups[0].tag, GroupTag::Operation);
    EXPECT_EQ(
        request.groups[0].attributes,
        (std::vector<Attribute>{{"attributes-charset", {Value::charset("utf-8")}},
                                {"attributes-natural-language", {Value::natural_language("en")}}}));
    EXPECT_TRUE(request.document.empty());
}

TEST(IppRequest, PrinterUriIsTheAddressInIppWithoutCredentials) {
    struct Case {
        const char* address;
        const char* printer_uri;
    };
    const Case cases[] = {
        {"http://admin:s3cret@localhost:631/printers/office",
         "ipp://localhost:631/printers/office"},
        {"http://localhost:631/printers/office", "ipp://localhost:631/printers/office"},
        {"ipps://printer.example:8443/ipp/print", "ipp://printer.example:8443/ipp/print"},
        {"http://10.0.0.5/ipp", "ipp://10.0.0.5/ipp"},
        {"ipp://user@[::1]:631/printers/a%20b", "ipp://[::1]:631/printers/a%20b"},
    };
    for (const Case& c : cases) {
        auto address = boost::urls::parse_uri(c.address);
        ASSERT_TRUE(address) << c.address;
        const Request request = make_request(Operation::PrintJob, {1, 1}, *address);
        const Group& op = request.groups.at(0);
        ASSERT_EQ(op.attributes.size(), 3u) << c.address;
        EXPECT_EQ(op.attributes[2], (Attribute{"printer-uri", {Value::uri(c.printer_uri)}}))
            << c.address;
    }
}

TEST(IppRequest, AddPutsAttributesIntoTheirGroupInOrder) {
    auto address = boost::urls::parse_uri("http://localhost:631/printers/office");
    ASSERT_TRUE(address);
    Request request = make_request(Operation::CupsAddModifyPrinter, {2, 0}, *address);
    request.add(GroupTag::Printer, {"device-uri", {Value::uri("socket://10.0.0.9:9100")}});
    request.add(GroupTag::Operation, {"requested-attributes", {Value::keyword("a")}});
    request.add(GroupTag::Printer, {"printer-is-accepting-jobs", {Value::boolean(true)}});
    request.add(GroupTag::Operation, {"requested-attributes", {Value::keyword("b")}});

    ASSERT_EQ(request.groups.size(), 2u);
    const Group& op = request.groups[0];
    ASSERT_EQ(op.attributes.size(), 4u);
    EXPECT_EQ(op.attributes[3], (Attribute{"requested-attributes", {Value::keyword("b")}}));
    EXPECT_EQ(request.groups[1].tag, GroupTag::Printer);
    EXPECT_EQ(request.groups[1].attributes.size(), 2u);
    EXPECT_EQ(request.find_group(GroupTag::Printer), &request.groups[1]);
}

}  // namespace
}  // namespace tavlo::ipp

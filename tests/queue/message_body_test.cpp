/*
 * Tests parse_message_body against a table of queue message bodies: JSON strings holding base64 or
 * plain JSON text, parsed arrays and objects, and non-string scalars. Each case expects either the
 * file ids in order or the exact error text. A separate test checks every field of a read record
 * and that the same records read alike as base64, as text and as a value. All inputs are built
 * once, at static initialization, from record() for the object form and twelve for the array form.
 */
#include "queue/message_body.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "support/base64_text.hpp"

namespace tavlo {
namespace {

using test::base64;

// One record in object form, keys deliberately not in byte order.
std::string record(std::string_view file_id, std::string_view extra = "") {
    // `extra` goes in just before the closing brace, so it must begin with a comma; record("f2",
    // R"(,"orderId":"o9")") is what gives the second record its order "o9".
    return std::string(R"({"printScaling":"auto","fileId":")") + std::string(file_id) +
           R"(","orientation":"3","color":"Monochrome","copies":"2",)"
           R"("paperFormat":"iso_a4_210x297mm","pageRanges":"1-2","numberUp":"1",)"
           R"("sides":"one-sided","documentFormat":"application/pdf")" +
           std::string(extra) + "}";
}

// Two records, the second carrying an orderId, so a read list yields ids f1 then f2.
const std::string two_records = "[" + record("f1") + "," + record("f2", R"(,"orderId":"o9")") + "]";
// An object with no fileId; every case built from it expects an error.
const std::string no_file_id = R"({"orientation":"3","color":"Color"})";

// Wraps the text as a JSON string, so the parser takes its string path (base64 or JSON text)
// rather than reading a structured value.
json::Value text_body(std::string text) {
    return json::Value(std::move(text));
}

// The parse error text becomes the exception message.
json::Value value_body(std::string_view json_text) {
    // Tables are built before any test runs, so a broken literal cannot be an expectation.
    auto v = json::parse(json_text);
    if (!v) {
        throw std::invalid_argument(v.error());
    }
    return *v;
}

using Expected = std::variant<std::vector<std::string>, std::string>;  // file ids or error text

// `name` is also the suffix of the generated test name, through the lambda at the end of the
// table.
struct BodyCase {
    std::string name;
    json::Value body;
    Expected expected;
    friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};

class MessageBodies : public ::testing::TestWithParam<BodyCase> {};

// A string in `expected` means the parse must fail with exactly that text; otherwise the file ids
// must match in order, including an empty list.
TEST_P(MessageBodies, ReadEveryFormAndFailWithTheRightText) {
    const BodyCase& c = GetParam();
    auto files = parse_message_body(c.body);
    if (const auto* error = std::get_if<std::string>(&c.expected)) {
        ASSERT_FALSE(files) << "read a body that should fail: " << json::to_text(c.body);
        EXPECT_EQ(files.error(), *error);
        return;
    }
    ASSERT_TRUE(files) << files.error();
    std::vector<std::string> ids;
    for (const auto& f : *files) {
        ids.push_back(f.file_id);
    }
    EXPECT_EQ(ids, std::get<std::vector<std::string>>(c.expected));
}

using Ids = std::vector<std::string>;

// Text with no trailing '=' comes back unchanged.
std::string without_padding(std::string text) {
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return text;
}

// Each newline shifts the rest by one, hence the step of 17: for 40 characters, newlines go in at
// 16 and 33, leaving lines of 16, 16 and 8 characters.
std::string broken_into_lines(std::string text) {
    for (std::size_t at = 16; at < text.size(); at += 17) {
        text.insert(at, "\n");
    }
    return text;
}

// The base64 of a record padded until its text holds both "+" and "/", then written in the
// URL alphabet.
std::string url_alphabet_base64() {
    // The filler grows by one '?' per round and the loop ends only once both '+' and '/' appear,
    // so both URL-alphabet swaps are exercised.
    std::string filler;
    for (;;) {
        std::string b = base64(record("f1", R"(,"x":"?>)" + filler + R"(?>?>?>?>")"));
        if (b.find('+') != std::string::npos && b.find('/') != std::string::npos) {
            for (char& ch : b) {
                ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
            }
            return b;
        }
        filler += "?";
    }
}

// unpadded, lined and url_safe are base64 variants the table expects to be refused with the string
// error.
const std::string unpadded = without_padding(base64(record("f1") + " "));
const std::string lined = broken_into_lines(base64(record("f1")));
const std::string url_safe = url_alphabet_base64();
const std::string not_a_record = base64(no_file_id);
// The decoded bytes are not valid UTF-8, and the table expects the string error for this case.
const std::string not_utf8 = base64("[\"\xff\"]");
const std::string latin1_in_json = base64(record("caf\xe9"));
// The array form: the table reads the first entry as the file id, and the field test reads the
// object {"Color":null} as ColorMode::Color, "office" as the target printer and "o1" as the order;
// nine entries are refused (ArrayOfNine).
const std::string twelve =
    R"(["f1","3",{"Color":null},"1","iso_a4_210x297mm","","1","one-sided","application/pdf",)"
    R"("auto","office","o1"])";

// Three error families: strings that yield no records give "Could not parse body string: " plus
// the string exactly as given, untrimmed (TextKeptAsGiven); structured values of the wrong shape
// give "Could not parse body JSON structure: " plus json::to_text, which ObjectWithoutFileId shows
// sorts keys and drops spacing; null, booleans and numbers give "Invalid body format in message".
INSTANTIATE_TEST_SUITE_P(
    Table, MessageBodies,
    ::testing::Values(
        BodyCase{"Base64OfList", text_body(base64(two_records)), Ids{"f1", "f2"}},
        BodyCase{"Base64OfRecord", text_body(base64(record("f1"))), Ids{"f1"}},
        BodyCase{"TextOfList", text_body(two_records), Ids{"f1", "f2"}},
        BodyCase{"TextOfRecord", text_body(record("f1")), Ids{"f1"}},
        BodyCase{"TextOfArrayForm", text_body(twelve), Ids{"f1"}},
        BodyCase{"Base64OfArrayForm", text_body(base64(twelve)), Ids{"f1"}},
        BodyCase{"Base64WithBlanksAround", text_body(base64(" \n\t" + record("f1") + "\r\n ")),
                 Ids{"f1"}},
        BodyCase{"Base64WithTextAfter", text_body(base64(record("f1") + " x")),
                 "Could not parse body string: " + base64(record("f1") + " x")},
        BodyCase{"Base64WithoutPadding", text_body(unpadded),
                 "Could not parse body string: " + unpadded},
        BodyCase{"Base64InLines", text_body(lined), "Could not parse body string: " + lined},
        BodyCase{"Base64UrlAlphabet", text_body(url_safe),
                 "Could not parse body string: " + url_safe},
        BodyCase{"Base64OfNoRecord", text_body(not_a_record),
                 "Could not parse body string: " + not_a_record},
        BodyCase{"Base64OfNonUtf8", text_body(not_utf8),
                 "Could not parse body string: " + not_utf8},
        BodyCase{"Base64OfLatin1Json", text_body(latin1_in_json),
                 "Could not parse body string: " + latin1_in_json},
        BodyCase{"EmptyString", text_body(""), std::string("Could not parse body string: ")},
        BodyCase{"NumberAsText", text_body("5"), std::string("Could not parse body string: 5")},
        BodyCase{"TextKeptAsGiven", text_body("  {\"a\": \"\\u00e9\n"),
                 std::string("Could not parse body string:   {\"a\": \"\\u00e9\n")},
        BodyCase{"TextOfTwoRecordsNotInList", text_body(record("f1") + record("f2")),
                 "Could not parse body string: " + record("f1") + record("f2")},
        BodyCase{"TextWithRepeatedKey", text_body(record("f1", R"(,"fileId":"f2")")),
                 "Could not parse body string: " + record("f1", R"(,"fileId":"f2")")},
        BodyCase{"EmptyArray", value_body("[]"), Ids{}},
        BodyCase{"TextOfEmptyArray", text_body("[]"), Ids{}},
        BodyCase{"Base64OfEmptyArray", text_body(base64("[]")), Ids{}},
        BodyCase{"ArrayOfRecords", value_body(two_records), Ids{"f1", "f2"}},
        BodyCase{"ArrayOfBothForms", value_body("[" + twelve + "," + record("f2") + "]"),
                 Ids{"f1", "f2"}},
        BodyCase{"ArrayFormOfOneRecord", value_body(twelve), Ids{"f1"}},
        BodyCase{"ArrayWithBadRecord", value_body("[" + record("f1") + "," + no_file_id + "]"),
                 "Could not parse body JSON structure: " +
                     json::to_text(value_body("[" + record("f1") + "," + no_file_id + "]"))},
        BodyCase{"ArrayOfNine", value_body(R"(["f1","3","Color","1","a4","","1","s","d"])"),
                 std::string(R"(Could not parse body JSON structure: ["f1","3","Color","1",)"
                             R"("a4","","1","s","d"])")},
        BodyCase{"Object", value_body(record("f1")), Ids{"f1"}},
        BodyCase{"ObjectWithoutFileId",
                 value_body(R"({"z":"1","orientation":"3","b":[1, 2],"a":{"y":null,"x":"\n"}})"),
                 std::string(R"(Could not parse body JSON structure: {"a":{"x":"\n","y":null},)"
                             R"("b":[1,2],"orientation":"3","z":"1"})")},
        BodyCase{"ObjectHoldingAList", value_body(R"({"files":)" + two_records + "}"),
                 "Could not parse body JSON structure: " +
                     json::to_text(value_body(R"({"files":)" + two_records + "}"))},
        BodyCase{"Null", json::Value(), std::string("Invalid body format in message")},
        BodyCase{"True", json::Value(true), std::string("Invalid body format in message")},
        BodyCase{"False", json::Value(false), std::string("Invalid body format in message")},
        BodyCase{"Integer", json::Value(42), std::string("Invalid body format in message")},
        BodyCase{"Double", json::Value(1.5), std::string("Invalid body format in message")}),
    [](const auto& info) { return info.param.name; });

// The second record is checked because it alone carries orderId; fields the object form omits,
// such as the target printer, stay empty.
TEST(MessageBody, KeepsEveryFieldOfEveryRecord) {
    auto files = parse_message_body(text_body(base64(two_records)));
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->size(), 2u);
    const PrintAttributes& second = (*files)[1];
    EXPECT_EQ(second.file_id, "f2");
    EXPECT_EQ(second.orientation, "3");
    EXPECT_EQ(second.color, ColorMode::Monochrome);
    EXPECT_EQ(second.copies, "2");
    EXPECT_EQ(second.paper_format, "iso_a4_210x297mm");
    EXPECT_EQ(second.page_ranges, "1-2");
    EXPECT_EQ(second.number_up, "1");
    EXPECT_EQ(second.sides, "one-sided");
    EXPECT_EQ(second.document_format, "application/pdf");
    EXPECT_EQ(second.print_scaling, "auto");
    EXPECT_EQ(second.target_printer, std::nullopt);
    EXPECT_EQ(second.order, "o9");

    // The same records given each way read the same.
    auto as_text = parse_message_body(text_body(two_records));
    // Base64, plain text and parsed value of the same list must give equal results, field for
    // field.
    auto as_value = parse_message_body(value_body(two_records));
    ASSERT_TRUE(as_text && as_value);
    EXPECT_EQ(*as_text, *files);
    EXPECT_EQ(*as_value, *files);

    auto array_form = parse_message_body(value_body(twelve));
    ASSERT_TRUE(array_form) << array_form.error();
    EXPECT_EQ(array_form->at(0).target_printer, "office");
    EXPECT_EQ(array_form->at(0).order, "o1");
    EXPECT_EQ(array_form->at(0).color, ColorMode::Color);
}

// TextWithRepeatedKey refuses the same repeat when it comes as text, so the two paths differ only
// there.
TEST(MessageBody, AKeyRepeatedInAValueIsTheLastOneGiven) {
    // The parsed body holds one member per key; only the text reading sees the repeat.
    auto files = parse_message_body(value_body(record("f1", R"(,"fileId":"f2")")));
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->at(0).file_id, "f2");
}

}  // namespace
}  // namespace tavlo

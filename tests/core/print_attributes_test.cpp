/*
 * Checks the readers that build a PrintAttributes record from JSON, either straight from text or
 * from a value that json::parse already produced, along with the list readers and the ColorMode
 * reader. Inputs are assembled as ordered key/raw-JSON member lists by required, with, without and
 * plus, and object renders them to text. Wanted records start from expected_required and are
 * altered by changed. Each Case carries the text, the outcome wanted from text and, where it
 * differs, the outcome wanted from the parsed value, and check compares a reader's result with
 * such an outcome. The table test runs every case through both readers, and the remaining tests
 * cover what may follow a record, error positions, lists, which field each key fills, and the
 * colour forms.
 */
#include "core/print_attributes.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavlo {
namespace {

using testing::HasSubstr;
using Members = std::vector<std::pair<std::string, std::string>>;  // key, raw JSON value

// The ten keys a record needs, each holding a quoted string. Their order is the order of positions
// in the array form, so fileId is value 0 and printScaling is value 9, as array10 and the key
// table below also assume.
Members required() {
    return {{"fileId", R"("f1")"},          {"orientation", R"("3")"},
            {"color", R"("Color")"},        {"copies", R"("2")"},
            {"paperFormat", R"("iso_a4")"}, {"pageRanges", R"("1-2")"},
            {"numberUp", R"("1")"},         {"sides", R"("one-sided")"},
            {"documentFormat", R"("pdf")"}, {"printScaling", R"("auto")"}};
}

// The record that required() should read to, built positionally. The two trailing nullopt values
// leave the optional target_printer and order absent, which is what every case without those keys
// expects.
PrintAttributes expected_required() {
    return PrintAttributes{"f1",         "3",         ColorMode::Color, "2",   "iso_a4",
                           "1-2",        "1",         "one-sided",      "pdf", "auto",
                           std::nullopt, std::nullopt};
}

// Replaces the value of the first member named key and keeps its place, or appends the member when
// no such key exists. For example, with(required(), "copies", "2") still puts copies fourth, but
// as a bare number.
Members with(Members m, const std::string& key, const std::string& raw) {
    for (auto& [k, v] : m) {
        if (k == key) {
            v = raw;
            return m;
        }
    }
    m.emplace_back(key, raw);
    return m;
}

// Drops every member named key, not just the first, so it also clears duplicates that plus put in.
Members without(Members m, const std::string& key) {
    std::erase_if(m, [&](const auto& member) { return member.first == key; });
    return m;
}

// Appends unconditionally, even when key is already there, which is how cases build objects with a
// repeated key such as a second sides.
Members plus(Members m, const std::string& key, const std::string& raw) {
    m.emplace_back(key, raw);
    return m;
}

// Renders members as a JSON object in list order. Keys are wrapped in quotes without escaping and
// values are pasted in as they stand, so each raw value must already be valid JSON text; an empty
// list gives {}.
std::string object(const Members& m) {
    std::string out = "{";
    for (const auto& [k, v] : m) {
        // Only the first member lacks a comma, because out is still the single "{" at that point.
        // For {{"a", "1"}, {"b", "2"}} this yields {"a": 1, "b": 2}.
        out += (out.size() > 1 ? ", \"" : "\"") + k + "\": " + v;
    }
    return out + "}";
}

// Takes a pointer to a data member and a value assignable to it, sets the field on a copy and
// returns that copy. This lets a wanted record be written as one base record plus the fields a
// case changes.
PrintAttributes changed(PrintAttributes a, auto field, auto value) {
    a.*field = std::move(value);
    return a;
}

// The outcome a case wants: a record, or an error text holding `error`.
struct Want {
    // Set when a case must read successfully to exactly this record; when empty, error is a text
    // that the reader's message must contain.
    std::optional<PrintAttributes> record;
    std::string error;
};
Want ok(PrintAttributes a) {
    return {std::move(a), {}};
}
Want fails(std::string error) {
    return {std::nullopt, std::move(error)};
}

// A fatal assertion here returns only from check, so one failing case still lets the calling loop
// try the others. The streamed got.error() is evaluated only when the assertion fails, that is,
// only when got holds an error.
void check(const json::Result<PrintAttributes>& got, const Want& want, const std::string& what) {
    if (want.record) {
        ASSERT_TRUE(got) << what << ": " << got.error();
        EXPECT_EQ(*got, *want.record) << what;
    } else {
        ASSERT_FALSE(got) << what;
        EXPECT_THAT(got.error(), HasSubstr(want.error)) << what;
    }
}

struct Case {
    // from_value defaults to nullopt, so most rows name a single outcome that holds for both
    // readers.
    Case(std::string name, std::string text, Want from_text,
         std::optional<Want> from_value = std::nullopt)
        : name(std::move(name)),
          text(std::move(text)),
          from_text(std::move(from_text)),
          from_value(std::move(from_value)) {}

    std::string name;
    std::string text;
    Want from_text;
    std::optional<Want> from_value;  // when the parsed value reads otherwise
};

// Cases read the same from text and from the parsed value, unless a case says otherwise.
std::vector<Case> cases() {
    const PrintAttributes base = expected_required();
    // The array form's first ten values, in the order of required(), with no closing bracket so
    // that a case can append optional values or just "]".
    const std::string array10 =
        R"(["f1", "3", "Color", "2", "iso_a4", "1-2", "1", "one-sided", "pdf", "auto")";
    // Where a row names two outcomes the readers part ways. Text reading rejects a repeated key,
    // while the parsed value keeps the later sides. Thirteen array values leave trailing
    // characters in text but give the value reader a length error. Of two bad members, the text
    // reader meets fileId first in text order, while the value reader meets copies first, as the
    // parsed value orders keys by bytes. orderId stands for order, so both together are a
    // duplicate even when one of them is null.
    return {
        {"the ten required keys", object(required()), ok(base)},
        {"keys in another order", object(plus(without(required(), "fileId"), "fileId", R"("f1")")),
         ok(base)},
        {"null optional fields are absent",
         object(plus(plus(required(), "targetPrinter", "null"), "order", "null")), ok(base)},
        {"empty optional texts are present",
         object(plus(plus(required(), "targetPrinter", R"("")"), "order", R"("")")),
         ok(changed(changed(base, &PrintAttributes::target_printer, std::string()),
                    &PrintAttributes::order, std::string()))},
        {"orderId fills order", object(plus(required(), "orderId", R"("o-7")")),
         ok(changed(base, &PrintAttributes::order, std::string("o-7")))},
        {"targetPrinter", object(plus(required(), "targetPrinter", R"("ipp://p")")),
         ok(changed(base, &PrintAttributes::target_printer, std::string("ipp://p")))},
        {"order and orderId",
         object(plus(plus(required(), "order", R"("a")"), "orderId", R"("b")")),
         fails("duplicate field `order`")},
        {"orderId and a null order",
         object(plus(plus(required(), "orderId", R"("b")"), "order", "null")),
         fails("duplicate field `order`")},
        {"a null orderId and order",
         object(plus(plus(required(), "orderId", "null"), "order", R"("a")")),
         fails("duplicate field `order`")},
        {"a known key twice", object(plus(required(), "sides", R"("two-sided-long-edge")")),
         fails("duplicate field `sides`"),
         ok(changed(base, &PrintAttributes::sides, std::string("two-sided-long-edge")))},
        {"copies as a number", object(with(required(), "copies", "2")),
         fails("invalid type: integer `2`, expected a string")},
        {"numberUp as a number", object(with(required(), "numberUp", "1.0")),
         fails("invalid type: floating point `1.0`, expected a string")},
        {"a null required text", object(with(required(), "fileId", "null")),
         fails("invalid type: null, expected a string")},
        {"a number for targetPrinter", object(plus(required(), "targetPrinter", "1")),
         fails("invalid type: integer `1`, expected a string")},
        {"keys in other case", object(with(without(required(), "fileId"), "FileId", R"("f1")")),
         fails("missing field `fileId`")},
        {"keys with underscores",
         R"({"file_id": "f1", "orientation": "3", "color": "Color", "copies": "2",
             "paper_format": "a4", "pageRanges": "", "numberUp": "1", "sides": "s",
             "documentFormat": "d", "printScaling": "p"})",
         fails("missing field `fileId`")},
        {"first missing key in position order",
         object(without(without(required(), "orientation"), "fileId")),
         fails("missing field `fileId`")},
        {"orientation before color", object(without(without(required(), "color"), "orientation")),
         fails("missing field `orientation`")},
        {"a bad member before any missing key", R"({"copies": 2})",
         fails("invalid type: integer `2`, expected a string")},
        {"unknown keys skipped whatever they hold",
         object(plus(plus(plus(required(), "x", R"({"fileId": 1, "y": [[]]})"), "x", "[1, 2]"), "z",
                     "null")),
         ok(base)},
        {"empty texts and letters for copies",
         R"({"fileId": "", "orientation": "", "color": "Monochrome", "copies": "many",
             "paperFormat": "", "pageRanges": "", "numberUp": "", "sides": "",
             "documentFormat": "", "printScaling": ""})",
         ok(PrintAttributes{
             "", "", ColorMode::Monochrome, "many", "", "", "", "", "", "", {}, {}})},
        {"texts kept as they decode", object(with(required(), "fileId", R"("  a\/b\u00e9  ")")),
         ok(changed(base, &PrintAttributes::file_id, std::string("  a/b\xC3\xA9  ")))},

        // ColorMode.
        {"Monochrome", object(with(required(), "color", R"("Monochrome")")),
         ok(changed(base, &PrintAttributes::color, ColorMode::Monochrome))},
        {"one-member object", object(with(required(), "color", R"({"Monochrome":null})")),
         ok(changed(base, &PrintAttributes::color, ColorMode::Monochrome))},
        {"one-member object with whitespace",
         object(with(required(), "color", "{ \n\"Color\" :\tnull }")), ok(base)},
        {"color in small letters", object(with(required(), "color", R"("color")")),
         fails("unknown variant `color`, expected `Color` or `Monochrome`")},
        {"MONOCHROME", object(with(required(), "color", R"("MONOCHROME")")),
         fails("unknown variant `MONOCHROME`")},
        {"empty color", object(with(required(), "color", R"("")")),
         fails("unknown variant ``, expected `Color` or `Monochrome`")},
        {"unknown name in the object", object(with(required(), "color", R"({"Grey": null})")),
         fails("unknown variant `Grey`")},
        {"true in the object", object(with(required(), "color", R"({"Color": true})")),
         fails("invalid type: boolean `true`, expected null")},
        {"0 in the object", object(with(required(), "color", R"({"Color": 0})")),
         fails("invalid type: integer `0`, expected null")},
        {"a text in the object", object(with(required(), "color", R"({"Color": "x"})")),
         fails("invalid type: string \"x\", expected null")},
        {"both names", object(with(required(), "color", R"({"Color": null, "Monochrome": null})")),
         fails("invalid value: map with more than one key, expected map with a single key")},
        {"empty object", object(with(required(), "color", "{}")),
         fails("invalid value: empty map, expected map with a single key")},
        {"a number", object(with(required(), "color", "1")),
         fails("invalid type: integer `1`, expected enum ColorMode")},
        {"null", object(with(required(), "color", "null")),
         fails("invalid type: null, expected enum ColorMode")},
        {"an array", object(with(required(), "color", R"(["Color"])")),
         fails("invalid type: sequence, expected enum ColorMode")},

        // Array form.
        {"twelve values", array10 + R"(, "p", "o"])",
         ok(changed(changed(base, &PrintAttributes::target_printer, std::string("p")),
                    &PrintAttributes::order, std::string("o")))},
        {"eleven values", array10 + R"(, "p"])",
         ok(changed(base, &PrintAttributes::target_printer, std::string("p")))},
        {"ten values", array10 + "]", ok(base)},
        {"null optional values", array10 + ", null, null]", ok(base)},
        {"colour object in the array",
         R"(["f1", "3", {"Color": null}, "2", "iso_a4", "1-2", "1", "one-sided", "pdf", "auto"])",
         ok(base)},
        {"nine values", R"(["f1", "3", "Color", "2", "iso_a4", "1-2", "1", "one-sided", "pdf"])",
         fails("invalid length 9, expected struct PrintAttributes with 12 elements")},
        {"empty array", "[]",
         fails("invalid length 0, expected struct PrintAttributes with 12 elements")},
        {"thirteen values", array10 + R"(, "p", "o", "x"])", fails("trailing characters"),
         fails("invalid length 13, expected fewer elements in array")},
        {"a number in the array",
         R"(["f1", "3", "Color", 2, "iso_a4", "1-2", "1", "one-sided", "pdf", "auto"])",
         fails("invalid type: integer `2`, expected a string")},

        // Other kinds.
        {"a string", R"("f1")",
         fails("invalid type: string \"f1\", expected struct PrintAttributes")},
        {"a number", "12", fails("invalid type: integer `12`, expected struct PrintAttributes")},
        {"a boolean", "false",
         fails("invalid type: boolean `false`, expected struct PrintAttributes")},
        {"null", "null", fails("invalid type: null, expected struct PrintAttributes")},

        // Several faults: text order against the parsed value's byte order.
        {"two bad members", object(with(with(required(), "fileId", "1"), "copies", "2")),
         fails("invalid type: integer `1`"), fails("invalid type: integer `2`")},
    };
}

// Every case text must pass json::parse before the value reader runs. The failures these rows
// expect therefore come from the record's shape and types rather than from JSON syntax, and the
// parser has to accept the repeated keys the duplicate rows use.
TEST(PrintAttributesReader, ReadsTextAndParsedValuesAlike) {
    for (const Case& c : cases()) {
        check(read_print_attributes(c.text), c.from_text, c.name + " (text)");
        auto value = json::parse(c.text);
        ASSERT_TRUE(value) << c.name << ": " << value.error();
        // The value reader is held to from_value when a row gives one, and to the text outcome
        // otherwise.
        check(read_print_attributes_value(*value), c.from_value.value_or(c.from_text),
              c.name + " (value)");
    }
}

// Only whitespace may follow a record in text. Anything else, including a second record, counts as
// trailing characters, and a leading UTF-8 byte order mark is refused.
TEST(PrintAttributesReader, TextMustEndAfterTheRecord) {
    const std::string text = object(required());
    check(read_print_attributes(text + " \n\t\r\n"), ok(expected_required()), "whitespace");
    check(read_print_attributes(text + " x"), fails("trailing characters at line 1 column "),
          "a letter");
    check(read_print_attributes(text + text), fails("trailing characters"), "a second record");
    check(read_print_attributes("\xEF\xBB\xBF" + text), fails("unexpected byte order mark"),
          "a byte-order mark");
    // Dropping the last character removes the closing brace, so the object never ends and reading
    // fails at end of input.
    check(read_print_attributes(text.substr(0, text.size() - 1)), fails("EOF while parsing"),
          "cut short");
}

TEST(PrintAttributesReader, TextErrorsCarryTheirPosition) {
    EXPECT_EQ(read_print_attributes("{\n  \"copies\": 2\n}").error(),
              "invalid type: integer `2`, expected a string at line 2 column 13");
    // For a duplicate, the position is just past the second key: "orderId" with its quotes ends at
    // column 24, so column 25 is the colon after it.
    EXPECT_EQ(read_print_attributes(R"({"order": "a", "orderId": "b"})").error(),
              "duplicate field `order` at line 1 column 25");
}

// The list readers take a JSON array of records, each record in either the object or the array
// form; an empty array gives an empty list.
TEST(PrintAttributesReader, ReadsLists) {
    const std::string rec = object(required());
    const std::string arr =
        R"(["f2", "3", "Monochrome", "2", "iso_a4", "1-2", "1", "one-sided", "pdf", "auto"])";
    PrintAttributes second = expected_required();
    second.file_id = "f2";
    second.color = ColorMode::Monochrome;

    auto empty = read_print_attributes_list(" [ ] ");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(read_print_attributes_list_value(json::Value::array())->empty());

    for (const std::string& text : {"[" + rec + ", " + arr + "]"}) {
        auto from_text = read_print_attributes_list(text);
        ASSERT_TRUE(from_text) << from_text.error();
        EXPECT_THAT(*from_text, testing::ElementsAre(expected_required(), second));
        // The same text parsed first must give the same two records, the second of them read from
        // the array form.
        auto from_value = read_print_attributes_list_value(*json::parse(text));
        ASSERT_TRUE(from_value) << from_value.error();
        EXPECT_THAT(*from_value, testing::ElementsAre(expected_required(), second));
    }

    // One bad element fails the whole list, and the list reader passes on that element's error.
    const std::string one_bad = "[" + rec + ", " + object(without(required(), "fileId")) + "]";
    EXPECT_THAT(read_print_attributes_list(one_bad).error(), HasSubstr("missing field `fileId`"));
    EXPECT_THAT(read_print_attributes_list_value(*json::parse(one_bad)).error(),
                HasSubstr("missing field `fileId`"));

    // A lone record is not a list: the list reader wants a sequence and names the map it found
    // instead.
    EXPECT_THAT(read_print_attributes_list(rec).error(),
                HasSubstr("invalid type: map, expected a sequence"));
    EXPECT_THAT(read_print_attributes_list_value(*json::parse(rec)).error(),
                HasSubstr("invalid type: map, expected a sequence"));
    EXPECT_THAT(read_print_attributes_list("[" + rec + "] x").error(),
                HasSubstr("trailing characters"));
    // The plain values of one record are no list of records.
    EXPECT_THAT(read_print_attributes_list(arr).error(),
                HasSubstr("expected struct PrintAttributes"));
}

// Each key fills the field of its position and no other; a key of another spelling is skipped
// whatever its value.
TEST(PrintAttributesKeys, FillTheFieldOfTheirPosition) {
    // Each spelling is paired with the field index it must fill. orderId shares order's index 11,
    // and an empty index marks a spelling the reader must treat as an unknown key, whether it
    // differs in case, uses underscores or is empty.
    const std::pair<const char*, std::optional<std::size_t>> keys[] = {
        {"fileId", 0},       {"orientation", 1},    {"color", 2},
        {"copies", 3},       {"paperFormat", 4},    {"pageRanges", 5},
        {"numberUp", 6},     {"sides", 7},          {"documentFormat", 8},
        {"printScaling", 9}, {"targetPrinter", 10}, {"order", 11},
        {"orderId", 11},     {"fileid", {}},        {"file_id", {}},
        {"Order", {}},       {"order_id", {}},      {"", {}}};
    // The key that index i normally has, removed from required() before the tested spelling is
    // added so that the field is not given twice. targetPrinter and order are not in required(),
    // so removing them changes nothing.
    const char* const own_keys[] = {"fileId",         "orientation",  "color",         "copies",
                                    "paperFormat",    "pageRanges",   "numberUp",      "sides",
                                    "documentFormat", "printScaling", "targetPrinter", "order"};
    // How the wanted record differs once index i is filled: "k" in a text field, or Monochrome for
    // the colour, since "k" is no colour variant.
    const std::function<void(PrintAttributes&)> fill[] = {
        [](PrintAttributes& a) { a.file_id = "k"; },
        [](PrintAttributes& a) { a.orientation = "k"; },
        [](PrintAttributes& a) { a.color = ColorMode::Monochrome; },
        [](PrintAttributes& a) { a.copies = "k"; },
        [](PrintAttributes& a) { a.paper_format = "k"; },
        [](PrintAttributes& a) { a.page_ranges = "k"; },
        [](PrintAttributes& a) { a.number_up = "k"; },
        [](PrintAttributes& a) { a.sides = "k"; },
        [](PrintAttributes& a) { a.document_format = "k"; },
        [](PrintAttributes& a) { a.print_scaling = "k"; },
        [](PrintAttributes& a) { a.target_printer = "k"; },
        [](PrintAttributes& a) { a.order = "k"; },
    };
    for (const auto& [key, index] : keys) {
        PrintAttributes expected = expected_required();
        Members members = required();
        if (index) {
            // Colour alone gets "Monochrome", a valid variant that differs from the base Color.
            // For orderId, at index 11, nothing is removed, orderId is appended with "k", and the
            // record must then have order "k".
            members = plus(without(members, own_keys[*index]), key,
                           *index == 2 ? R"("Monochrome")" : R"("k")");
            fill[*index](expected);
        } else {
            // An integer would fail the type check of any known text key, so a success equal to
            // the base record shows that the spelling was skipped.
            members = plus(members, key, "1");
        }
        const auto read = read_print_attributes(object(members));
        ASSERT_TRUE(read) << key << ": " << read.error();
        EXPECT_EQ(*read, expected) << key;
    }
}

// read_color_mode reads from a json::Reader over text, and read_color_mode_value reads from a
// value. Both accept the bare name and the one-member object with a null value; a boolean is
// neither form.
TEST(ColorModeReader, ReadsBothForms) {
    json::Reader text(R"({"Monochrome": null})");
    EXPECT_EQ(read_color_mode(text), ColorMode::Monochrome);
    EXPECT_EQ(read_color_mode_value(json::Value("Color")), ColorMode::Color);
    EXPECT_EQ(read_color_mode_value(*json::parse(R"({"Monochrome": null})")),
              ColorMode::Monochrome);
    EXPECT_THAT(read_color_mode_value(json::Value(true)).error(),
                HasSubstr("expected enum ColorMode"));
}

}  // namespace
}  // namespace tavlo

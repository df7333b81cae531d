/*
 * Tests `Record<T>`, which binds JSON keys to struct members through `field<&T::m>` descriptors.
 * Each record accepts an object keyed by name or alias, or a positional array at least
 * `min_array_length` long. Records nest: `item_record().codec()` serves as the element reader for
 * `Batch::items` and `Batch::first`. The tests read the same records from raw text with
 * `read_text`, from an already parsed `Value` with `read`, and from a `Reader` in the middle of a
 * stream. Errors from text end in "at line L column C", and errors from a parsed value carry no
 * position.
 */
#include "json/json_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavlo::json {
namespace {

using testing::HasSubstr;

// Records shaped like the ones the program reads, covering each kind of field.
struct Item {
    // Required: a missing `id` fails the read, as the fault table shows.
    std::string id;
    std::string label;  // defaulted: absent gives ""
    // Accepts integers from 0 to 4294967295 only. An absent key or null leaves it empty.
    std::optional<std::uint32_t> count;
    bool operator==(const Item&) const = default;
};

struct Batch {
    std::string name;  // also "title"
    Value body;
    std::vector<Item> items;  // defaulted: absent gives an empty list
    std::optional<Item> first;
    std::optional<std::int32_t> level;
    std::optional<double> amount;
    std::optional<bool> done;
    std::optional<std::uint64_t> total;
};

// The record is a function-local static, so it is built once and `batch_record` can keep using its
// codec. With `min_array_length` 1, `["i3"]` is a complete Item.
const Record<Item>& item_record() {
    static const Record<Item> record{{.name = "Item", .min_array_length = 1},
                                     {
                                         field<&Item::id>("id"),
                                         field<&Item::label>("label").defaulted(),
                                         field<&Item::count>("count"),
                                     }};
    return record;
}

// Field order fixes both the array positions and `key_index`: `name` is 0 and `total` is 7. The
// array form needs at least `name` and `body`.
const Record<Batch>& batch_record() {
    static const Record<Batch> record{
        {.name = "Batch", .min_array_length = 2},
        {
            field<&Batch::name>("name").also({"title"}),
            field<&Batch::body>("body"),
            field<&Batch::items>("items", list_of(item_record().codec())).defaulted(),
            field<&Batch::first>("first", item_record().codec()),
            field<&Batch::level>("level"),
            field<&Batch::amount>("amount"),
            field<&Batch::done>("done"),
            field<&Batch::total>("total"),
        }};
    return record;
}

// Covers each field path at once: the `title` alias fills `name`, and `items` mixes an object
// element with an array element. The numbers sit at the edges of their types (u32 max, i32 min,
// u64 max), and the integer 12 is accepted for a double. `body` is written back with its keys in
// sorted order.
TEST(JsonRecord, ReadsEveryKindOfField) {
    auto b = read_text(R"({"title": "n", "body": {"z": 1, "a": [null]}, "items": [{"id": "i1",
        "count": 4294967295}, ["i2", "L"]], "first": ["i3"], "level": -2147483648,
        "amount": 12, "done": false, "total": 18446744073709551615})",
                       batch_record());
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->name, "n");
    EXPECT_EQ(to_text(b->body), R"({"a":[null],"z":1})");
    ASSERT_EQ(b->items.size(), 2u);
    EXPECT_EQ(b->items[0], (Item{"i1", "", 4294967295u}));
    EXPECT_EQ(b->items[1], (Item{"i2", "L", std::nullopt}));
    EXPECT_EQ(b->first, (Item{"i3", "", std::nullopt}));
    EXPECT_EQ(b->level, -2147483648);
    EXPECT_EQ(b->amount, 12.0);
    EXPECT_EQ(b->done, false);
    EXPECT_EQ(b->total, 18446744073709551615u);
}

// A null `body` is kept as a null `Value` instead of failing. Null or absent optionals become
// `nullopt`, and the defaulted `items` becomes empty when absent.
TEST(JsonRecord, GivesAbsentValuesForAbsentKeysAndNulls) {
    auto b =
        read_text(R"({"name": "n", "body": null, "first": null, "level": null})", batch_record());
    ASSERT_TRUE(b) << b.error();
    EXPECT_TRUE(b->body.is_null());  // a required value field holds null as a value
    EXPECT_TRUE(b->items.empty());
    EXPECT_EQ(b->first, std::nullopt);
    EXPECT_EQ(b->level, std::nullopt);
    EXPECT_EQ(b->amount, std::nullopt);
}

// Missing fields are reported at the closing brace (`{"body": 1}` is 11 bytes, so column 11). A
// second key mapping to the same field, here the alias `title` after `name`, is reported at the
// colon after that key, column 33. Type and range faults point at the first byte of the value, for
// example column 57 for `count`. Both `1.0` and `1e0` are described as `1.0`. A value above u64
// max was already read as a double, so it fails on type rather than on range. A ninth array
// element fails at its own byte, column 44.
TEST(JsonRecord, ReportsFaultsFromText) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"body": 1})", "missing field `name` at line 1 column 11"},
        {R"({"name": "n"})", "missing field `body` at line 1 column 13"},
        {R"({"name": "n", "body": 1, "title": "t"})", "duplicate field `name` at line 1 column 33"},
        {R"({"name": 1, "body": 1})",
         "invalid type: integer `1`, expected a string at line 1 "
         "column 10"},
        {R"({"name": "n", "body": 1, "items": null})",
         "invalid type: null, expected a sequence at line 1 column 35"},
        {R"({"name": "n", "body": 1, "items": [{"id": "a"}, {"count": 1}]})",
         "missing field `id` at line 1 column 60"},
        {R"({"name": "n", "body": 1, "items": [{"id": "a", "label": null}]})",
         "invalid type: null, expected a string at line 1 column 57"},
        {R"({"name": "n", "body": 1, "items": [{"id": "a", "count": 4294967296}]})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 57"},
        {R"({"name": "n", "body": 1, "items": [{"id": "a", "count": -1}]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 57"},
        {R"({"name": "n", "body": 1, "items": [{"id": "a", "count": 1.0}]})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 57"},
        {R"({"name": "n", "body": 1, "items": [{"id": "a", "count": 1e0}]})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 57"},
        {R"({"name": "n", "body": 1, "level": 2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 35"},
        {R"({"name": "n", "body": 1, "amount": "12"})",
         "invalid type: string \"12\", expected f64 at line 1 column 36"},
        {R"({"name": "n", "body": 1, "total": 18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 35"},
        {R"(["n"])", "invalid length 1, expected struct Batch with 8 elements at line 1 column 5"},
        {R"([])", "invalid length 0, expected struct Batch with 8 elements at line 1 column 2"},
        {R"(["n", 1, [], null, null, null, null, null, 9])",
         "trailing characters at line 1 column 44"},
        {R"({"name": "n", "body": 1, "items": [[]]})",
         "invalid length 0, expected struct Item with 3 elements at line 1 column 37"},
        {R"("n")", "invalid type: string \"n\", expected struct Batch at line 1 column 1"},
        {R"({"name": "n", "body": 1, "first": 5})",
         "invalid type: integer `5`, expected struct Item at line 1 column 35"},
        {R"({"name": "n", "body": 1} x)", "trailing characters at line 1 column 26"},
        {R"({"name": "n", "body": [[[)", "EOF while parsing a list at line 1 column 25"},
    };
    // Each case must fail, with exactly this text including its position.
    for (const Case& c : cases) {
        auto b = read_text(c.text, batch_record());
        ASSERT_FALSE(b) << c.text;
        EXPECT_EQ(b.error(), c.error) << c.text;
    }
}

// Unknown keys are skipped whatever they hold, including nested containers, repeats of the same
// unknown key, and `Name`, since keys are matched case-sensitively. Skipping still counts nesting,
// so 100000 open brackets fail under an unknown key just as they do inside the `body` value.
TEST(JsonRecord, SkipsUnknownKeysWhateverTheirValue) {
    auto b = read_text(R"({"x": {"name": 1, "y": [[{}]]}, "name": "n", "x": 5, "Name": 1,
                           "body": true, "z": null})",
                       batch_record());
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->name, "n");
    EXPECT_EQ(b->body, Value(true));

    // A deep value under an unknown key is refused, never followed down the stack.
    const std::string deep = R"({"name": "n", "body": 1, "x": )" + std::string(100'000, '[');
    auto refused = read_text(deep, batch_record());
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("recursion limit exceeded"));
    auto in_value =
        read_text(R"({"name": "n", "body": )" + std::string(100'000, '['), batch_record());
    ASSERT_FALSE(in_value);
    EXPECT_THAT(in_value.error(), HasSubstr("recursion limit exceeded"));
}

// Two elements meet the minimum of 2, and the remaining fields take their absent values. In the
// full form the positions map in declaration order: `[["i"]]` goes to `items`, `["j", "", 2]` to
// `first`, then level 3, amount 4.5, done true and total 6.
TEST(JsonRecord, ArrayFormEndsAnywhereAfterTheMinimum) {
    auto b = read_text(R"(["n", {"k": 1}])", batch_record());
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->name, "n");
    EXPECT_TRUE(b->items.empty());
    auto full = read_text(R"(["n", 1, [["i"]], ["j", "", 2], 3, 4.5, true, 6])", batch_record());
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->first, (Item{"j", "", 2u}));
    EXPECT_EQ(full->total, 6u);
}

// Reading a parsed `Value` differs from reading text in three ways. The parser has already
// collapsed repeated keys to the last one, so only an alias clash counts as a duplicate. Members
// are visited in byte order, so the bad `level` is reported before the bad `name`. A nine-element
// array is refused by length rather than as trailing characters.
TEST(JsonRecord, ReadsFromParsedValues) {
    struct Case {
        const char* json;
        const char* error;  // "" when it reads
    };
    const Case cases[] = {
        {R"({"name": "n", "body": 1})", ""},
        {R"({"name": "a", "body": 1, "name": "b"})", ""},  // the parsed value kept the last
        {R"({"name": "n", "title": "t", "body": 1})", "duplicate field `name`"},
        {R"({"body": 1})", "missing field `name`"},
        // Members are taken in byte order: "body" < "level" < "name".
        {R"({"name": 1, "level": 2147483648, "body": 1})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"(["n", 1, [], null, null, null, null, null, 9])",
         "invalid length 9, expected fewer elements in array"},
        {R"(["n"])", "invalid length 1, expected struct Batch with 8 elements"},
        {R"(true)", "invalid type: boolean `true`, expected struct Batch"},
        {R"({"name": "n", "body": 1, "items": {}})", "invalid type: map, expected a sequence"},
        {R"({"name": "n", "body": 1, "total": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"name": "n", "body": 1, "total": 1.5})",
         "invalid type: floating point `1.5`, expected u64"},
    };
    for (const Case& c : cases) {
        auto value = parse(c.json);
        ASSERT_TRUE(value) << c.json;
        auto b = batch_record().read(*value);
        // An empty expected error means the case must read.
        if (*c.error == '\0') {
            EXPECT_TRUE(b) << c.json << ": " << b.error();
        } else {
            ASSERT_FALSE(b) << c.json;
            EXPECT_EQ(b.error(), c.error) << c.json;
        }
    }
    // The last of the repeated `name` keys is the one kept.
    auto last = batch_record().read(*parse(R"({"name": "a", "body": 1, "name": "b"})"));
    EXPECT_EQ(last->name, "b");
}

// With `.secret = true` no error may quote the found value, whether it is a number, a string, a
// float, or the whole input given as a string. This holds for both the text path and the
// parsed-value path.
TEST(JsonRecord, SecretRecordsShowNoFoundValue) {
    static const Record<Item> secret{{.name = "Secret", .min_array_length = 1, .secret = true},
                                     {field<&Item::id>("id"), field<&Item::count>("count")}};
    for (const char* text : {R"({"id": 98765432109})", R"({"id": "a", "count": 98765432109})",
                             R"({"id": "a", "count": "98765432109"})", R"("98765432109")",
                             R"([98765432109])", R"({"id": "a", "count": 98765432109.5})"}) {
        auto r = read_text(text, secret);
        ASSERT_FALSE(r) << text;
        EXPECT_THAT(r.error(), testing::Not(HasSubstr("98765432109"))) << r.error();
        auto v = secret.read(*parse(text));
        ASSERT_FALSE(v) << text;
        EXPECT_THAT(v.error(), testing::Not(HasSubstr("98765432109"))) << v.error();
    }
    // The reader is back to showing values once the secret record is read.
    Reader reader(R"([{"id": "a"}, 5])");
    ASSERT_TRUE(reader.begin_array());
    ASSERT_TRUE(*reader.next_element());
    ASSERT_TRUE(secret.read(reader));
    ASSERT_TRUE(*reader.next_element());
    EXPECT_THAT(reader.read_string().error(), HasSubstr("integer `5`"));
}

// An alias resolves to the index of its field, and lookup is case-sensitive. `expecting()` returns
// the "struct <name>" wording used in type errors.
TEST(JsonRecord, TellsTheFieldOfAKeyOrAlias) {
    EXPECT_EQ(batch_record().key_index("name"), 0u);
    EXPECT_EQ(batch_record().key_index("title"), 0u);
    EXPECT_EQ(batch_record().key_index("total"), 7u);
    EXPECT_EQ(batch_record().key_index("Name"), std::nullopt);
    EXPECT_EQ(batch_record().expecting(), "struct Batch");
}

// Two accepted names are joined with "or", and three or more are listed after "one of" separated
// by commas. Passing `true` leaves out the found name.
TEST(JsonRecord, UnknownVariantNamesTheAcceptedOnes) {
    const std::string_view two[] = {"Color", "Monochrome"};
    const std::string_view three[] = {"a", "b", "c"};
    EXPECT_EQ(errors::unknown_variant("x", two),
              "unknown variant `x`, expected `Color` or "
              "`Monochrome`");
    EXPECT_EQ(errors::unknown_variant("x", three),
              "unknown variant `x`, expected one of `a`, "
              "`b`, `c`");
    EXPECT_EQ(errors::unknown_variant("x", two, true),
              "unknown variant, expected `Color` or "
              "`Monochrome`");
}

}  // namespace
}  // namespace tavlo::json

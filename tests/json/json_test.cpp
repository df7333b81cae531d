/*
 * Tests the streaming `Reader` and the tree `Value` built by `parse`. The reader is driven step by
 * step: `begin_object`/`begin_array`, then `next_key` or `next_element` until it reports the end,
 * with a `read_*` or `skip_value` call for each value and `finish` at the end. `parse` builds a
 * `Value`, which `to_text` writes back compactly and `describe` names in error wording. Every
 * error ends in "at line L column C". Nesting is capped by a depth limit instead of being left to
 * recursion.
 */
#include "json/json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavlo::json {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The error of parsing `text` whole, or "" when it parsed.
std::string parse_error(std::string_view text) {
    // An empty string means the text parsed, so a table can list "" for success.
    auto v = parse(text);
    return v ? std::string() : v.error();
}

// The reader reports every key in text order, repeats included, which a parsed `Value` would not.
// `next_key` yields an expected optional: an error fails the read, and an empty optional ends the
// object. Each key's value must be consumed, here by `skip_value`, before the next key is asked
// for.
TEST(JsonReader, SeesRepeatedKeysInTextOrder) {
    Reader reader(R"({"b": 1, "a": [true], "b": null})");
    ASSERT_TRUE(reader.begin_object());
    std::vector<std::string> keys;
    while (true) {
        auto key = reader.next_key();
        ASSERT_TRUE(key) << key.error();
        if (!*key) {
            break;
        }
        keys.push_back(**key);
        ASSERT_TRUE(reader.skip_value());
    }
    EXPECT_THAT(keys, ElementsAre("b", "a", "b"));
    EXPECT_TRUE(reader.finish());
}

// Of the two `a` keys only the second survives, and keys are written sorted by raw bytes, so the
// two-byte UTF-8 key `é` comes last. All whitespace is dropped on output.
TEST(JsonValue, KeepsTheLastRepeatedKeyInByteOrderAndWritesCompactly) {
    // Byte order: "B" 0x42 < "_" 0x5F < "a" 0x61 < "é" 0xC3 0xA9.
    auto v = parse("{ \"é\": 1, \"a\": 1, \"_\": [ 1 , 2 ], \"B\": {}, \"a\": \"last\" }");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(to_text(*v), R"({"B":{},"_":[1,2],"a":"last","é":1})");
}

TEST(JsonValue, WritesEscapesAndNumbersBack) {
    auto v = parse(R"(["a\"b\\c\n\u0001", 18446744073709551615, -5, 1.5, -0.0, 1E2])");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(to_text(*v), R"(["a\"b\\c\n\u0001",18446744073709551615,-5,1.5,-0.0,100.0])");
}

// A string built in C++ can hold bytes that are not UTF-8. The invalid byte 0xFF is written as the
// replacement character (EF BF BD) rather than raising an error.
TEST(JsonValue, WritesInvalidUtf8FromElsewhereWithoutThrowing) {
    Value v = std::string("a\xff");
    EXPECT_EQ(to_text(v), "\"a\xEF\xBF\xBD\"");
}

// Number types: a non-negative integer is held as `uint64_t`, a negative one (and "-0") as
// `int64_t`, and anything with a fraction or exponent, or outside both integer ranges, as
// `double`. `1e-400` underflows to 0.0, whereas `1e400` is refused later as out of range.
// Comparing `index()` checks the kind of number held, not only its value.
TEST(JsonReader, KeepsIntegersAndTheirSignApartFromFloats) {
    struct Case {
        const char* text;
        Number number;
    };
    const Case cases[] = {
        {"0", std::uint64_t{0}},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"-1", std::int64_t{-1}},
        {"-0", std::int64_t{0}},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775809", -9223372036854775809.0},
        {"1.0", 1.0},
        {"1e2", 100.0},
        {"2E-1", 0.2},
        {"1e-400", 0.0},
    };
    for (const Case& c : cases) {
        Reader reader(c.text);
        auto n = reader.read_number();
        ASSERT_TRUE(n) << c.text << ": " << n.error();
        EXPECT_EQ(n->index(), c.number.index()) << c.text;
        EXPECT_EQ(*n, c.number) << c.text;
    }

    auto v = parse("[1, -1, 1.0, -0]");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
    EXPECT_TRUE((*v)[2].is_number_float());
    EXPECT_TRUE((*v)[3].is_number_integer() && !(*v)[3].is_number_unsigned());

    // A negative zero written as a float keeps its sign bit, unlike "-0", which becomes an
    // integer.
    Reader negative_zero("-0.0");
    auto z = negative_zero.read_number();
    ASSERT_TRUE(z);
    EXPECT_TRUE(std::signbit(std::get<double>(*z)));
}

TEST(JsonReader, DecodesStrings) {
    struct Case {
        const char* text;
        std::string decoded;
    };
    const Case cases[] = {
        {R"("")", ""},
        {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"\"\xF0\x9F\x98\x80 \xC3\xA9\"", "\xF0\x9F\x98\x80 \xC3\xA9"},
        {R"("\u0000")", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        Reader reader(c.text);
        auto s = reader.read_string();
        ASSERT_TRUE(s) << c.text << ": " << s.error();
        EXPECT_EQ(*s, c.decoded) << c.text;
    }
}

TEST(JsonReader, RefusesWhatRfc8259DoesNotAllow) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n\t\r ", "EOF while parsing a value at line 2 column 3"},
        {"\xEF\xBB\xBF{}", "unexpected byte order mark at line 1 column 1"},
        {" \xEF\xBB\xBF{}", "expected value at line 1 column 2"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"trUe", "invalid literal at line 1 column 3"},
        {"'a'", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {R"("\ud83d")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\ude00")", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},          // overlong
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},      // surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // > U+10FFFF
        {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},          // cut short
        {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
        {"{\n  \"a\": tru\n}", "invalid literal at line 2 column 11"},
        {"[\n1,\n\n  x]", "expected value at line 4 column 3"},
    };
    // `PrintToString` shows the control and high bytes of a failing input in readable form.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_error(c.text), c.error) << testing::PrintToString(std::string(c.text));
    }
}

// Whitespace is allowed before and after the top-level value and around every token.
TEST(JsonReader, AcceptsWhitespaceAroundTheValue) {
    auto v = parse(" \t\r\n{ \"a\" : [ 1 , { } ] }\n\n \t");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(to_text(*v), R"({"a":[1,{}]})");
}

// The nesting limit is 128. The 129th `[` fails at column 129 for both `parse` and `skip_value`,
// and the test checks this instead of letting 100000 levels exhaust the stack. Nested objects are
// limited the same way.
TEST(JsonReader, LimitsNestingInsteadOfOverflowingTheStack) {
    const std::string arrays(100'000, '[');
    EXPECT_EQ(parse_error(arrays), "recursion limit exceeded at line 1 column 129");

    Reader skipping(arrays);
    auto skipped = skipping.skip_value();
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error(), "recursion limit exceeded at line 1 column 129");

    std::string objects;
    for (int i = 0; i < 100'000; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_THAT(parse_error(objects), HasSubstr("recursion limit exceeded"));

    // Exactly at the limit is fine.
    const std::string deepest = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(parse_error(deepest), "");
    // Wrapping the 128 levels in one more pair makes 129, which is one past the limit.
    EXPECT_THAT(parse_error("[" + deepest + "]"), HasSubstr("recursion limit exceeded"));

    // `max_depth` lowers the limit. With 1, the second `[` is refused.
    Reader shallow("[[1]]", {.max_depth = 1});
    EXPECT_THAT(shallow.read_value().error(), HasSubstr("recursion limit exceeded"));
}

// The redacting reader hides the found value only for numbers and strings. Booleans, null and
// containers are described the same way in both modes.
TEST(JsonReader, DescribesWhatItFoundWhereSomethingElseWasWanted) {
    struct Case {
        const char* text;
        const char* error;
        const char* redacted;
    };
    const Case cases[] = {
        {"3", "invalid type: integer `3`, expected a string at line 1 column 1",
         "invalid type: integer, expected a string at line 1 column 1"},
        {"-3", "invalid type: integer `-3`, expected a string at line 1 column 1",
         "invalid type: integer, expected a string at line 1 column 1"},
        {" 2.0", "invalid type: floating point `2.0`, expected a string at line 1 column 2",
         "invalid type: floating point, expected a string at line 1 column 2"},
        {"true", "invalid type: boolean `true`, expected a string at line 1 column 1",
         "invalid type: boolean `true`, expected a string at line 1 column 1"},
        {"null", "invalid type: null, expected a string at line 1 column 1",
         "invalid type: null, expected a string at line 1 column 1"},
        {"[1]", "invalid type: sequence, expected a string at line 1 column 1",
         "invalid type: sequence, expected a string at line 1 column 1"},
        {"{}", "invalid type: map, expected a string at line 1 column 1",
         "invalid type: map, expected a string at line 1 column 1"},
    };
    for (const Case& c : cases) {
        Reader plain(c.text);
        EXPECT_EQ(plain.read_string().error(), c.error);
        Reader redacting(c.text, {.redact_values = true});
        EXPECT_EQ(redacting.read_string().error(), c.redacted);
    }

    // A found string is quoted with its escapes re-applied, so `\"` appears inside the message.
    Reader string_found("\"s3cr\\\"et\"");
    EXPECT_EQ(string_found.read_bool().error(),
              "invalid type: string \"s3cr\\\"et\", expected a boolean at line 1 column 1");
    Reader redacted_string("\"s3cret\"", {.redact_values = true});
    EXPECT_EQ(redacted_string.read_bool().error(),
              "invalid type: string, expected a boolean at line 1 column 1");

    // A broken value is reported as such, not as a type.
    Reader broken("\"a\\q\"");
    EXPECT_EQ(broken.read_bool().error(), "invalid escape at line 1 column 4");
}

// `describe` gives the wording used in type errors, and its second argument hides the value of
// numbers and strings.
TEST(JsonValue, DescribesValues) {
    EXPECT_EQ(describe(Value(3u)), "integer `3`");
    EXPECT_EQ(describe(Value(-3)), "integer `-3`");
    EXPECT_EQ(describe(Value(1.5)), "floating point `1.5`");
    EXPECT_EQ(describe(Value("x\ny")), "string \"x\\ny\"");
    EXPECT_EQ(describe(Value("secret"), true), "string");
    EXPECT_EQ(describe(Value(1.5), true), "floating point");
    EXPECT_EQ(describe(Value(nullptr)), "null");
    EXPECT_EQ(describe(Value::array()), "sequence");
    EXPECT_EQ(describe(Value::object()), "map");
}

// Skipping follows brackets and strings, so the `]}` inside `"]}"` does not end the skipped value
// early. After the array closes, the depth is back to 0 and `finish` succeeds.
TEST(JsonReader, SkipsNestedValuesAndKeepsItsPlace) {
    Reader reader(R"([{"a": [1, {"b": "]}"}], "c": {}}, "after"])");
    ASSERT_TRUE(reader.begin_array());
    ASSERT_TRUE(*reader.next_element());
    ASSERT_TRUE(reader.skip_value());
    ASSERT_TRUE(*reader.next_element());
    EXPECT_EQ(reader.read_string().value(), "after");
    EXPECT_FALSE(*reader.next_element());
    EXPECT_EQ(reader.depth(), 0u);
    EXPECT_TRUE(reader.finish());
}

TEST(JsonReader, ReportsThePositionOfTheLastByteTaken) {
    Reader reader("{\n  \"a\": 1\n}");
    ASSERT_TRUE(reader.begin_object());
    ASSERT_TRUE(reader.next_key());
    ASSERT_TRUE(reader.read_number());
    EXPECT_EQ(reader.position(), (Position{2, 8}));
    EXPECT_EQ(reader.error("boom"), "boom at line 2 column 8");
    EXPECT_EQ(reader.error_at_next("next"), "next at line 3 column 1");
}

}  // namespace
}  // namespace tavlo::json

#pragma once

// Strict JSON reading over text. `Reader` is a pull reader: the caller asks for the next value of
// the kind it wants, walks arrays and objects member by member and sees every key in the order of
// the text, repeated keys included, so record readers can refuse a key given twice. Every error
// text ends with " at line {} column {}".
//
// The "JSON value" is nlohmann::json: its objects keep one member per key (the last one given when
// the text repeats a key) in ascending byte order, and `to_text` writes it back compactly.
//
// What the reader accepts is RFC 8259 and nothing more: no byte-order mark, no comments, no
// trailing commas, no leading zeros, strings of well-formed UTF-8 without lone surrogates, and
// nesting up to `ReadOptions::max_depth` arrays and objects.
//
// Our own reader, not a parser's DOM: errors need positions, a key repeated (also through
// another alias of one field) must be seen, and records must read alike from text and values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_tokenizer.hpp"

namespace tavlo::json {

using Value = nlohmann::json;

struct ReadOptions {
    // Describe strings and numbers met where something else was wanted without their content, for
    // records that hold secrets (the texts end up in logs).
    bool redact_values = false;
    // Arrays and objects nested deeper than this fail the read instead of exhausting the stack.
    std::size_t max_depth = 128;
};

// Reads `text`, which must outlive the reader. Errors point at the byte where the fault was seen:
// a syntax fault or a wrong type at its first byte, "missing field" at the closing brace.
class Reader {
  public:
    explicit Reader(std::string_view text, ReadOptions options = {});

    const ReadOptions& options() const { return options_; }
    void set_redact_values(bool on) { options_.redact_values = on; }

    // Skips whitespace and tells the kind of the next value without taking it. Fails on the end of
    // the input and on a byte that starts no value.
    Result<Kind> peek() { return tokens_.peek(); }

    // Each takes the next value; a value of another kind fails with "invalid type: {found},
    // expected {expected}".
    Result<void> read_null(std::string_view expected = "null");
    Result<bool> read_bool(std::string_view expected = "a boolean");
    Result<Number> read_number(std::string_view expected = "a number");
    Result<std::string> read_string(std::string_view expected = "a string");

    // Arrays: begin_array(), then next_element() before each element; it answers false (and takes
    // the closing bracket) when the array ends. Exactly one value must be read between two calls.
    Result<void> begin_array(std::string_view expected = "a sequence");
    Result<bool> next_element();

    // Objects: begin_object(), then next_key() before each member: the member's key with escapes
    // undone and its colon taken, or nullopt (and the closing brace taken) when the object ends.
    // Then exactly one value must be read.
    Result<void> begin_object(std::string_view expected = "a map");
    Result<std::optional<std::string>> next_key();

    // Takes the next value whatever it is (checked all the same), without recursion.
    Result<void> skip_value();
    // Takes the next value as a JSON value.
    Result<Value> read_value();
    // After the last value: only whitespace may remain ("trailing characters" otherwise).
    Result<void> finish();

    // "invalid type: {description of the next value}, expected {expected}" at that value. A
    // syntax error in the value is returned instead. Takes nothing.
    std::string invalid_type(std::string_view expected);
    // `message` with the position of the last byte taken.
    std::string error(std::string_view message) const;
    // `message` with the position of the next byte after whitespace (or of the last byte at the
    // end of the input).
    std::string error_at_next(std::string_view message);
    Position position() const { return tokens_.position(); }
    // Byte offset of the next byte, and an error at a byte offset taken earlier (after peek(),
    // offset() is where the next value starts).
    std::size_t offset() const { return tokens_.offset(); }
    std::string error_at(std::size_t offset, std::string_view message) const {
        return tokens_.fail_at(offset, message);
    }

    // How deep the reader is in arrays and objects now.
    std::size_t depth() const { return levels_.size(); }

  private:
    struct Level {
        bool object;
        bool first;
    };

    Result<void> open(bool object);
    // Takes one scalar, or opens one container, at the current position.
    Result<void> step_into_value();
    // Takes the next value and all it holds, without recursion: `take_value()` takes one scalar or
    // opens one container, `on_key(key)` has each member's key before its value, `on_close()`
    // runs as each container inside ends.
    template <class TakeValue, class OnKey, class OnClose>
    Result<void> walk_value(TakeValue take_value, OnKey on_key, OnClose on_close);
    // A null, boolean, number or string of that kind, at the current position.
    Result<Value> read_scalar(Kind kind);
    Result<std::string> describe_next();

    Tokenizer tokens_;
    ReadOptions options_;
    std::vector<Level> levels_;
};

// The whole text as one JSON value, followed by nothing but whitespace.
Result<Value> parse(std::string_view text, ReadOptions options = {});

// Compact JSON text of `value`: no blanks, object members in the order the value holds them
// (ascending byte order of the keys). A string that is not UTF-8 (only possible in values built
// elsewhere) has its bad bytes replaced by U+FFFD instead of failing.
std::string to_text(const Value& value);

// What the reader met, for "invalid type" and "invalid value" texts: `integer `3``,
// `floating point `1.5``, `string "abc"`, `boolean `true``, `null`, `sequence`, `map`; with
// `redact` strings and numbers lose their content (`string`, `integer`, `floating point`).
std::string describe(const Number& number, bool redact = false);
std::string describe_string(std::string_view text, bool redact = false);
std::string describe(const Value& value, bool redact = false);

// The error sentences shared by every reader, without position.
namespace errors {
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected `A` or `B`"; the name is left out when `redact`.
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                            bool redact = false);
}  // namespace errors

}  // namespace tavlo::json

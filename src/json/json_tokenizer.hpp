#pragma once

// The lexical half of the JSON reader (json.hpp): white space, the scalar tokens and positions.
// It knows nothing of nesting; the Reader keeps that.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavlo::json {

template <class T>
using Result = std::expected<T, std::string>;

enum class Kind { Null, Boolean, Number, String, Array, Object };

// A number token as written: an integer without fraction or exponent is `std::uint64_t` when it
// has no minus sign and `std::int64_t` when it has one ("-0" included); everything else, and an
// integer beyond the 64-bit ranges, is a `double`.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// Where an error is: the 1-based line, and the bytes into that line up to and including the
// byte meant (0 when it is the start of the line).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

// Reads tokens from `text`, which must outlive it. Each token reader starts at the token's first
// byte (after peek()) and fails with the error text at the byte where the fault was seen.
class Tokenizer {
  public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    void skip_whitespace();
    bool at_end() const { return pos_ >= text_.size(); }
    // The next byte; not at the end.
    unsigned char byte() const { return static_cast<unsigned char>(text_[pos_]); }
    // Takes one byte of punctuation.
    void take() { ++pos_; }
    std::size_t offset() const { return pos_; }
    // Back to an offset taken earlier.
    void rewind(std::size_t offset) { pos_ = offset; }

    // Skips whitespace and tells the kind of the value that starts at the next byte. Fails on the
    // end of the input and on a byte that starts no value.
    Result<Kind> peek();
    // `word` ("null", "true", "false") at the next byte.
    Result<void> literal(std::string_view word);
    Result<Number> number();
    // A string with its escapes undone; well-formed UTF-8 without lone surrogates.
    Result<std::string> string();

    // `message` " at line {} column {}" of the byte with index `index` (or of the last byte when
    // `index` is the end).
    std::string fail_at(std::size_t index, std::string_view message) const;
    std::string fail_here(std::string_view message) const { return fail_at(pos_, message); }
    // The position of the end of what was taken: the last byte taken.
    Position position() const;

  private:
    // Where the parts of a number token lie in the text.
    struct NumberSpan {
        std::size_t start = 0;  // the sign or the first digit
        std::size_t int_start = 0;
        std::size_t int_end = 0;
        std::size_t exp_start = 0;  // the exponent's first digit; 0 without an exponent
        std::size_t end = 0;
        bool negative = false;
        bool is_float = false;  // a fraction or an exponent
    };

    // Takes a number token's bytes and checks its syntax.
    Result<NumberSpan> number_span();
    // The integer a token without fraction or exponent holds; nullopt beyond the 64-bit ranges.
    std::optional<Number> integer_of(const NumberSpan& span) const;
    // Whether a value beyond the double range is tiny (and rounds to zero), not huge.
    bool rounds_to_zero(const NumberSpan& span) const;
    // After the backslash: one escape, its bytes appended to `out`.
    Result<void> escape(std::string& out);
    // After the `u` of an escape: the code point, with the low half of a surrogate pair.
    Result<void> unicode_escape(std::string& out);
    Result<std::uint32_t> hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace tavlo::json

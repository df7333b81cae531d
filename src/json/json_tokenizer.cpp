/*
 * Turns JSON text into scalar tokens by moving one byte offset, pos_, through a string_view it
 * does not own. A caller first calls peek(), which skips whitespace and classifies the next byte,
 * then calls the matching reader (literal, number or string), which takes the token starting at
 * that byte. Numbers are checked for syntax into a NumberSpan, then read as a 64-bit integer or a
 * double from that span. Strings copy plain ASCII in runs and decode escapes and UTF-8 apart.
 * Every failure comes back as a message with the line and column of the faulty byte.
 */
#include "json/json_tokenizer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tavlo::json {

namespace {

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

Position position_of_end(std::string_view text, std::size_t end) {
    end = std::min(end, text.size());
    const std::string_view before = text.substr(0, end);
    Position p;
    p.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t newline = before.rfind('\n');
    p.column = newline == std::string_view::npos ? end : end - newline - 1;
    return p;
}

// What a one-letter escape stands for, `u` aside; 0 for a letter that is no escape.
char escaped_byte(char letter) {
    switch (letter) {
        case '"':
        case '\\':
        case '/':
            return letter;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

}  // namespace

void Tokenizer::skip_whitespace() {
    while (!at_end()) {
        const unsigned char c = byte();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
        }
        ++pos_;
    }
}

std::string Tokenizer::fail_at(std::size_t index, std::string_view message) const {
    Position p;
    if (index >= text_.size()) {
        p = position_of_end(text_, text_.size());
    } else {
        // The byte's own line, also when the byte is a line feed.
        p = position_of_end(text_, index);
        ++p.column;
    }
    return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

Position Tokenizer::position() const {
    return position_of_end(text_, pos_);
}

Result<Kind> Tokenizer::peek() {
    skip_whitespace();
    if (at_end()) {
        return std::unexpected(fail_here("EOF while parsing a value"));
    }
    // Only the first byte decides the kind; "nul" is still Null here, and literal() checks the
    // remaining bytes.
    switch (byte()) {
        case 'n':
            return Kind::Null;
        case 't':
        case 'f':
            return Kind::Boolean;
        case '"':
            return Kind::String;
        case '[':
            return Kind::Array;
        case '{':
            return Kind::Object;
        case '-':
            return Kind::Number;
        default:
            break;
    }
    if (is_digit(byte())) {
        return Kind::Number;
    }
    // A byte order mark gets its own message only when it opens the text; anywhere else it is just
    // "expected value".
    if (pos_ == 0 && text_.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(fail_here("unexpected byte order mark"));
    }
    return std::unexpected(fail_here("expected value"));
}

// Compares byte by byte and stops at the first mismatch, so the error points at the differing
// byte. Bytes after the word are left to the caller.
Result<void> Tokenizer::literal(std::string_view word) {
    for (char c : word) {
        if (at_end()) {
            return std::unexpected(fail_here("EOF while parsing a value"));
        }
        if (text_[pos_] != c) {
            return std::unexpected(fail_here("invalid literal"));
        }
        ++pos_;
    }
    return {};
}

// Follows the JSON grammar: an optional minus, then a lone 0 or digits not starting with 0, an
// optional fraction with at least one digit, and an optional exponent with an optional sign and at
// least one digit. For "-12.5e+3": start 0, int_start 1, int_end 3, exp_start 7, end 8, is_float.
Result<Tokenizer::NumberSpan> Tokenizer::number_span() {
    NumberSpan span{.start = pos_};
    const auto digit_here = [&] { return !at_end() && is_digit(byte()); };
    const auto invalid = [&] {
        // When the token is cut off by the end of the text, the error is EOF; otherwise it is
        // "invalid number" at the byte that broke the grammar.
        return std::unexpected(at_end() ? fail_here("EOF while parsing a value")
                                        : fail_here("invalid number"));
    };
    // byte() needs a byte to be there, so this relies on peek() having reported Number at this
    // offset.
    span.negative = byte() == '-';
    if (span.negative) {
        ++pos_;
    }
    if (!digit_here()) {
        return invalid();
    }
    span.int_start = pos_;
    if (byte() == '0') {
        ++pos_;
        // A leading zero followed by a digit, as in "01", is refused at the second digit.
        if (digit_here()) {
            return std::unexpected(fail_here("invalid number"));
        }
    } else {
        while (digit_here()) {
            ++pos_;
        }
    }
    span.int_end = pos_;
    if (!at_end() && byte() == '.') {
        span.is_float = true;
        ++pos_;
        if (!digit_here()) {
            return invalid();
        }
        while (digit_here()) {
            ++pos_;
        }
    }
    if (!at_end() && (byte() == 'e' || byte() == 'E')) {
        span.is_float = true;
        ++pos_;
        if (!at_end() && (byte() == '+' || byte() == '-')) {
            ++pos_;
        }
        if (!digit_here()) {
            return invalid();
        }
        span.exp_start = pos_;
        while (digit_here()) {
            ++pos_;
        }
    }
    span.end = pos_;
    return span;
}

// from_chars reads only the integer digits into a uint64; overflow gives nullopt, and number()
// then reads the token as a double.
std::optional<Number> Tokenizer::integer_of(const NumberSpan& span) const {
    std::uint64_t magnitude = 0;
    const char* digits_end = text_.data() + span.int_end;
    const auto [ptr, ec] = std::from_chars(text_.data() + span.int_start, digits_end, magnitude);
    if (ec != std::errc{} || ptr != digits_end) {
        return std::nullopt;
    }
    if (!span.negative) {
        return Number{magnitude};
    }
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (magnitude < limit) {
        return Number{-static_cast<std::int64_t>(magnitude)};
    }
    // 2^63 cannot be negated as an int64, so it maps straight to the minimum.
    // "-9223372036854775808" fits; one more gives nullopt.
    if (magnitude == limit) {
        return Number{std::numeric_limits<std::int64_t>::min()};
    }
    return std::nullopt;
}

// Called only after from_chars has reported out of range. A negative sum of exponent and
// leading-digit place means the value is below 1, so it lies at the tiny end. "0.001e-400" gives
// -3 + -400 < 0 and is tiny, while "1e400" gives 0 + 400 and is huge. An all-zero mantissa counts
// as tiny.
bool Tokenizer::rounds_to_zero(const NumberSpan& span) const {
    // The decimal exponent of the leading significant digit tells a tiny value from a huge one.
    long long exponent = 0;
    if (span.exp_start != 0) {
        const bool exp_negative = text_[span.exp_start - 1] == '-';
        for (std::size_t i = span.exp_start; i < span.end; ++i) {
            // The clamp at 1e9 keeps a long run of exponent digits from overflowing long long
            // without changing which side the sum falls on.
            exponent = std::min<long long>(exponent * 10 + (text_[i] - '0'), 1'000'000'000);
        }
        if (exp_negative) {
            exponent = -exponent;
        }
    }
    // Place of the first nonzero digit: 0 for units, 1 for tens, -1 for tenths...
    long long place = 0;
    bool nonzero = false;
    for (std::size_t i = span.int_start; i < span.int_end; ++i) {
        if (text_[i] != '0') {
            place = static_cast<long long>(span.int_end - i) - 1;
            nonzero = true;
            break;
        }
    }
    // Fraction digits are scanned only when the integer part is all zeros; the loop stops at 'e'
    // or 'E' because of is_digit.
    if (!nonzero && span.int_end < text_.size() && text_[span.int_end] == '.') {
        for (std::size_t i = span.int_end + 1; i < span.end && is_digit(text_[i]); ++i) {
            if (text_[i] != '0') {
                place = -static_cast<long long>(i - span.int_end);
                nonzero = true;
                break;
            }
        }
    }
    return !nonzero || place + exponent < 0;
}

Result<Number> Tokenizer::number() {
    const auto span = number_span();
    if (!span) {
        return std::unexpected(span.error());
    }
    if (!span->is_float) {
        if (auto integer = integer_of(*span)) {
            return *integer;
        }
        // Too large for 64 bits: taken as a floating-point number, like other readers do.
    }
    // The whole token, sign included, goes to from_chars, so the double takes its sign from the
    // text.
    const std::string_view token = text_.substr(span->start, span->end - span->start);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Tiny values round to zero; only values beyond the double range are refused.
        if (rounds_to_zero(*span)) {
            // The sign is kept: "-1e-400" gives -0.0.
            return Number{span->negative ? -0.0 : 0.0};
        }
        // Number errors point at the token's first byte, so pos_ goes back to its start.
        pos_ = span->start;
        return std::unexpected(fail_here("number out of range"));
    }
    if (ec != std::errc{} || ptr != token.data() + token.size()) {
        pos_ = span->start;
        return std::unexpected(fail_here("invalid number"));
    }
    return Number{value};
}

// Reads exactly four hex digits in either case, most significant first: "00e9" gives 0xE9. An
// error points at the faulty digit.
Result<std::uint32_t> Tokenizer::hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) {
            return std::unexpected(fail_here("EOF while parsing a string"));
        }
        const unsigned char c = byte();
        std::uint32_t digit;
        if (is_digit(c)) {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::unexpected(fail_here("invalid escape"));
        }
        value = value * 16 + digit;
        ++pos_;
    }
    return value;
}

// Expects pos_ on the opening quote. Each round copies a run of plain ASCII, then handles the byte
// that stopped it: a quote ends the string, a control byte fails, a byte of 0x80 or more starts a
// UTF-8 sequence copied whole, and a backslash goes to escape().
Result<std::string> Tokenizer::string() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
        // Copy the run of plain ASCII at once.
        const std::size_t run_start = pos_;
        while (!at_end()) {
            const unsigned char c = byte();
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
                break;
            }
            ++pos_;
        }
        out.append(text_.substr(run_start, pos_ - run_start));
        if (at_end()) {
            return std::unexpected(fail_here("EOF while parsing a string"));
        }
        const unsigned char c = byte();
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c < 0x20) {
            return std::unexpected(
                fail_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(text_, pos_);
            // A length of 0 is taken as a malformed sequence, reported at its first byte.
            if (len == 0) {
                return std::unexpected(fail_here("invalid unicode code point"));
            }
            out.append(text_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        if (auto escaped = escape(out); !escaped) {
            return std::unexpected(std::move(escaped.error()));
        }
    }
}

Result<void> Tokenizer::escape(std::string& out) {
    ++pos_;  // the backslash
    if (at_end()) {
        return std::unexpected(fail_here("EOF while parsing a string"));
    }
    const char e = text_[pos_];
    ++pos_;
    if (e == 'u') {
        return unicode_escape(out);
    }
    if (const char escaped = escaped_byte(e)) {
        out.push_back(escaped);
        return {};
    }
    // Steps back so that the error points at the letter after the backslash, not past it.
    --pos_;
    return std::unexpected(fail_here("invalid escape"));
}

Result<void> Tokenizer::unicode_escape(std::string& out) {
    auto cp = hex4();
    if (!cp) {
        return std::unexpected(cp.error());
    }
    // A low surrogate with no high one before it is refused; --pos_ points the error at the
    // escape's last hex digit.
    if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
        --pos_;
        return std::unexpected(fail_here("lone trailing surrogate in hex escape"));
    }
    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
        if (!text_.substr(pos_).starts_with("\\u")) {
            --pos_;
            return std::unexpected(fail_here("lone leading surrogate in hex escape"));
        }
        pos_ += 2;
        auto low = hex4();
        if (!low) {
            return std::unexpected(low.error());
        }
        if (*low < 0xDC00 || *low > 0xDFFF) {
            --pos_;
            return std::unexpected(fail_here("lone leading surrogate in hex escape"));
        }
        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, *cp);
    return {};
}

}  // namespace tavlo::json

/*
 * Reads JSON pull-style from a text view: a cursor and a stack of open arrays and objects let
 * callers peek at the kind of the next value, read scalars, or walk containers with
 * begin_array/next_element and begin_object/next_key, then call finish() to refuse trailing text.
 * read_value builds a whole Value and skip_value passes over one, both with loops rather than
 * recursion, so nesting is bounded by max_depth. Errors are strings with a line and column; type
 * mismatches describe the value found, optionally redacted. Compact serialization and the message
 * builders in errors complete the file.
 */
#include "platform/json.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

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

// Encodes one code point in 1 to 4 bytes, e.g. U+00E9 as C3 A9 (0xC0|3, 0x80|0x29). Callers pass
// values up to U+10FFFF that are not surrogates; nothing here checks that.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at the start of `s` (which starts with a byte of 0x80
// or above), or 0 when it is not one: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view s) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = at(0);
    std::size_t len;
    // lo and hi narrow the second byte where overlong forms, surrogates or values above U+10FFFF
    // would otherwise pass: E0 needs A0-BF, ED 80-9F, F0 90-BF, F4 80-8F. For example ED A0 80
    // would encode U+D800 and is refused. Lead bytes C0, C1, F5 and up, and stray continuation
    // bytes, fall to the last branch.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) {
            lo = 0xA0;
        }
        if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) {
            lo = 0x90;
        }
        if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    // The size is checked before any byte past the first is read, so a sequence cut off by the end
    // of the text is refused.
    if (s.size() < len || at(1) < lo || at(1) > hi) {
        return 0;
    }
    for (std::size_t i = 2; i < len; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return len;
}

// JSON-style escapes for error texts, so they stay on one line.
std::string escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    return "\"" + escaped(text) + "\"";
}

std::string float_text(double d) {
    // fmt's default gives the shortest text that reads back to the same double: 3.0 prints as "3"
    // and gets ".0", while 1e+20, inf and nan already contain a marker and are left.
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";  // say it was a floating-point number even when it is whole
    }
    return s;
}

}  // namespace

// Only a view is kept, so the text must outlive the reader.
Reader::Reader(std::string_view text, ReadOptions options) : text_(text), options_(options) {}

// Only space, tab, LF and CR count as JSON whitespace; a form feed or a byte order mark stops the
// skip.
void Reader::skip_whitespace() {
    while (!at_end()) {
        const unsigned char c = byte();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
        }
        ++pos_;
    }
}

std::string Reader::fail_at(std::size_t index, std::string_view message) const {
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

// Reports the cursor position, that is just after what was consumed, without fail_at's increment.
std::string Reader::error(std::string_view message) const {
    const Position p = position();
    return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

// Whitespace is skipped first so the error points at the next meaningful byte.
std::string Reader::error_at_next(std::string_view message) {
    skip_whitespace();
    return fail_here(message);
}

Position Reader::position() const {
    return position_of_end(text_, pos_);
}

// Classifies the next value by its first byte and consumes only whitespace; whether "nul" or "-x"
// is a valid token is found out by the read that follows. A UTF-8 byte order mark at the very
// start of the text gets its own message.
Result<Kind> Reader::peek() {
    skip_whitespace();
    if (at_end()) {
        return std::unexpected(fail_here("EOF while parsing a value"));
    }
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
    if (pos_ == 0 && text_.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(fail_here("unexpected byte order mark"));
    }
    return std::unexpected(fail_here("expected value"));
}

// Matches word byte by byte; "nul" at the end of the text gives the EOF message and "nulx" fails
// at the x, where the cursor then stays.
Result<void> Reader::literal(std::string_view word) {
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

// As in the other read methods, a value of another kind is reported through invalid_type, which
// describes what was found at the value's start and leaves the cursor there.
Result<void> Reader::read_null(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != Kind::Null) {
        return std::unexpected(invalid_type(expected));
    }
    return literal("null");
}

Result<bool> Reader::read_bool(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != Kind::Boolean) {
        return std::unexpected(invalid_type(expected));
    }
    // Read before literal() moves the cursor.
    const bool value = byte() == 't';
    if (auto r = literal(value ? "true" : "false"); !r) {
        return std::unexpected(r.error());
    }
    return value;
}

Result<Number> Reader::read_number(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != Kind::Number) {
        return std::unexpected(invalid_type(expected));
    }
    return number_token();
}

// Scans the JSON number grammar: an optional minus, an integer part without leading zeros ("0" and
// "-0" pass, "01" fails at the 1), then an optional fraction and exponent, each needing at least
// one digit. The token is converted as an integer when it can be, else as a double. On a range or
// conversion error the cursor goes back to the token's start; grammar errors leave it at the
// failing byte.
Result<Number> Reader::number_token() {
    const std::size_t start = pos_;
    const auto digit_here = [&] { return !at_end() && is_digit(byte()); };
    const auto invalid = [&] {
        return std::unexpected(at_end() ? fail_here("EOF while parsing a value")
                                        : fail_here("invalid number"));
    };
    const bool negative = byte() == '-';
    if (negative) {
        ++pos_;
    }
    if (!digit_here()) {
        return invalid();
    }
    // int_start to int_end are the integer digits without the sign, used both for the integer
    // parse and for finding the leading digit below.
    const std::size_t int_start = pos_;
    if (byte() == '0') {
        ++pos_;
        if (digit_here()) {
            return std::unexpected(fail_here("invalid number"));
        }
    } else {
        while (digit_here()) {
            ++pos_;
        }
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && byte() == '.') {
        is_float = true;
        ++pos_;
        if (!digit_here()) {
            return invalid();
        }
        while (digit_here()) {
            ++pos_;
        }
    }
    // Stays 0 when there is no exponent; with one it cannot be 0, since at least one digit comes
    // before it.
    std::size_t exp_start = 0;
    if (!at_end() && (byte() == 'e' || byte() == 'E')) {
        is_float = true;
        ++pos_;
        if (!at_end() && (byte() == '+' || byte() == '-')) {
            ++pos_;
        }
        if (!digit_here()) {
            return invalid();
        }
        exp_start = pos_;
        while (digit_here()) {
            ++pos_;
        }
    }
    const std::string_view token = text_.substr(start, pos_ - start);

    // The digits alone are parsed as uint64 and the sign applied afterwards. Non-negative values
    // stay unsigned; negatives become int64 down to -2^63, which needs its own case because 2^63
    // cannot be negated as int64, and "-0" gives the integer 0. "-9223372036854775808" takes the
    // limit branch, while "-9223372036854775809" and "18446744073709551616" fall through to
    // double.
    if (!is_float) {
        std::uint64_t magnitude = 0;
        const auto [ptr, ec] =
            std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
        if (ec == std::errc{} && ptr == text_.data() + int_end) {
            if (!negative) {
                return Number{magnitude};
            }
            constexpr std::uint64_t limit = std::uint64_t{1} << 63;
            if (magnitude < limit) {
                return Number{-static_cast<std::int64_t>(magnitude)};
            }
            if (magnitude == limit) {
                return Number{std::numeric_limits<std::int64_t>::min()};
            }
        }
        // Too large for 64 bits: taken as a floating-point number, like other readers do.
    }

    double value = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Tiny values round to zero; only values beyond the double range are refused. The decimal
        // exponent of the leading significant digit tells the two apart.
        long long exponent = 0;
        // The exponent's digits are accumulated with a cap, so an exponent such as e99999999999
        // cannot overflow; its sign is the byte just before its first digit.
        if (exp_start != 0) {
            const bool exp_negative = text_[exp_start - 1] == '-';
            for (std::size_t i = exp_start; i < pos_; ++i) {
                exponent = std::min<long long>(exponent * 10 + (text_[i] - '0'), 1'000'000'000);
            }
            if (exp_negative) {
                exponent = -exponent;
            }
        }
        // Place of the first nonzero digit: 0 for units, 1 for tens, -1 for tenths...
        long long place = 0;
        bool nonzero = false;
        // "123" gives place 2; "0.005" finds its 5 three places after the point, place -3.
        for (std::size_t i = int_start; i < int_end; ++i) {
            if (text_[i] != '0') {
                place = static_cast<long long>(int_end - i) - 1;
                nonzero = true;
                break;
            }
        }
        if (!nonzero && int_end < text_.size() && text_[int_end] == '.') {
            for (std::size_t i = int_end + 1; i < pos_ && is_digit(text_[i]); ++i) {
                if (text_[i] != '0') {
                    place = -static_cast<long long>(i - int_end);
                    nonzero = true;
                    break;
                }
            }
        }
        // place + exponent is the decimal exponent of the leading digit: "1e-400" gives 0 - 400 <
        // 0 and reads as zero, while "1e400" gives 400 and is refused. A number whose digits are
        // all zero is zero whatever its exponent, and the zero keeps the sign of the text.
        if (!nonzero || place + exponent < 0) {
            return Number{negative ? -0.0 : 0.0};
        }
        // Back to the token's start, so the error points at the whole number.
        pos_ = start;
        return std::unexpected(fail_here("number out of range"));
    }
    // Any other conversion error, or a token not read to its end, is an invalid number.
    if (ec != std::errc{} || ptr != token.data() + token.size()) {
        pos_ = start;
        return std::unexpected(fail_here("invalid number"));
    }
    return Number{value};
}

// Reads exactly four hex digits of either case and moves past them; an error points at the first
// byte that is not one.
Result<std::uint32_t> Reader::hex4() {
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

Result<std::string> Reader::string_token() {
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
        // A string cut off by the end of the text fails here, whether inside a run or right after
        // one.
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
            const std::size_t len = utf8_sequence_length(text_.substr(pos_));
            if (len == 0) {
                return std::unexpected(fail_here("invalid unicode code point"));
            }
            out.append(text_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        // A backslash escape.
        ++pos_;
        if (at_end()) {
            return std::unexpected(fail_here("EOF while parsing a string"));
        }
        const char e = text_[pos_];
        ++pos_;
        switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto cp = hex4();
                if (!cp) {
                    return std::unexpected(cp.error());
                }
                // A low surrogate with no high one before it. Stepping back one byte points the
                // error at the escape's last hex digit, as in both other surrogate errors.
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
                break;
            }
            default:
                // Points the error at the unknown escape letter.
                --pos_;
                return std::unexpected(fail_here("invalid escape"));
        }
    }
}

Result<std::string> Reader::read_string(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != Kind::String) {
        return std::unexpected(invalid_type(expected));
    }
    return string_token();
}

// max_depth is checked before the bracket is consumed, so with max_depth 2 the error points at the
// third "[" of "[[[". A new level starts with first set, so its first member needs no comma.
Result<void> Reader::open(bool object) {
    if (levels_.size() >= options_.max_depth) {
        return std::unexpected(fail_here("recursion limit exceeded"));
    }
    ++pos_;
    levels_.push_back(Level{object, true});
    return {};
}

Result<void> Reader::begin_array(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != Kind::Array) {
        return std::unexpected(invalid_type(expected));
    }
    return open(false);
}

Result<void> Reader::begin_object(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != Kind::Object) {
        return std::unexpected(invalid_type(expected));
    }
    return open(true);
}

// Returns true with the cursor at the next element, or false after consuming "]" and dropping the
// level. Only elements after the first need a leading comma. "[1,]" is refused as a trailing
// comma, while "[,1]" passes here and fails in the value read that follows. Each element must be
// fully read or skipped between calls.
Result<bool> Reader::next_element() {
    if (levels_.empty() || levels_.back().object) {
        return std::unexpected(error("next_element outside an array"));
    }
    skip_whitespace();
    if (at_end()) {
        return std::unexpected(fail_here("EOF while parsing a list"));
    }
    Level& level = levels_.back();
    if (byte() == ']') {
        ++pos_;
        levels_.pop_back();
        return false;
    }
    if (level.first) {
        level.first = false;
        return true;
    }
    if (byte() != ',') {
        return std::unexpected(fail_here("expected `,` or `]`"));
    }
    ++pos_;
    skip_whitespace();
    if (!at_end() && byte() == ']') {
        return std::unexpected(fail_here("trailing comma"));
    }
    return true;
}

// Object counterpart of next_element: returns the key with the cursor after its colon, or nullopt
// after consuming "}" and dropping the level. Keys must be strings; repeated keys are not detected
// here.
Result<std::optional<std::string>> Reader::next_key() {
    if (levels_.empty() || !levels_.back().object) {
        return std::unexpected(error("next_key outside an object"));
    }
    skip_whitespace();
    if (at_end()) {
        return std::unexpected(fail_here("EOF while parsing an object"));
    }
    Level& level = levels_.back();
    if (byte() == '}') {
        ++pos_;
        levels_.pop_back();
        return std::nullopt;
    }
    if (level.first) {
        level.first = false;
    } else {
        if (byte() != ',') {
            return std::unexpected(fail_here("expected `,` or `}`"));
        }
        ++pos_;
        skip_whitespace();
        if (at_end()) {
            return std::unexpected(fail_here("EOF while parsing an object"));
        }
        if (byte() == '}') {
            return std::unexpected(fail_here("trailing comma"));
        }
    }
    if (byte() != '"') {
        return std::unexpected(fail_here("key must be a string"));
    }
    auto key = string_token();
    if (!key) {
        return std::unexpected(key.error());
    }
    skip_whitespace();
    if (at_end()) {
        return std::unexpected(fail_here("EOF while parsing an object"));
    }
    if (byte() != ':') {
        return std::unexpected(fail_here("expected `:`"));
    }
    ++pos_;
    return std::optional<std::string>(std::move(*key));
}

// Consumes one scalar, or just the opening bracket of a container while pushing its level; scalars
// are fully checked and their values dropped.
Result<void> Reader::step_into_value() {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    switch (*kind) {
        case Kind::Null:
            return literal("null");
        case Kind::Boolean:
            return literal(byte() == 't' ? "true" : "false");
        case Kind::Number: {
            auto n = number_token();
            if (!n) {
                return std::unexpected(n.error());
            }
            return {};
        }
        case Kind::String: {
            auto s = string_token();
            if (!s) {
                return std::unexpected(s.error());
            }
            return {};
        }
        case Kind::Array:
            return open(false);
        case Kind::Object:
            return open(true);
    }
    return {};
}

// Skips one whole value of any depth with a loop rather than recursion: it runs until the level
// stack is back to its size on entry, so deep input is bounded by max_depth and not by the call
// stack.
Result<void> Reader::skip_value() {
    const std::size_t base = levels_.size();
    if (auto r = step_into_value(); !r) {
        return r;
    }
    while (levels_.size() > base) {
        if (levels_.back().object) {
            auto key = next_key();
            if (!key) {
                return std::unexpected(key.error());
            }
            if (!*key) {
                continue;
            }
        } else {
            auto more = next_element();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                continue;
            }
        }
        if (auto r = step_into_value(); !r) {
            return r;
        }
    }
    return {};
}

Result<Value> Reader::read_value() {
    // Built without recursion; `open` is the chain of containers still being filled, each with
    // the key its next member goes under.
    struct Open {
        Value* container;
        std::string key;
    };
    // Pointers in open_containers stay valid because only the innermost open container receives
    // new members; an outer one grows again only after its child is closed and popped.
    Value root;
    std::vector<Open> open_containers;
    // open_containers holds one entry for each reader level above base, and the two are pushed and
    // popped together.
    const std::size_t base = levels_.size();

    // Places `v` where the next value goes and returns where it now lives.
    const auto place = [&](Value v) -> Value* {
        if (open_containers.empty()) {
            root = std::move(v);
            return &root;
        }
        Open& top = open_containers.back();
        if (top.container->is_array()) {
            top.container->push_back(std::move(v));
            return &top.container->back();
        }
        // For objects the member is named by the key that the loop's last next_key call stored.
        Value& slot = (*top.container)[top.key];
        slot = std::move(v);  // a repeated key: the last one wins
        return &slot;
    };

    const auto one_value = [&]() -> Result<void> {
        auto kind = peek();
        if (!kind) {
            return std::unexpected(kind.error());
        }
        switch (*kind) {
            case Kind::Null:
                if (auto r = literal("null"); !r) {
                    return r;
                }
                place(nullptr);
                return {};
            case Kind::Boolean: {
                auto b = read_bool();
                if (!b) {
                    return std::unexpected(b.error());
                }
                place(*b);
                return {};
            }
            case Kind::Number: {
                auto n = number_token();
                if (!n) {
                    return std::unexpected(n.error());
                }
                // Each alternative of Number becomes a Value of its own C++ type, so unsigned,
                // signed and floating numbers stay distinct.
                std::visit([&](auto x) { place(Value(x)); }, *n);
                return {};
            }
            case Kind::String: {
                auto s = string_token();
                if (!s) {
                    return std::unexpected(s.error());
                }
                place(std::move(*s));
                return {};
            }
            case Kind::Array:
            case Kind::Object: {
                const bool object = *kind == Kind::Object;
                if (auto r = open(object); !r) {
                    return r;
                }
                // A container is placed while empty and then filled through the pointer returned.
                Value* container = place(object ? Value::object() : Value::array());
                open_containers.push_back(Open{container, {}});
                return {};
            }
        }
        return {};
    };

    if (auto r = one_value(); !r) {
        return std::unexpected(r.error());
    }
    // Same loop shape as skip_value; a closing bracket drops the reader's level inside next_key or
    // next_element, and the matching entry is popped here.
    while (levels_.size() > base) {
        if (levels_.back().object) {
            auto key = next_key();
            if (!key) {
                return std::unexpected(key.error());
            }
            if (!*key) {
                open_containers.pop_back();
                continue;
            }
            open_containers.back().key = std::move(**key);
        } else {
            auto more = next_element();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                open_containers.pop_back();
                continue;
            }
        }
        if (auto r = one_value(); !r) {
            return std::unexpected(r.error());
        }
    }
    return root;
}

// Only whitespace may follow the value.
Result<void> Reader::finish() {
    skip_whitespace();
    if (!at_end()) {
        return std::unexpected(fail_here("trailing characters"));
    }
    return {};
}

// Describes the value at the cursor for type errors. Scalars are read in full, so a malformed
// value reports its own syntax error instead; containers are named without being read. The cursor
// moves, and invalid_type restores it. peek() must have succeeded first, so the default branch
// sees a minus or a digit.
Result<std::string> Reader::describe_next() {
    switch (byte()) {
        case 'n': {
            if (auto r = literal("null"); !r) {
                return std::unexpected(r.error());
            }
            return std::string("null");
        }
        case 't':
        case 'f': {
            const bool value = byte() == 't';
            if (auto r = literal(value ? "true" : "false"); !r) {
                return std::unexpected(r.error());
            }
            return describe(Value(value));
        }
        case '"': {
            auto s = string_token();
            if (!s) {
                return std::unexpected(s.error());
            }
            return describe_string(*s, options_.redact_values);
        }
        case '[':
            return std::string("sequence");
        case '{':
            return std::string("map");
        default: {
            auto n = number_token();
            if (!n) {
                return std::unexpected(n.error());
            }
            return describe(*n, options_.redact_values);
        }
    }
}

// Builds "invalid type: <found>, expected <expected>" placed at the value's first byte; reading a
// bool at "x" gives found string "x", or just string with redact_values. The cursor is left at the
// value's start, so the caller may try another read.
std::string Reader::invalid_type(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return kind.error();
    }
    const std::size_t start = pos_;
    auto found = describe_next();
    pos_ = start;
    if (!found) {
        return found.error();
    }
    return fail_at(start, errors::invalid_type(*found, expected));
}

// Parses one whole document; anything but whitespace after the value fails with "trailing
// characters".
Result<Value> parse(std::string_view text, ReadOptions options) {
    Reader reader(text, options);
    auto value = reader.read_value();
    if (!value) {
        return value;
    }
    if (auto end = reader.finish(); !end) {
        return std::unexpected(end.error());
    }
    return value;
}

// Compact output with non-ASCII kept raw; invalid UTF-8 in strings is replaced instead of
// throwing.
std::string to_text(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Integer 7 gives "integer `7`" and the double 3 gives "floating point `3.0`"; with redact only
// the kind is named.
std::string describe(const Number& number, bool redact) {
    return std::visit(
        [&](auto n) -> std::string {
            if constexpr (std::is_same_v<decltype(n), double>) {
                return redact ? "floating point"
                              : fmt::format("floating point `{}`", float_text(n));
            } else {
                return redact ? "integer" : fmt::format("integer `{}`", n);
            }
        },
        number);
}

std::string describe_string(std::string_view text, bool redact) {
    return redact ? std::string("string") : "string " + quoted(text);
}

// A discarded value is reported like null and binary as "bytes"; both integer kinds go through
// describe(Number), so they read the same.
std::string describe(const Value& value, bool redact) {
    switch (value.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            return "null";
        case Value::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case Value::value_t::number_unsigned:
            return describe(Number{value.get<std::uint64_t>()}, redact);
        case Value::value_t::number_integer:
            return describe(Number{value.get<std::int64_t>()}, redact);
        case Value::value_t::number_float:
            return describe(Number{value.get<double>()}, redact);
        case Value::value_t::string:
            return describe_string(value.get_ref<const std::string&>(), redact);
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        case Value::value_t::binary:
            return "bytes";
    }
    return "value";
}

namespace errors {

// These messages carry no position; Reader::invalid_type adds line and column through fail_at.
std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

// Lists the accepted names: none gives "there are no variants", one "expected `a`", two "expected
// `a` or `b`", and more "expected one of `a`, `b`, `c`". The variant itself is escaped to keep the
// message on one line, and left out when redact is set.
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                            bool redact) {
    std::string names;
    if (expected.empty()) {
        names = "there are no variants";
    } else if (expected.size() == 1) {
        names = fmt::format("expected `{}`", expected[0]);
    } else if (expected.size() == 2) {
        names = fmt::format("expected `{}` or `{}`", expected[0], expected[1]);
    } else {
        names = "expected one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            names += fmt::format("{}`{}`", i ? ", " : "", expected[i]);
        }
    }
    if (redact) {
        return fmt::format("unknown variant, {}", names);
    }
    return fmt::format("unknown variant `{}`, {}", escaped(variant), names);
}

}  // namespace errors

}  // namespace tavlo::json

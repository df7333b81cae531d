/*
 * Implements a pull-style JSON reader over a tokenizer. Callers peek at the next kind, read
 * scalars, and walk containers with begin_array/next_element or begin_object/next_key, while
 * levels_ records each open container and whether its first member is still due. walk_value drives
 * that stepping until the nesting returns to where it began; skip_value uses it to step over a
 * value, and read_value uses it to build a whole value without recursion. A type mismatch is
 * reported by describing the offending token and then rewinding to it, and parse allows only
 * whitespace after the value.
 */
#include "json/json.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tavlo::json {

namespace {

// fmt's default output drops the point for whole numbers, so 3.0 gives "3" and becomes "3.0" here,
// while "1e+20", "0.5", "inf" and "nan" already contain a searched character and stay unchanged.
std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";  // say it was a floating-point number even when it is whole
    }
    return s;
}

}  // namespace

Reader::Reader(std::string_view text, ReadOptions options) : tokens_(text), options_(options) {}

// Uses the current position as it is, without skipping whitespace; error_at_next instead moves
// past whitespace and reports at the next token.
std::string Reader::error(std::string_view message) const {
    const Position p = tokens_.position();
    return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

std::string Reader::error_at_next(std::string_view message) {
    tokens_.skip_whitespace();
    return tokens_.fail_here(message);
}

// Each typed read peeks first, so a mismatch goes through invalid_type with the caller's
// `expected` text and nothing is consumed.
Result<void> Reader::read_null(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != Kind::Null) {
        return std::unexpected(invalid_type(expected));
    }
    return tokens_.literal("null");
}

Result<bool> Reader::read_bool(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != Kind::Boolean) {
        return std::unexpected(invalid_type(expected));
    }
    // The first byte picks the literal and literal() checks the rest, so input like "tru" fails
    // there.
    const bool value = tokens_.byte() == 't';
    if (auto r = tokens_.literal(value ? "true" : "false"); !r) {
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
    return tokens_.number();
}

Result<std::string> Reader::read_string(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != Kind::String) {
        return std::unexpected(invalid_type(expected));
    }
    return tokens_.string();
}

// The depth check comes before the bracket is taken: with max_depth 2, an array inside an array
// opens, but a third level fails at its bracket, which is left unread. Each new level starts with
// first set, so its first member needs no comma.
Result<void> Reader::open(bool object) {
    if (levels_.size() >= options_.max_depth) {
        return std::unexpected(tokens_.fail_here("recursion limit exceeded"));
    }
    tokens_.take();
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

// Must follow begin_array, or a container opened by step_into_value, and exactly one value must be
// read after each true result; otherwise the leftover bytes fail the comma check.
Result<bool> Reader::next_element() {
    if (levels_.empty() || levels_.back().object) {
        return std::unexpected(error("next_element outside an array"));
    }
    tokens_.skip_whitespace();
    if (tokens_.at_end()) {
        return std::unexpected(tokens_.fail_here("EOF while parsing a list"));
    }
    Level& level = levels_.back();
    if (tokens_.byte() == ']') {
        tokens_.take();
        levels_.pop_back();
        return false;
    }
    // The first element is announced without consuming anything; each later one requires a comma,
    // which is consumed before returning.
    if (level.first) {
        level.first = false;
        return true;
    }
    if (tokens_.byte() != ',') {
        return std::unexpected(tokens_.fail_here("expected `,` or `]`"));
    }
    tokens_.take();
    tokens_.skip_whitespace();
    // Only a ']' right after the comma is caught here; end of input at that point is left to the
    // value read that follows.
    if (!tokens_.at_end() && tokens_.byte() == ']') {
        return std::unexpected(tokens_.fail_here("trailing comma"));
    }
    return true;
}

// On success the key and its ':' are consumed and the value comes next, and the caller must read
// or skip that value before calling again. Returns nullopt after consuming '}' and dropping the
// level.
Result<std::optional<std::string>> Reader::next_key() {
    if (levels_.empty() || !levels_.back().object) {
        return std::unexpected(error("next_key outside an object"));
    }
    tokens_.skip_whitespace();
    if (tokens_.at_end()) {
        return std::unexpected(tokens_.fail_here("EOF while parsing an object"));
    }
    Level& level = levels_.back();
    if (tokens_.byte() == '}') {
        tokens_.take();
        levels_.pop_back();
        return std::nullopt;
    }
    if (level.first) {
        level.first = false;
    } else {
        if (tokens_.byte() != ',') {
            return std::unexpected(tokens_.fail_here("expected `,` or `}`"));
        }
        tokens_.take();
        tokens_.skip_whitespace();
        if (tokens_.at_end()) {
            return std::unexpected(tokens_.fail_here("EOF while parsing an object"));
        }
        if (tokens_.byte() == '}') {
            return std::unexpected(tokens_.fail_here("trailing comma"));
        }
    }
    if (tokens_.byte() != '"') {
        return std::unexpected(tokens_.fail_here("key must be a string"));
    }
    auto key = tokens_.string();
    if (!key) {
        return std::unexpected(key.error());
    }
    tokens_.skip_whitespace();
    if (tokens_.at_end()) {
        return std::unexpected(tokens_.fail_here("EOF while parsing an object"));
    }
    if (tokens_.byte() != ':') {
        return std::unexpected(tokens_.fail_here("expected `:`"));
    }
    tokens_.take();
    return std::optional<std::string>(std::move(*key));
}

// Scalars are consumed whole, but a container is only opened; its members are then reached through
// next_element or next_key, which is how walk_value proceeds.
Result<void> Reader::step_into_value() {
    auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    switch (*kind) {
        case Kind::Null:
            return tokens_.literal("null");
        case Kind::Boolean:
            return tokens_.literal(tokens_.byte() == 't' ? "true" : "false");
        case Kind::Number: {
            auto n = tokens_.number();
            if (!n) {
                return std::unexpected(n.error());
            }
            return {};
        }
        case Kind::String: {
            auto s = tokens_.string();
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
    // Reached only for a Kind outside the enumerators handled above.
    return {};
}

// Trace for [1,{"a":2}]: take_value opens the array (depth base+1) and next_element yields 1. The
// object opens (base+2), next_key gives "a", then the value 2. next_key sees '}' and on_close
// runs, next_element sees ']' and on_close runs again, and the loop ends at base. on_close runs
// once per closed container, including the outermost; for a scalar the loop never runs.
template <class TakeValue, class OnKey, class OnClose>
Result<void> Reader::walk_value(TakeValue take_value, OnKey on_key, OnClose on_close) {
    // Depth is measured from the current nesting, so a walk started inside an open container stops
    // when its own value is done and leaves the outer container open.
    const std::size_t base = levels_.size();
    if (auto r = take_value(); !r) {
        return r;
    }
    while (levels_.size() > base) {
        if (levels_.back().object) {
            auto key = next_key();
            if (!key) {
                return std::unexpected(key.error());
            }
            if (!*key) {
                on_close();
                continue;
            }
            on_key(std::move(**key));
        } else {
            auto more = next_element();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                on_close();
                continue;
            }
        }
        if (auto r = take_value(); !r) {
            return r;
        }
    }
    return {};
}

Result<void> Reader::skip_value() {
    return walk_value([&] { return step_into_value(); }, [](const std::string&) {}, [] {});
}

// Containers are not scalars; read_value handles them before calling this, so reaching the
// fallback reports "expected value" at the container's opening byte.
Result<Value> Reader::read_scalar(Kind kind) {
    switch (kind) {
        case Kind::Null:
            if (auto r = tokens_.literal("null"); !r) {
                return std::unexpected(r.error());
            }
            return Value(nullptr);
        case Kind::Boolean: {
            auto b = read_bool();
            if (!b) {
                return std::unexpected(b.error());
            }
            return Value(*b);
        }
        case Kind::Number: {
            auto n = tokens_.number();
            if (!n) {
                return std::unexpected(n.error());
            }
            // The result takes whichever alternative the tokenizer's number holds, so integers
            // stay integers and floats stay floats.
            return std::visit([](auto x) { return Value(x); }, *n);
        }
        case Kind::String: {
            auto s = tokens_.string();
            if (!s) {
                return std::unexpected(s.error());
            }
            return Value(std::move(*s));
        }
        case Kind::Array:
        case Kind::Object:
            break;
    }
    return std::unexpected(tokens_.fail_here("expected value"));
}

// Depth is bounded by open()'s max_depth check instead of by the call stack.
Result<Value> Reader::read_value() {
    // Built without recursion; `open` is the chain of containers still being filled, each with
    // the key its next member goes under.
    struct Open {
        // Pointers stay valid while held: only the innermost open container gains members, and
        // every open container is the last member of its parent, which gets no further member
        // until the child closes.
        Value* container;
        std::string key;
    };
    Value root;
    std::vector<Open> open_containers;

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
        // operator[] creates the entry when the key is new; on_key stored the key in top.key just
        // before this value was taken.
        Value& slot = (*top.container)[top.key];
        slot = std::move(v);  // a repeated key: the last one wins
        return &slot;
    };

    const auto one_value = [&]() -> Result<void> {
        auto kind = peek();
        if (!kind) {
            return std::unexpected(kind.error());
        }
        if (*kind == Kind::Array || *kind == Kind::Object) {
            const bool object = *kind == Kind::Object;
            // open() runs before place(), so a depth failure leaves no half-added empty container
            // in the tree.
            if (auto r = open(object); !r) {
                return r;
            }
            Value* container = place(object ? Value::object() : Value::array());
            open_containers.push_back(Open{container, {}});
            return {};
        }
        auto scalar = read_scalar(*kind);
        if (!scalar) {
            return std::unexpected(scalar.error());
        }
        place(std::move(*scalar));
        return {};
    };

    auto walked = walk_value(
        one_value, [&](std::string key) { open_containers.back().key = std::move(key); },
        [&] { open_containers.pop_back(); });
    if (!walked) {
        return std::unexpected(walked.error());
    }
    // root is returned only after the walk has closed every container it opened.
    return root;
}

// Called after the last value: anything but whitespace remaining is an error.
Result<void> Reader::finish() {
    tokens_.skip_whitespace();
    if (!tokens_.at_end()) {
        return std::unexpected(tokens_.fail_here("trailing characters"));
    }
    return {};
}

// Consumes the token it describes, and invalid_type rewinds afterwards. '[' and '{' are described
// without consuming anything, and any other byte is read as a number, so the tokenizer's error
// comes back if it is not one.
Result<std::string> Reader::describe_next() {
    switch (tokens_.byte()) {
        case 'n': {
            if (auto r = tokens_.literal("null"); !r) {
                return std::unexpected(r.error());
            }
            return std::string("null");
        }
        case 't':
        case 'f': {
            const bool value = tokens_.byte() == 't';
            if (auto r = tokens_.literal(value ? "true" : "false"); !r) {
                return std::unexpected(r.error());
            }
            return describe(Value(value));
        }
        case '"': {
            auto s = tokens_.string();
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
            auto n = tokens_.number();
            if (!n) {
                return std::unexpected(n.error());
            }
            return describe(*n, options_.redact_values);
        }
    }
}

// peek's own error is returned first. The token is then read for its description and the reader is
// rewound to `start`, so the position is unchanged and the error points at the token's start.
// read_bool on 42 gives "invalid type: integer `42`, expected " followed by the caller's text.
std::string Reader::invalid_type(std::string_view expected) {
    auto kind = peek();
    if (!kind) {
        return kind.error();
    }
    const std::size_t start = tokens_.offset();
    auto found = describe_next();
    tokens_.rewind(start);
    if (!found) {
        return found.error();
    }
    return tokens_.fail_at(start, errors::invalid_type(*found, expected));
}

// Reads exactly one value and then requires that only whitespace remains; either failure returns
// the error and no value.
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

// Indent -1 gives the compact single-line form, non-ASCII characters are written as they are, and
// invalid UTF-8 is replaced instead of raising an error.
std::string to_text(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Doubles go through float_text so that a whole number still reads as floating point: 2.0 gives
// "floating point `2.0`" and 5 gives "integer `5`"; with redact only the kind name remains.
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
    return redact ? std::string("string") : "string " + quoted(text, Escape::ErrorText);
}

std::string describe(const Value& value, bool redact) {
    switch (value.type()) {
        // A discarded value is described as null.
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
    // Reached only for a type outside the enumerators listed above.
    return "value";
}

namespace errors {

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

// The wording depends on the number of names: none gives "there are no variants", one gives
// "expected `a`", two give "expected `a` or `b`", and three or more give "expected one of `a`,
// `b`, `c`". With redact the offending variant is left out of the message.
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
    return fmt::format("unknown variant `{}`, {}", escaped(variant, Escape::ErrorText), names);
}

}  // namespace errors

}  // namespace tavlo::json

/*
 * Implements the plain codecs and the record walk that does not depend on the record's type. Each
 * codec pairs a reader over text with a reader over a parsed `Value`. The integer codecs share one
 * template: it reads any JSON number, then narrows it with `integer_within`, so text and values
 * fail with the same sentences. `RecordLayout::read` walks either form of a record, calls
 * `read_field` with a field index, and keeps one seen flag per field to refuse repeats and report
 * missing required fields.
 */
#include "json/json_record.hpp"

#include <limits>

#include <fmt/format.h>

namespace tavlo::json {

namespace {

// Keeps which of the three numeric kinds the value holds, so `integer_within` can tell a fraction
// from an integer. Any non-number, booleans included, is an "invalid type".
Result<Number> number_of(const Value& value, std::string_view expected,
                         const ReadOptions& options) {
    switch (value.type()) {
        case Value::value_t::number_unsigned:
            return Number{value.get<std::uint64_t>()};
        case Value::value_t::number_integer:
            return Number{value.get<std::int64_t>()};
        case Value::value_t::number_float:
            return Number{value.get<double>()};
        default:
            return std::unexpected(
                errors::invalid_type(describe(value, options.redact_values), expected));
    }
}

// The number as an integer from `min` to `max`, or the message why not.
template <class I>
Result<I> integer_within(const Number& number, std::string_view expected, bool redact) {
    constexpr auto min = std::numeric_limits<I>::min();
    constexpr auto max = std::numeric_limits<I>::max();
    // An unsigned source has only an upper bound to check. For example, with I = int32_t,
    // 3000000000 exceeds 2147483647 and falls through to "invalid value".
    if (const auto* u = std::get_if<std::uint64_t>(&number)) {
        if (*u <= static_cast<std::uint64_t>(max)) {
            return static_cast<I>(*u);
        }
    } else if (const auto* i = std::get_if<std::int64_t>(&number)) {
        // A negative int64 is out of range for an unsigned target, so -1 read as u32 gives
        // "invalid value". Zero is let through below.
        if constexpr (std::is_signed_v<I>) {
            if (*i >= static_cast<std::int64_t>(min) && *i <= static_cast<std::int64_t>(max)) {
                return static_cast<I>(*i);
            }
        } else if (*i == 0) {
            return I{0};  // "-0"
        }
    } else {
        // A double is a wrong kind, not a wrong value: 1.5 read as u32 gives "invalid type:
        // floating point `1.5`, expected u32", even when the double is whole.
        return std::unexpected(errors::invalid_type(describe(number, redact), expected));
    }
    // Reached only by a range failure of an integer source.
    return std::unexpected(errors::invalid_value(describe(number, redact), expected));
}

template <class I>
Codec<I> integer_codec(std::string_view expected) {
    return Codec<I>(
        [expected](Reader& reader) -> Result<I> {
            // Peeking first skips whitespace, so `start` is the number's first byte. A range error
            // then points at the number, not past it.
            if (auto kind = reader.peek(); !kind) {
                return std::unexpected(std::move(kind.error()));
            }
            const std::size_t start = reader.offset();
            auto n = reader.read_number(expected);
            if (!n) {
                return std::unexpected(std::move(n.error()));
            }
            // Taken from the reader, so a secret record that switched redaction on hides the
            // number's content here too.
            auto v = integer_within<I>(*n, expected, reader.options().redact_values);
            if (!v) {
                // `error_at` adds the position, which `integer_within` cannot know.
                return std::unexpected(reader.error_at(start, v.error()));
            }
            return v;
        },
        [expected](const Value& value, const ReadOptions& options) -> Result<I> {
            // The value path has no position: messages carry none.
            auto n = number_of(value, expected, options);
            if (!n) {
                return std::unexpected(std::move(n.error()));
            }
            return integer_within<I>(*n, expected, options.redact_values);
        });
}

// Any Number kind becomes a double; integers beyond 2^53 may round.
double as_double(const Number& n) {
    return std::visit([](auto x) { return static_cast<double>(x); }, n);
}

}  // namespace

// Each codec is a function-local static, built once on first call. The returned reference stays
// valid for the program's life, and `DefaultCodec` copies from it.
const Codec<std::string>& string_codec() {
    static const Codec<std::string> codec(
        [](Reader& reader) { return reader.read_string(); },
        [](const Value& value, const ReadOptions& options) -> Result<std::string> {
            if (!value.is_string()) {
                return std::unexpected(
                    errors::invalid_type(describe(value, options.redact_values), "a string"));
            }
            return value.get<std::string>();
        });
    return codec;
}

const Codec<bool>& bool_codec() {
    static const Codec<bool> codec(
        [](Reader& reader) { return reader.read_bool(); },
        [](const Value& value, const ReadOptions& options) -> Result<bool> {
            if (!value.is_boolean()) {
                return std::unexpected(
                    errors::invalid_type(describe(value, options.redact_values), "a boolean"));
            }
            return value.get<bool>();
        });
    return codec;
}

const Codec<std::uint64_t>& u64_codec() {
    static const Codec<std::uint64_t> codec = integer_codec<std::uint64_t>("u64");
    return codec;
}

const Codec<std::uint32_t>& u32_codec() {
    static const Codec<std::uint32_t> codec = integer_codec<std::uint32_t>("u32");
    return codec;
}

const Codec<std::int64_t>& i64_codec() {
    static const Codec<std::int64_t> codec = integer_codec<std::int64_t>("i64");
    return codec;
}

const Codec<std::int32_t>& i32_codec() {
    static const Codec<std::int32_t> codec = integer_codec<std::int32_t>("i32");
    return codec;
}

const Codec<double>& f64_codec() {
    static const Codec<double> codec(
        [](Reader& reader) -> Result<double> {
            // Unlike the integer codecs, any number kind is accepted, fractions and integers
            // alike.
            auto n = reader.read_number("f64");
            if (!n) {
                return std::unexpected(std::move(n.error()));
            }
            return as_double(*n);
        },
        [](const Value& value, const ReadOptions& options) -> Result<double> {
            auto n = number_of(value, "f64", options);
            if (!n) {
                return std::unexpected(std::move(n.error()));
            }
            return as_double(*n);
        });
    return codec;
}

const Codec<Value>& value_codec() {
    static const Codec<Value> codec(
        [](Reader& reader) { return reader.read_value(); },
        [](const Value& value, const ReadOptions&) -> Result<Value> { return value; });
    return codec;
}

namespace detail {

// Both expectation texts are built once. `array_expecting_` counts every field, e.g. "struct
// Config with 3 elements" for three fields, whatever `min_array_length` is.
RecordLayout::RecordLayout(RecordInfo info, std::vector<FieldKeys> fields)
    : info_(info),
      fields_(std::move(fields)),
      expecting_(fmt::format("struct {}", info.name)),
      array_expecting_(fmt::format("struct {} with {} elements", info.name, fields_.size())) {}

// A linear scan in field order, trying each field's main key before its aliases. The first match
// wins, so a key listed under two fields always goes to the earlier one.
std::optional<std::size_t> RecordLayout::key_index(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key == key) {
            return i;
        }
        for (std::string_view alias : fields_[i].aliases) {
            if (alias == key) {
                return i;
            }
        }
    }
    return std::nullopt;
}

Result<void> RecordLayout::read(Reader& reader,
                                const std::function<Result<void>(std::size_t)>& read_field) const {
    // The next value's kind chooses the form: object, array, or an invalid type.
    auto kind = reader.peek();
    if (!kind) {
        return std::unexpected(std::move(kind.error()));
    }

    if (*kind == Kind::Object) {
        if (auto r = reader.begin_object(); !r) {
            return r;
        }
        // Aliases map to their field's index, so a key and its alias both given count as a repeat.
        std::vector<bool> seen(fields_.size(), false);
        while (true) {
            auto key = reader.next_key();
            if (!key) {
                return std::unexpected(std::move(key.error()));
            }
            if (!*key) {
                break;
            }
            const auto index = key_index(**key);
            // Unknown keys are skipped, but `skip_value` still checks their values' syntax.
            if (!index) {
                if (auto r = reader.skip_value(); !r) {
                    return r;
                }
                continue;
            }
            if (seen[*index]) {
                // Reported by main key, at the last byte taken, which `next_key` leaves at the
                // member's colon.
                return std::unexpected(reader.error(errors::duplicate_field(fields_[*index].key)));
            }
            seen[*index] = true;
            if (auto r = read_field(*index); !r) {
                return r;
            }
        }
        // Checked only after `next_key` took the closing brace, so the error points there and
        // names the first missing required field in field order.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (!seen[i] && fields_[i].presence == Presence::Required) {
                return std::unexpected(reader.error(errors::missing_field(fields_[i].key)));
            }
        }
        return {};
    }

    if (*kind == Kind::Array) {
        if (auto r = reader.begin_array(); !r) {
            return r;
        }
        // At most one element per field. An early end is allowed once `min_array_length` is met,
        // leaving later fields untouched.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            auto more = reader.next_element();
            if (!more) {
                return std::unexpected(std::move(more.error()));
            }
            if (!*more) {
                // For example, with min 3 and six fields, `[a, b]` ends at i = 2, giving "invalid
                // length 2, expected struct X with 6 elements".
                if (i < info_.min_array_length) {
                    return std::unexpected(
                        reader.error(errors::invalid_length(i, array_expecting_)));
                }
                return {};
            }
            if (auto r = read_field(i); !r) {
                return r;
            }
        }
        // Every field was given; the array must close now.
        auto more = reader.next_element();
        if (!more) {
            return std::unexpected(std::move(more.error()));
        }
        if (*more) {
            // One more element than the record has fields.
            return std::unexpected(reader.error_at_next("trailing characters"));
        }
        return {};
    }

    // Neither form: the next value is described, or its own syntax error is returned.
    return std::unexpected(reader.invalid_type(expecting_));
}

Result<void> RecordLayout::read(
    const Value& value, const ReadOptions& options,
    const std::function<Result<void>(std::size_t, const Value&)>& read_field) const {
    if (value.is_object()) {
        std::vector<bool> seen(fields_.size(), false);
        // `object_t` holds one member per key in byte order, so only an alias can repeat a field
        // here.
        for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
            const auto index = key_index(key);
            if (!index) {
                continue;
            }
            if (seen[*index]) {
                return std::unexpected(errors::duplicate_field(fields_[*index].key));
            }
            seen[*index] = true;
            if (auto r = read_field(*index, member); !r) {
                return r;
            }
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (!seen[i] && fields_[i].presence == Presence::Required) {
                return std::unexpected(errors::missing_field(fields_[i].key));
            }
        }
        return {};
    }

    if (value.is_array()) {
        const std::size_t length = value.size();
        // Fields are read before the length checks, so a bad early element fails first. An
        // 8-element array for six fields reads six, then fails with "invalid length 8, expected
        // fewer elements in array".
        for (std::size_t i = 0; i < length && i < fields_.size(); ++i) {
            if (auto r = read_field(i, value[i]); !r) {
                return r;
            }
        }
        // Too short is checked after reading the elements that were given.
        if (length < info_.min_array_length) {
            return std::unexpected(errors::invalid_length(length, array_expecting_));
        }
        if (length > fields_.size()) {
            return std::unexpected(errors::invalid_length(length, "fewer elements in array"));
        }
        return {};
    }

    return std::unexpected(
        errors::invalid_type(describe(value, options.redact_values), expecting_));
}

}  // namespace detail

}  // namespace tavlo::json

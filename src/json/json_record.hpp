#pragma once

// Record readers as tables of fields. A record is read from JSON text through a `Reader` or from
// a parsed `Value`, in either of two forms:
//   - object form: keys matched exactly and case-sensitively against each field's key and
//     aliases; members with other keys skipped whatever their value; a field given twice fails
//     with "duplicate field `{key}`" (its main key, whichever alias repeated); a required field
//     never given fails with "missing field `{key}`", the first in field order being named;
//   - array form: the field values in field order, ending anywhere after `min_array_length`
//     elements ("invalid length {n}, expected struct {Name} with {N} elements" before that);
//     fields after the end take their absent value, and more elements than fields fail.
// Anything else fails with "invalid type: {found}, expected struct {Name}". Errors from text
// carry " at line {} column {}"; from a value they carry no position.
//
// A table lives in static storage (codecs made from it refer to it):
//
//   const json::Record<CfQueueMessage>& message_record() {
//       static const json::Record<CfQueueMessage> record{
//           {.name = "CfQueueMessage", .min_array_length = 3},
//           {json::field<&CfQueueMessage::id>("id"),              // std::string: required
//            json::field<&CfQueueMessage::lease_id>("lease_id"),
//            json::field<&CfQueueMessage::body>("body"),          // json::Value: any, null kept
//            json::field<&CfQueueMessage::timestamp_ms>("timestamp_ms"),  // optional<uint64_t>
//            json::field<&CfQueueMessage::attempts>("attempts"),          // optional<uint32_t>
//            json::field<&CfQueueMessage::metadata>("metadata")}};        // optional<Value>
//       return record;
//   }
//   // Elsewhere: a nested list that is empty when absent and refused when null, an alias, and
//   // a whole text read as a list:
//   json::field<&CfQueuePullResult::messages>("messages",
//                                             json::list_of(message_record().codec())).defaulted()
//   json::field<&Config::cf_queue_id>("cfQueueId").also({"queueId", "queueName"})
//   json::read_text(body, json::list_of(order_record().codec()))
//
// Presence follows the member type: `std::optional<T>` is optional (absent or null: nullopt), any
// other type is required unless `.defaulted()` (absent: a default-constructed value; null is read
// by the field's codec, so it fails for texts and lists).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace tavlo::json {

// Reads one T from text or from a value; the unit every field and list is built from.
template <class T>
class Codec {
  public:
    using FromText = std::function<Result<T>(Reader&)>;
    using FromValue = std::function<Result<T>(const Value&, const ReadOptions&)>;

    Codec(FromText from_text, FromValue from_value)
        : from_text_(std::move(from_text)), from_value_(std::move(from_value)) {}

    Result<T> read(Reader& reader) const { return from_text_(reader); }
    Result<T> read(const Value& value, const ReadOptions& options = {}) const {
        return from_value_(value, options);
    }

  private:
    FromText from_text_;
    FromValue from_value_;
};

// The plain kinds. Texts take JSON strings only; integers take JSON integers within their range
// only ("invalid type" for a fraction or exponent, "invalid value" out of range); `f64` takes any
// number; `value_codec` takes anything and keeps it as a JSON value.
const Codec<std::string>& string_codec();
const Codec<bool>& bool_codec();
const Codec<std::uint64_t>& u64_codec();
const Codec<std::uint32_t>& u32_codec();
const Codec<std::int64_t>& i64_codec();
const Codec<std::int32_t>& i32_codec();
const Codec<double>& f64_codec();
const Codec<Value>& value_codec();

// null is nullopt; anything else is read by `inner`.
template <class T>
Codec<std::optional<T>> optional_of(const Codec<T>& inner) {
    return Codec<std::optional<T>>(
        [inner](Reader& reader) -> Result<std::optional<T>> {
            auto kind = reader.peek();
            if (!kind) {
                return std::unexpected(std::move(kind.error()));
            }
            if (*kind == Kind::Null) {
                if (auto r = reader.read_null(); !r) {
                    return std::unexpected(std::move(r.error()));
                }
                return std::optional<T>();
            }
            auto v = inner.read(reader);
            if (!v) {
                return std::unexpected(std::move(v.error()));
            }
            return std::optional<T>(std::move(*v));
        },
        [inner](const Value& value, const ReadOptions& options) -> Result<std::optional<T>> {
            if (value.is_null()) {
                return std::optional<T>();
            }
            auto v = inner.read(value, options);
            if (!v) {
                return std::unexpected(std::move(v.error()));
            }
            return std::optional<T>(std::move(*v));
        });
}

// A JSON array whose elements are read in order by `element`; the first failing element fails
// the whole list.
template <class T>
Codec<std::vector<T>> list_of(const Codec<T>& element) {
    return Codec<std::vector<T>>(
        [element](Reader& reader) -> Result<std::vector<T>> {
            if (auto r = reader.begin_array(); !r) {
                return std::unexpected(std::move(r.error()));
            }
            std::vector<T> out;
            while (true) {
                auto more = reader.next_element();
                if (!more) {
                    return std::unexpected(std::move(more.error()));
                }
                if (!*more) {
                    return out;
                }
                auto v = element.read(reader);
                if (!v) {
                    return std::unexpected(std::move(v.error()));
                }
                out.push_back(std::move(*v));
            }
        },
        [element](const Value& value, const ReadOptions& options) -> Result<std::vector<T>> {
            if (!value.is_array()) {
                return std::unexpected(
                    errors::invalid_type(describe(value, options.redact_values), "a sequence"));
            }
            std::vector<T> out;
            out.reserve(value.size());
            for (const Value& item : value) {
                auto v = element.read(item, options);
                if (!v) {
                    return std::unexpected(std::move(v.error()));
                }
                out.push_back(std::move(*v));
            }
            return out;
        });
}

// The codec a field gets when none is given.
template <class T>
struct DefaultCodec;  // none: give the field its codec
template <>
struct DefaultCodec<std::string> {
    static Codec<std::string> get() { return string_codec(); }
};
template <>
struct DefaultCodec<bool> {
    static Codec<bool> get() { return bool_codec(); }
};
template <>
struct DefaultCodec<std::uint64_t> {
    static Codec<std::uint64_t> get() { return u64_codec(); }
};
template <>
struct DefaultCodec<std::uint32_t> {
    static Codec<std::uint32_t> get() { return u32_codec(); }
};
template <>
struct DefaultCodec<std::int64_t> {
    static Codec<std::int64_t> get() { return i64_codec(); }
};
template <>
struct DefaultCodec<std::int32_t> {
    static Codec<std::int32_t> get() { return i32_codec(); }
};
template <>
struct DefaultCodec<double> {
    static Codec<double> get() { return f64_codec(); }
};
template <>
struct DefaultCodec<Value> {
    static Codec<Value> get() { return value_codec(); }
};
template <class T>
struct DefaultCodec<std::optional<T>> {
    static Codec<std::optional<T>> get() { return optional_of(DefaultCodec<T>::get()); }
};
template <class T>
struct DefaultCodec<std::vector<T>> {
    static Codec<std::vector<T>> get() { return list_of(DefaultCodec<T>::get()); }
};

enum class Presence {
    Required,   // absent: "missing field"
    Optional,   // absent or null: nullopt
    Defaulted,  // absent: default-constructed
};

// One row of a record table; made by `field<&R::member>(key)`.
template <class R>
struct Field {
    std::string_view key;  // also the name in "duplicate field" and "missing field"
    std::vector<std::string_view> aliases;
    Presence presence = Presence::Required;
    std::function<Result<void>(Reader&, R&)> from_text;
    std::function<Result<void>(const Value&, const ReadOptions&, R&)> from_value;

    // More keys that stand for this field.
    Field also(std::initializer_list<std::string_view> keys) && {
        aliases.insert(aliases.end(), keys.begin(), keys.end());
        return std::move(*this);
    }
    // An absent key gives the member's default-constructed value instead of failing.
    Field defaulted() && {
        presence = Presence::Defaulted;
        return std::move(*this);
    }
};

namespace detail {
template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
    using Record = R;
    using Type = T;
};
template <auto Member>
using RecordOf = typename MemberPointer<decltype(Member)>::Record;
template <auto Member>
using TypeOf = typename MemberPointer<decltype(Member)>::Type;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

template <auto Member>
Field<detail::RecordOf<Member>> field(std::string_view key,
                                      const Codec<detail::TypeOf<Member>>& codec) {
    using R = detail::RecordOf<Member>;
    Field<R> f;
    f.key = key;
    f.presence =
        detail::is_optional<detail::TypeOf<Member>> ? Presence::Optional : Presence::Required;
    f.from_text = [codec](Reader& reader, R& record) -> Result<void> {
        auto v = codec.read(reader);
        if (!v) {
            return std::unexpected(std::move(v.error()));
        }
        record.*Member = std::move(*v);
        return {};
    };
    f.from_value = [codec](const Value& value, const ReadOptions& options,
                           R& record) -> Result<void> {
        auto v = codec.read(value, options);
        if (!v) {
            return std::unexpected(std::move(v.error()));
        }
        record.*Member = std::move(*v);
        return {};
    };
    return f;
}

// An optional member with the codec of its inner type.
template <auto Member, class T>
    requires std::is_same_v<detail::TypeOf<Member>, std::optional<T>>
Field<detail::RecordOf<Member>> field(std::string_view key, const Codec<T>& codec) {
    return field<Member>(key, optional_of(codec));
}

template <auto Member>
Field<detail::RecordOf<Member>> field(std::string_view key) {
    return field<Member>(key, DefaultCodec<detail::TypeOf<Member>>::get());
}

struct RecordInfo {
    std::string_view name;             // "Config": expectations "struct Config" and so on
    std::size_t min_array_length = 0;  // elements the array form needs at least
    bool secret = false;  // values may be secrets: no error text shows a found value's content
};

namespace detail {
struct FieldKeys {
    std::string_view key;
    std::vector<std::string_view> aliases;
    Presence presence;
};

// The part of a record that does not depend on its type: keys, forms and their errors.
class RecordLayout {
  public:
    RecordLayout(RecordInfo info, std::vector<FieldKeys> fields);

    std::optional<std::size_t> key_index(std::string_view key) const;
    const std::string& expecting() const { return expecting_; }
    const std::string& array_expecting() const { return array_expecting_; }
    bool secret() const { return info_.secret; }

    // Walks the record at the reader; `read_field(i)` reads the value of field i from it.
    Result<void> read(Reader& reader,
                      const std::function<Result<void>(std::size_t)>& read_field) const;
    Result<void> read(
        const Value& value, const ReadOptions& options,
        const std::function<Result<void>(std::size_t, const Value&)>& read_field) const;

  private:
    RecordInfo info_;
    std::vector<FieldKeys> fields_;
    std::string expecting_;
    std::string array_expecting_;
};

template <class R>
std::vector<FieldKeys> keys_of(const std::vector<Field<R>>& fields) {
    std::vector<FieldKeys> keys;
    keys.reserve(fields.size());
    for (const Field<R>& f : fields) {
        keys.push_back(FieldKeys{f.key, f.aliases, f.presence});
    }
    return keys;
}
}  // namespace detail

template <class R>
class Record {
  public:
    Record(RecordInfo info, std::vector<Field<R>> fields)
        : layout_(info, detail::keys_of(fields)), fields_(std::move(fields)) {}

    // 0-based field position of a key or alias; nullopt for a key the record ignores.
    std::optional<std::size_t> key_index(std::string_view key) const {
        return layout_.key_index(key);
    }
    // "struct {Name}".
    const std::string& expecting() const { return layout_.expecting(); }

    // One record at the reader's position (whatever follows it is left to the caller).
    Result<R> read(Reader& reader) const {
        const bool redacting = reader.options().redact_values;
        if (layout_.secret()) {
            reader.set_redact_values(true);
        }
        R record{};
        auto r = layout_.read(reader,
                              [&](std::size_t i) { return fields_[i].from_text(reader, record); });
        reader.set_redact_values(redacting);
        if (!r) {
            return std::unexpected(std::move(r.error()));
        }
        return record;
    }

    // One record from a parsed value: members in the value's (byte) order, so only aliases can
    // repeat a field.
    Result<R> read(const Value& value, ReadOptions options = {}) const {
        if (layout_.secret()) {
            options.redact_values = true;
        }
        R record{};
        auto r = layout_.read(value, options, [&](std::size_t i, const Value& v) {
            return fields_[i].from_value(v, options, record);
        });
        if (!r) {
            return std::unexpected(std::move(r.error()));
        }
        return record;
    }

    // A codec for nesting the record in fields and lists; it refers to this record.
    Codec<R> codec() const {
        return Codec<R>([this](Reader& reader) { return read(reader); },
                        [this](const Value& value, const ReadOptions& options) {
                            return read(value, options);
                        });
    }

  private:
    detail::RecordLayout layout_;
    std::vector<Field<R>> fields_;
};

// The whole text as one T, followed by nothing but whitespace.
template <class T>
Result<T> read_text(std::string_view text, const Codec<T>& codec, ReadOptions options = {}) {
    Reader reader(text, options);
    auto v = codec.read(reader);
    if (!v) {
        return v;
    }
    if (auto end = reader.finish(); !end) {
        return std::unexpected(std::move(end.error()));
    }
    return v;
}

template <class R>
Result<R> read_text(std::string_view text, const Record<R>& record, ReadOptions options = {}) {
    Reader reader(text, options);
    auto v = record.read(reader);
    if (!v) {
        return v;
    }
    if (auto end = reader.finish(); !end) {
        return std::unexpected(std::move(end.error()));
    }
    return v;
}

}  // namespace tavlo::json

/*
 * Turns IPP message bytes into Request or Response values using a single cursor over the input.
 * decode_message runs Decoder::header for the fixed eight bytes and then Decoder::groups. That
 * step reads tag, name and value entries and opens a group at each delimiter byte below 0x10. It
 * starts an attribute at each named entry, appends each unnamed one to the last attribute, and
 * hands every entry to decode_value, which recurses through collection for nested collections.
 * Every read checks the bytes left before touching them, and the first failure stores its text in
 * `error` and unwinds as false or nullopt.
 */
#include "ipp/ipp_decode.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

namespace tavlo::ipp {

namespace {

// Counts collection levels: a collection directly in a group is level 1, each nesting adds one,
// and level 17 fails with kInvalidCollection.
constexpr int kMaxDepth = 16;  // collections inside collections

// Tags with a fixed meaning in the reader: the end-of-attributes delimiter, and the two entry tags
// that belong only inside a collection, where groups() rejects them.
constexpr std::uint8_t kEndOfAttributes = 0x03;
constexpr std::uint8_t kEndCollection = 0x37;
constexpr std::uint8_t kMemberAttrName = 0x4A;

constexpr const char* kTruncated = "Truncated IPP message";
constexpr const char* kInvalidCollection = "Invalid IPP collection";

// Our own reader rather than ippReadIO: libcups folds a 1setOf of mixed kinds into one kind
// (keyword values followed by a no-value come back as a lone no-value), hides the bytes of
// unknown kinds, drops empty groups, takes a 0x00 tag or a stray endCollection for the end of
// the message, and reports errors through per-thread, translated state.

struct Entry {
    // One tag, name and value triple as it lies on the wire; name and value view the decoder's
    // input, so an Entry is valid only while those bytes live.
    std::uint8_t tag = 0;
    std::string_view name;
    std::string_view value;
};

class Decoder {
  public:
    // Keeps only a view of `bytes`, so the caller's buffer must outlive the decoder; names and
    // values are copied into strings only when an Attribute or Value is built.
    explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

    // Text of the failure that stopped decoding, set by fail() and moved out by decode_message
    // once a step returns false.
    std::string error;

    // Reads version, code and request id as big-endian fields of the first eight bytes. For 01 01
    // 00 0B 00 00 00 2A it gives version 1.1, code 11 and id 42, and leaves the cursor at byte 8.
    bool header(Version& version, std::uint16_t& code, std::int32_t& request_id) {
        if (bytes_.size() < 8) {
            return fail(kTruncated);
        }
        version = {byte(0), byte(1)};
        code = static_cast<std::uint16_t>(byte(2) << 8 | byte(3));
        // Assembled as unsigned and cast at the end, so a set top bit yields a negative id without
        // shifting into the sign bit of an int.
        request_id = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(byte(4)) << 24 | static_cast<std::uint32_t>(byte(5)) << 16 |
            static_cast<std::uint32_t>(byte(6)) << 8 | static_cast<std::uint32_t>(byte(7)));
        pos_ = 8;
        return true;
    }

    // Reads groups up to the end-of-attributes tag; `rest` is what follows it.
    bool groups(std::vector<Group>& out, std::string_view& rest) {
        // Each pass reads either one delimiter byte or one whole entry; input that ends before the
        // end-of-attributes tag fails as truncated.
        for (;;) {
            if (pos_ >= bytes_.size()) {
                return fail(kTruncated);
            }
            const std::uint8_t tag = byte(pos_);
            if (tag == kEndOfAttributes) {
                rest = bytes_.substr(pos_ + 1);
                return true;
            }
            // Tag 0 is neither a group delimiter nor a value and ends decoding with an error.
            if (tag == 0x00) {
                return fail("Invalid tag: 0");
            }
            // Any other byte below 0x10 opens a new group, even one with the same tag as the last
            // or one followed at once by another delimiter, so empty and repeated groups stay in
            // `out`.
            if (tag < 0x10) {
                ++pos_;
                out.push_back(Group{static_cast<GroupTag>(tag), {}});
                continue;
            }
            Entry entry;
            if (!read_entry(entry)) {
                return false;
            }
            // Checked after read_entry, so a truncated entry before any group reports truncation
            // rather than this text.
            if (out.empty()) {
                return fail("IPP attribute before the first group");
            }
            // memberAttrName and endCollection only have meaning inside collection(); at group
            // level they are malformed.
            if (entry.tag == kEndCollection || entry.tag == kMemberAttrName) {
                return fail(kInvalidCollection);
            }
            std::vector<Attribute>& attributes = out.back().attributes;
            // An empty name marks an additional value of the previous attribute, so one must exist
            // in the current group; an additional value may carry a different tag than earlier
            // ones and keeps it.
            if (entry.name.empty() && attributes.empty()) {
                return fail("IPP value without an attribute name");
            }
            // Group-level values start at depth 0, so a collection here is read at level 1.
            std::optional<Value> value = decode_value(entry, 0);
            if (!value) {
                return false;
            }
            if (entry.name.empty()) {
                attributes.back().values.push_back(std::move(*value));
            } else {
                attributes.push_back(Attribute{std::string(entry.name), {}});
                attributes.back().values.push_back(std::move(*value));
            }
        }
    }

  private:
    // The whole message; every position below is an absolute index into it.
    std::string_view bytes_;
    // Index of the next unread byte; it never passes bytes_.size(), which keeps the subtractions
    // in read_length_prefixed non-negative.
    std::size_t pos_ = 0;

    // Records `message` and returns false, so bool steps can end with `return fail(...)`.
    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    // No bounds check here; every caller has already tested the remaining size.
    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }

    // Reads a two-byte big-endian length and then that many bytes. A length running past the end
    // fails as truncated instead of reading beyond `bytes_`.
    bool read_length_prefixed(std::string_view& out) {
        if (bytes_.size() - pos_ < 2) {
            return fail(kTruncated);
        }
        const std::size_t n = static_cast<std::size_t>(byte(pos_) << 8 | byte(pos_ + 1));
        pos_ += 2;
        if (bytes_.size() - pos_ < n) {
            return fail(kTruncated);
        }
        out = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }

    // The caller has checked that the tag byte exists; the name and value each bring their own
    // length check.
    bool read_entry(Entry& entry) {
        entry.tag = byte(pos_++);
        return read_length_prefixed(entry.name) && read_length_prefixed(entry.value);
    }

    // Big-endian signed 32-bit read; callers have checked that four bytes exist at `at`.
    static std::int32_t int32_at(std::string_view v, std::size_t at) {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(v[at])) << 24 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(v[at + 1])) << 16 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(v[at + 2])) << 8 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(v[at + 3])));
    }

    static std::size_t uint16_at(std::string_view v, std::size_t at) {
        return static_cast<std::size_t>(static_cast<std::uint8_t>(v[at]) << 8 |
                                        static_cast<std::uint8_t>(v[at + 1]));
    }

    // The message names the tag as a number and the value's actual length, for example "Invalid
    // IPP value of tag 33 (3 bytes)" for a three-byte value under tag 33.
    std::optional<Value> bad_length(const Entry& entry) {
        fail(fmt::format("Invalid IPP value of tag {} ({} bytes)", entry.tag, entry.value.size()));
        return std::nullopt;
    }

    // Out-of-band tags keep only the tag and drop any value bytes, and character-string tags
    // accept any bytes. Fixed layouts below need an exact length, and unknown tags keep their raw
    // bytes as Value::other.
    std::optional<Value> decode_value(const Entry& entry, int depth) {
        const std::string_view v = entry.value;
        const auto tag = static_cast<ValueTag>(entry.tag);
        if (is_out_of_band(tag)) {
            return Value::out_of_band(tag);
        }
        if (is_character_string(tag)) {
            return Value::string(tag, std::string(v));
        }
        switch (tag) {
            case ValueTag::Integer:
            case ValueTag::Enum:
                if (v.size() != 4) {
                    return bad_length(entry);
                }
                return tag == ValueTag::Integer ? Value::integer(int32_at(v, 0))
                                                : Value::enumeration(int32_at(v, 0));
            case ValueTag::Boolean:
                if (v.size() != 1) {
                    return bad_length(entry);
                }
                return Value::boolean(v[0] != 0);
            case ValueTag::OctetString:
                return Value::octet_string(std::string(v));
            // Eleven bytes: a two-byte big-endian year, then month, day, hour, minutes, seconds
            // and deci-seconds, the UTC direction as a character, and UTC hours and minutes, one
            // byte each.
            case ValueTag::DateTime: {
                if (v.size() != 11) {
                    return bad_length(entry);
                }
                auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(v[i]); };
                return Value::date_time(DateTime{static_cast<std::uint16_t>(at(0) << 8 | at(1)),
                                                 at(2), at(3), at(4), at(5), at(6), at(7),
                                                 static_cast<char>(at(8)), at(9), at(10)});
            }
            // Nine bytes: two big-endian int32 values followed by one units byte.
            case ValueTag::Resolution:
                if (v.size() != 9) {
                    return bad_length(entry);
                }
                // Only 3 and 4 are units; any other byte has no ResolutionUnits value to hold it.
                if (const auto units = static_cast<std::uint8_t>(v[8]);
                    units != static_cast<std::uint8_t>(ResolutionUnits::DotsPerInch) &&
                    units != static_cast<std::uint8_t>(ResolutionUnits::DotsPerCentimeter)) {
                    fail(fmt::format("Invalid IPP resolution units: {}", units));
                    return std::nullopt;
                }
                return Value::resolution(int32_at(v, 0), int32_at(v, 4),
                                         static_cast<ResolutionUnits>(v[8]));
            case ValueTag::RangeOfInteger:
                if (v.size() != 8) {
                    return bad_length(entry);
                }
                return Value::range(int32_at(v, 0), int32_at(v, 4));
            case ValueTag::TextWithLanguage:
            case ValueTag::NameWithLanguage: {
                // Layout: a two-byte language length, the language, a two-byte text length, then
                // the text. For language "en" and text "hi", v has 8 bytes and lang is 2, so the
                // length at offset 4 must equal 8 - 4 - 2 = 2.
                if (v.size() < 4) {
                    return bad_length(entry);
                }
                const std::size_t lang = uint16_at(v, 0);
                if (v.size() < 4 + lang || uint16_at(v, 2 + lang) != v.size() - 4 - lang) {
                    return bad_length(entry);
                }
                std::string language(v.substr(2, lang));
                std::string text(v.substr(4 + lang));
                return tag == ValueTag::TextWithLanguage
                           ? Value::text_with_language(std::move(language), std::move(text))
                           : Value::name_with_language(std::move(language), std::move(text));
            }
            case ValueTag::Collection:
                // The value that opens a collection must be empty; its members follow as separate
                // entries, which collection() reads from the cursor onward.
                if (!v.empty()) {
                    fail(kInvalidCollection);
                    return std::nullopt;
                }
                return collection(depth + 1);
            default:
                return Value::other(entry.tag, std::string(v));
        }
    }

    // Members up to the matching endCollection: memberAttrName entries, each followed by the
    // member's values, all with empty names.
    std::optional<Value> collection(int depth) {
        if (depth > kMaxDepth) {
            fail(kInvalidCollection);
            return std::nullopt;
        }
        // Each memberAttrName pushes a member with no values yet, and the nameless value entries
        // after it fill that member.
        std::vector<Attribute> members;
        auto invalid = [this]() -> std::optional<Value> {
            fail(kInvalidCollection);
            return std::nullopt;
        };
        for (;;) {
            if (pos_ >= bytes_.size()) {
                fail(kTruncated);
                return std::nullopt;
            }
            // A delimiter byte inside a collection means it was never closed.
            if (byte(pos_) < 0x10) {
                return invalid();
            }
            Entry entry;
            if (!read_entry(entry)) {
                return std::nullopt;
            }
            // Every entry inside a collection is nameless; a member's name travels in the
            // memberAttrName value instead.
            if (!entry.name.empty()) {
                return invalid();
            }
            // True when the last member has no value yet; an endCollection or another member name
            // at that point would leave the member empty, so both are rejected.
            const bool member_open = !members.empty() && members.back().values.empty();
            if (entry.tag == kEndCollection) {
                if (!entry.value.empty() || member_open) {
                    return invalid();
                }
                return Value::collection(std::move(members));
            }
            if (entry.tag == kMemberAttrName) {
                if (entry.value.empty() || member_open) {
                    return invalid();
                }
                members.push_back(Attribute{std::string(entry.value), {}});
                continue;
            }
            if (members.empty()) {
                return invalid();
            }
            // Passes the current depth, so a nested collection recurses at depth + 1 and advances
            // the same cursor.
            std::optional<Value> value = decode_value(entry, depth);
            if (!value) {
                return std::nullopt;
            }
            members.back().values.push_back(std::move(*value));
        }
    }
};

// Header fields and groups common to both message kinds; `rest` views the input after the
// end-of-attributes tag.
struct DecodedMessage {
    Version version;
    std::uint16_t code = 0;
    std::int32_t request_id = 0;
    std::vector<Group> groups;
    std::string_view rest;
};

// groups() runs only after a complete header, and the first failing step's text is returned.
std::expected<DecodedMessage, std::string> decode_message(std::string_view bytes) {
    DecodedMessage message;
    Decoder decoder(bytes);
    if (!decoder.header(message.version, message.code, message.request_id) ||
        !decoder.groups(message.groups, message.rest)) {
        return std::unexpected(std::move(decoder.error));
    }
    return message;
}

}  // namespace

// The header code becomes status_code, and the bytes after the end-of-attributes tag are dropped.
std::expected<Response, std::string> decode(std::string_view bytes) {
    auto message = decode_message(bytes);
    if (!message) {
        return std::unexpected(std::move(message.error()));
    }
    Response response;
    response.version = message->version;
    response.status_code = message->code;
    response.request_id = message->request_id;
    response.groups = std::move(message->groups);
    return response;
}

// Any 16-bit code is cast to Operation as it is, and the trailing bytes are copied into the
// request's document.
std::expected<Request, std::string> decode_request(std::string_view bytes) {
    auto message = decode_message(bytes);
    if (!message) {
        return std::unexpected(std::move(message.error()));
    }
    Request request;
    request.version = message->version;
    request.operation = static_cast<Operation>(message->code);
    request.request_id = message->request_id;
    request.groups = std::move(message->groups);
    request.document = std::string(message->rest);
    return request;
}

}  // namespace tavlo::ipp

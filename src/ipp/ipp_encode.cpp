/*
 * Turns Request and Response values into IPP wire bytes by building a libcups ipp_t and writing it
 * out. write_message checks the version and group tags, skips empty groups, and passes each
 * attribute to add_attribute. That function validates with check_values, then dispatches on the
 * first value's kind to batch adders, to add_each for kinds added one value at a time, or to
 * add_collections, which recurses over members. The first failing attribute ends encoding with its
 * text, and IppPtr releases the partial message. ippWriteIO then appends the bytes to a string
 * through append_to_string.
 */
#include "ipp/ipp_encode.hpp"

#include <cups/ipp.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavlo::ipp {

namespace {

constexpr std::size_t kMaxLength = 32767;  // libcups' limit for a name or a value
// Sixteen collection levels, as the decoder allows: add_collections receives depth 0 for a
// group-level attribute and fails from depth 16 onward.
constexpr int kMaxDepth = 16;              // collections inside collections
// write_message refuses a group with this tag, with tag zero, or with any tag from 0x10 up, since
// none of them is a group delimiter.
constexpr std::uint8_t kEndOfAttributes = 0x03;

// Lets IppPtr free a message or collection with ippDelete on every early return.
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

// Write callback for ippWriteIO: appends each chunk to the std::string passed as context and
// reports every byte as written, so the write never stops short.
ssize_t append_to_string(void* context, ipp_uchar_t* buffer, std::size_t bytes) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), bytes);
    return static_cast<ssize_t>(bytes);
}

using Status = std::expected<void, std::string>;

// Used for text-like values and for languages, both of which reach libcups as C strings, where a
// NUL would cut the value short.
Status check_string(const Attribute& attribute, std::string_view s) {
    if (s.size() > kMaxLength) {
        return std::unexpected(
            fmt::format("IPP value of {} is longer than {} bytes", attribute.name, kMaxLength));
    }
    if (s.find('\0') != std::string_view::npos) {
        return std::unexpected(fmt::format("IPP value of {} holds a NUL byte", attribute.name));
    }
    return {};
}

// Fills `out` in the 11-byte dateTime layout with a big-endian year and returns its data;
// add_dates refills the same array for each value.
ipp_uchar_t* date_bytes(const DateTime& d, std::array<ipp_uchar_t, 11>& out) {
    out = {static_cast<ipp_uchar_t>(d.year >> 8),
           static_cast<ipp_uchar_t>(d.year & 0xFF),
           d.month,
           d.day,
           d.hour,
           d.minutes,
           d.seconds,
           d.deci_seconds,
           static_cast<ipp_uchar_t>(d.utc_direction),
           d.utc_hours,
           d.utc_minutes};
    return out.data();
}

// Whether the value's data is what its kind needs on the wire (Value::other can pair a known tag
// with raw bytes).
bool encodable(const Value& value) {
    // Out-of-band values carry no data, so any of them is accepted.
    const ValueTag kind = value.tag();
    if (is_out_of_band(kind)) {
        return true;
    }
    // Plain strings need text and no language; only the two With-Language tags below may carry
    // one.
    if (is_character_string(kind)) {
        return value.as_string() && !value.language();
    }
    switch (kind) {
        case ValueTag::Integer:
        case ValueTag::Enum:
            return value.as_integer().has_value();
        case ValueTag::Boolean:
            return value.as_boolean().has_value();
        case ValueTag::OctetString:
            return value.as_string() && !value.language();
        case ValueTag::DateTime:
            return value.as_date_time().has_value();
        case ValueTag::Resolution:
            return value.as_resolution().has_value();
        case ValueTag::RangeOfInteger:
            return value.as_range().has_value();
        case ValueTag::Collection:
            return value.as_collection() != nullptr;
        case ValueTag::TextWithLanguage:
        case ValueTag::NameWithLanguage:
            return value.language() != nullptr;
        // Tags without an adder in add_attribute are refused here, even for Value::other.
        default:
            return false;
    }
}

Status add_attribute(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute, int depth);

// Builds one ipp_t per collection value from its members in IPP_TAG_ZERO, then adds them all as
// one attribute. as_collection() is non-null because check_values ran first. If a member fails,
// its error is returned and `owned` deletes every collection built so far.
Status add_collections(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute, int depth) {
    if (depth >= kMaxDepth) {
        return std::unexpected(
            fmt::format("IPP collection {} is nested too deeply", attribute.name));
    }
    std::vector<IppPtr> owned;
    std::vector<const ipp_t*> collections;
    for (const Value& value : attribute.values) {
        IppPtr collection(ippNew());
        for (const Attribute& member : value.as_collection()->members) {
            if (auto added = add_attribute(collection.get(), IPP_TAG_ZERO, member, depth + 1);
                !added) {
                return added;
            }
        }
        // ippAddCollections reads the raw pointer list, while `owned` keeps each collection alive
        // until this function returns.
        collections.push_back(collection.get());
        owned.push_back(std::move(collection));
    }
    // libcups takes its own reference to each collection; ours go with `owned`.
    if (!ippAddCollections(ipp, group, attribute.name.c_str(), static_cast<int>(collections.size()),
                           collections.data())) {
        return std::unexpected(
            fmt::format("IPP attribute {} could not be encoded", attribute.name));
    }
    return {};
}

// What libcups would take but the wire must not carry: a nameless or empty attribute, over-long
// or NUL-holding names and strings, and values of several kinds or languages in one attribute.
Status check_values(const Attribute& attribute) {
    // Checked first because front() is read below.
    if (attribute.name.empty() || attribute.values.empty()) {
        return std::unexpected(attribute.name.empty()
                                   ? std::string("IPP attribute without a name")
                                   : fmt::format("IPP attribute {} has no value", attribute.name));
    }
    if (attribute.name.size() > kMaxLength) {
        return std::unexpected(
            fmt::format("IPP attribute name is longer than {} bytes", kMaxLength));
    }
    if (attribute.name.find('\0') != std::string::npos) {
        return std::unexpected(std::string("IPP attribute name holds a NUL byte"));
    }
    // Every value must share the first value's tag, so add_attribute's dispatch on front() covers
    // the whole attribute.
    const ValueTag kind = attribute.values.front().tag();
    for (const Value& value : attribute.values) {
        if (value.tag() != kind) {
            return std::unexpected(
                fmt::format("IPP attribute {} mixes value kinds", attribute.name));
        }
        if (!encodable(value)) {
            return std::unexpected(
                fmt::format("IPP attribute {} has a value of tag {} that cannot be encoded",
                            attribute.name, static_cast<int>(kind)));
        }
        // Octet strings are skipped because they may hold NUL bytes; check_octet_lengths checks
        // their length instead.
        if (const std::string* s = value.as_string(); s && kind != ValueTag::OctetString) {
            if (auto checked = check_string(attribute, *s); !checked) {
                return checked;
            }
        }
        // Only With-Language values have a language, since encodable() refused one for other
        // kinds. Because every value shares one kind, the first value's language exists whenever
        // this one does.
        if (const std::string* lang = value.language()) {
            if (auto checked = check_string(attribute, *lang); !checked) {
                return checked;
            }
            // ippAddStrings takes a single language for the whole attribute, so every value must
            // carry the same one.
            if (*lang != *attribute.values.front().language()) {
                return std::unexpected(
                    fmt::format("IPP attribute {} mixes languages", attribute.name));
            }
        }
    }
    return {};
}

// Octet strings may hold NUL bytes, so only their length is checked.
Status check_octet_lengths(const Attribute& attribute) {
    // as_string() is non-null here because check_values ran first and encodable() requires a
    // string for octet strings.
    for (const Value& value : attribute.values) {
        if (value.as_string()->size() > kMaxLength) {
            return std::unexpected(
                fmt::format("IPP value of {} is longer than {} bytes", attribute.name, kMaxLength));
        }
    }
    return {};
}

// Maps each value, in order, to the element type that a libcups add function takes.
template <typename T, typename Read>
std::vector<T> gather(const Attribute& attribute, Read read) {
    std::vector<T> out;
    out.reserve(attribute.values.size());
    for (const Value& value : attribute.values) {
        out.push_back(read(value));
    }
    return out;
}

int count_of(const Attribute& attribute) {
    return static_cast<int>(attribute.values.size());
}

ipp_tag_t tag_of(const Attribute& attribute) {
    return static_cast<ipp_tag_t>(attribute.values.front().tag());
}

// The kinds libcups adds all values of at once. Each returns the attribute added, or null.

ipp_attribute_t* add_strings(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute) {
    // The pointers view the attribute's own strings, which outlive the call.
    const auto strings = gather<const char*>(
        attribute, [](const Value& value) { return value.as_string()->c_str(); });
    // Null for plain strings; for With-Language kinds, the one language that check_values found on
    // every value.
    const std::string* lang = attribute.values.front().language();
    return ippAddStrings(ipp, group, tag_of(attribute), attribute.name.c_str(), count_of(attribute),
                         lang ? lang->c_str() : nullptr, strings.data());
}

ipp_attribute_t* add_integers(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute) {
    const auto numbers =
        gather<int>(attribute, [](const Value& value) { return *value.as_integer(); });
    return ippAddIntegers(ipp, group, tag_of(attribute), attribute.name.c_str(),
                          count_of(attribute), numbers.data());
}

ipp_attribute_t* add_booleans(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute) {
    const auto flags = gather<char>(
        attribute, [](const Value& value) -> char { return *value.as_boolean() ? 1 : 0; });
    return ippAddBooleans(ipp, group, attribute.name.c_str(), count_of(attribute), flags.data());
}

ipp_attribute_t* add_ranges(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute) {
    // Two parallel arrays that hold the lower and upper bounds at the same index.
    const auto lower =
        gather<int>(attribute, [](const Value& value) { return value.as_range()->lower; });
    const auto upper =
        gather<int>(attribute, [](const Value& value) { return value.as_range()->upper; });
    return ippAddRanges(ipp, group, attribute.name.c_str(), count_of(attribute), lower.data(),
                        upper.data());
}

// The kinds libcups adds one value at a time: the first value makes the attribute, each further
// one is set at the next index. Returns the attribute, or null once a value did not go in.
template <typename AddFirst, typename SetNext>
ipp_attribute_t* add_each(const Attribute& attribute, AddFirst add_first, SetNext set_next) {
    // Null until the first value has gone in; the set functions take the attribute by address.
    ipp_attribute_t* added = nullptr;
    for (const Value& value : attribute.values) {
        if (!added) {
            added = add_first(value);
        } else if (!set_next(&added, ippGetCount(added), value)) {
            added = nullptr;
        }
        // A failed add or set leaves null and stops the loop; add_attribute then reports "could
        // not be encoded".
        if (!added) {
            break;
        }
    }
    return added;
}

ipp_attribute_t* add_octet_strings(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute) {
    const char* name = attribute.name.c_str();
    return add_each(
        attribute,
        [&](const Value& value) {
            const std::string& bytes = *value.as_string();
            return ippAddOctetString(ipp, group, name, bytes.data(),
                                     static_cast<int>(bytes.size()));
        },
        [&](ipp_attribute_t** added, int index, const Value& value) {
            const std::string& bytes = *value.as_string();
            return ippSetOctetString(ipp, added, index, bytes.data(),
                                     static_cast<int>(bytes.size()));
        });
}

ipp_attribute_t* add_dates(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute) {
    const char* name = attribute.name.c_str();
    // One buffer that date_bytes refills for each value.
    std::array<ipp_uchar_t, 11> date{};
    return add_each(
        attribute,
        [&](const Value& value) {
            return ippAddDate(ipp, group, name, date_bytes(*value.as_date_time(), date));
        },
        [&](ipp_attribute_t** added, int index, const Value& value) {
            return ippSetDate(ipp, added, index, date_bytes(*value.as_date_time(), date));
        });
}

ipp_attribute_t* add_resolutions(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute) {
    const char* name = attribute.name.c_str();
    return add_each(
        attribute,
        [&](const Value& value) {
            // The units enum is cast straight to ipp_res_t, so their numbers must agree.
            const Resolution r = *value.as_resolution();
            return ippAddResolution(ipp, group, name, static_cast<ipp_res_t>(r.units), r.cross_feed,
                                    r.feed);
        },
        [&](ipp_attribute_t** added, int index, const Value& value) {
            const Resolution r = *value.as_resolution();
            return ippSetResolution(ipp, added, index, static_cast<ipp_res_t>(r.units),
                                    r.cross_feed, r.feed);
        });
}

// Adds `attribute` to `ipp` in `group` (IPP_TAG_ZERO for a collection member).
Status add_attribute(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute, int depth) {
    // Validation runs before anything is added, so an attribute refused by check_values adds
    // nothing to `ipp`.
    if (auto checked = check_values(attribute); !checked) {
        return checked;
    }
    const ValueTag kind = attribute.values.front().tag();
    ipp_attribute_t* added = nullptr;
    if (is_out_of_band(kind)) {
        // ippAddOutOfBand makes a single value, so several out-of-band values are refused.
        if (attribute.values.size() != 1) {
            return std::unexpected(
                fmt::format("IPP attribute {} has several out-of-band values", attribute.name));
        }
        added = ippAddOutOfBand(ipp, group, tag_of(attribute), attribute.name.c_str());
    } else if (is_character_string(kind) || kind == ValueTag::TextWithLanguage ||
               kind == ValueTag::NameWithLanguage) {
        // With-Language values go through add_strings as well, which passes their shared language.
        added = add_strings(ipp, group, attribute);
    } else {
        switch (kind) {
            case ValueTag::Integer:
            case ValueTag::Enum:
                added = add_integers(ipp, group, attribute);
                break;
            case ValueTag::Boolean:
                added = add_booleans(ipp, group, attribute);
                break;
            case ValueTag::RangeOfInteger:
                added = add_ranges(ipp, group, attribute);
                break;
            case ValueTag::OctetString:
                // Only octet strings need this separate length check, since check_values left them
                // out of check_string.
                if (auto checked = check_octet_lengths(attribute); !checked) {
                    return checked;
                }
                added = add_octet_strings(ipp, group, attribute);
                break;
            case ValueTag::DateTime:
                added = add_dates(ipp, group, attribute);
                break;
            case ValueTag::Resolution:
                added = add_resolutions(ipp, group, attribute);
                break;
            case ValueTag::Collection:
                // Collections return their own status and skip the null check below.
                return add_collections(ipp, group, attribute, depth);
            default:
                return std::unexpected(
                    fmt::format("IPP attribute {} has a value of tag {} that "
                                "cannot be encoded",
                                attribute.name, static_cast<int>(kind)));
        }
    }
    // Any adder that returned null ends here with the attribute's name.
    if (!added) {
        return std::unexpected(
            fmt::format("IPP attribute {} could not be encoded", attribute.name));
    }
    return {};
}

// Builds the libcups message of the header fields and groups, writes it and returns the bytes.
std::expected<std::string, std::string> write_message(Version version, int code, bool is_request,
                                                      std::int32_t request_id,
                                                      const std::vector<Group>& groups) {
    // Each version number must fit one header byte, 0 through 255.
    if (version.major < 0 || version.major > 255 || version.minor < 0 || version.minor > 255) {
        return std::unexpected(
            fmt::format("Invalid IPP version {}.{}", version.major, version.minor));
    }
    IppPtr ipp(ippNew());
    ippSetVersion(ipp.get(), version.major, version.minor);
    // One header field holds the operation in a request and the status in a response.
    if (is_request) {
        ippSetOperation(ipp.get(), static_cast<ipp_op_t>(code));
    } else {
        ippSetStatusCode(ipp.get(), static_cast<ipp_status_t>(code));
    }
    ippSetRequestId(ipp.get(), request_id);

    std::optional<GroupTag> previous;
    for (const Group& group : groups) {
        const auto tag = static_cast<std::uint8_t>(group.tag);
        // Tag zero, end-of-attributes and tags from 0x10 up are not group delimiters, so such a
        // group is refused.
        if (tag == 0x00 || tag == kEndOfAttributes || tag >= 0x10) {
            return std::unexpected(fmt::format("Invalid IPP group tag {}", tag));
        }
        // An empty group writes nothing and does not count as the previous group.
        if (group.attributes.empty()) {
            continue;
        }
        // Without a separator libcups would merge two groups of one tag into one.
        if (previous == group.tag) {
            ippAddSeparator(ipp.get());
        }
        // Set only for groups that are written, so groups A, empty B, A still get a separator
        // between the two A groups.
        previous = group.tag;
        for (const Attribute& attribute : group.attributes) {
            // Group-level attributes start at depth 0 for the collection limit.
            if (auto added = add_attribute(ipp.get(), static_cast<ipp_tag_t>(tag), attribute, 0);
                !added) {
                return std::unexpected(std::move(added.error()));
            }
        }
    }

    std::string out;
    // A blocking write with no parent message; a result other than IPP_STATE_DATA means the
    // message was not written in full.
    if (ippWriteIO(&out, append_to_string, 1, nullptr, ipp.get()) != IPP_STATE_DATA) {
        return std::unexpected(std::string("IPP message could not be encoded"));
    }
    return out;
}

}  // namespace

// The document bytes follow the encoded attributes unchanged, where decode_request reads them back
// as the document.
std::expected<std::string, std::string> encode(const Request& request) {
    auto bytes = write_message(request.version, static_cast<int>(request.operation), true,
                               request.request_id, request.groups);
    if (bytes) {
        bytes->append(request.document);
    }
    return bytes;
}

// Responses carry no document, and the status code fills the header's code field.
std::expected<std::string, std::string> encode(const Response& response) {
    return write_message(response.version, response.status_code, false, response.request_id,
                         response.groups);
}

}  // namespace tavlo::ipp

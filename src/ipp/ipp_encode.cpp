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
constexpr int kMaxDepth = 16;              // collections inside collections
constexpr std::uint8_t kEndOfAttributes = 0x03;

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

ssize_t append_to_string(void* context, ipp_uchar_t* buffer, std::size_t bytes) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), bytes);
    return static_cast<ssize_t>(bytes);
}

using Status = std::expected<void, std::string>;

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
    const ValueTag kind = value.tag();
    if (is_out_of_band(kind)) {
        return true;
    }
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
        default:
            return false;
    }
}

Status add_attribute(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute, int depth);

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

// Adds `attribute` to `ipp` in `group` (IPP_TAG_ZERO for a collection member).
Status add_attribute(ipp_t* ipp, ipp_tag_t group, const Attribute& attribute, int depth) {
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
        if (const std::string* s = value.as_string(); s && kind != ValueTag::OctetString) {
            if (auto checked = check_string(attribute, *s); !checked) {
                return checked;
            }
        }
        if (const std::string* lang = value.language()) {
            if (auto checked = check_string(attribute, *lang); !checked) {
                return checked;
            }
            if (*lang != *attribute.values.front().language()) {
                return std::unexpected(
                    fmt::format("IPP attribute {} mixes languages", attribute.name));
            }
        }
    }

    const char* name = attribute.name.c_str();
    const int count = static_cast<int>(attribute.values.size());
    const auto tag = static_cast<ipp_tag_t>(kind);
    ipp_attribute_t* added = nullptr;

    if (is_out_of_band(kind)) {
        if (count != 1) {
            return std::unexpected(
                fmt::format("IPP attribute {} has several out-of-band values", attribute.name));
        }
        added = ippAddOutOfBand(ipp, group, tag, name);
    } else if (is_character_string(kind) || kind == ValueTag::TextWithLanguage ||
               kind == ValueTag::NameWithLanguage) {
        std::vector<const char*> strings;
        for (const Value& value : attribute.values) {
            strings.push_back(value.as_string()->c_str());
        }
        const std::string* lang = attribute.values.front().language();
        added = ippAddStrings(ipp, group, tag, name, count, lang ? lang->c_str() : nullptr,
                              strings.data());
    } else {
        switch (kind) {
            case ValueTag::Integer:
            case ValueTag::Enum: {
                std::vector<int> numbers;
                for (const Value& value : attribute.values) {
                    numbers.push_back(*value.as_integer());
                }
                added = ippAddIntegers(ipp, group, tag, name, count, numbers.data());
                break;
            }
            case ValueTag::Boolean: {
                std::vector<char> flags;
                for (const Value& value : attribute.values) {
                    flags.push_back(*value.as_boolean() ? 1 : 0);
                }
                added = ippAddBooleans(ipp, group, name, count, flags.data());
                break;
            }
            case ValueTag::RangeOfInteger: {
                std::vector<int> lower, upper;
                for (const Value& value : attribute.values) {
                    lower.push_back(value.as_range()->lower);
                    upper.push_back(value.as_range()->upper);
                }
                added = ippAddRanges(ipp, group, name, count, lower.data(), upper.data());
                break;
            }
            case ValueTag::OctetString: {
                for (const Value& value : attribute.values) {
                    const std::string& bytes = *value.as_string();
                    if (bytes.size() > kMaxLength) {
                        return std::unexpected(fmt::format(
                            "IPP value of {} is longer than {} bytes", attribute.name, kMaxLength));
                    }
                    const int size = static_cast<int>(bytes.size());
                    if (!added) {
                        added = ippAddOctetString(ipp, group, name, bytes.data(), size);
                    } else if (!ippSetOctetString(ipp, &added, ippGetCount(added), bytes.data(),
                                                  size)) {
                        added = nullptr;
                    }
                    if (!added) {
                        break;
                    }
                }
                break;
            }
            case ValueTag::DateTime: {
                std::array<ipp_uchar_t, 11> date{};
                for (const Value& value : attribute.values) {
                    ipp_uchar_t* bytes = date_bytes(*value.as_date_time(), date);
                    if (!added) {
                        added = ippAddDate(ipp, group, name, bytes);
                    } else if (!ippSetDate(ipp, &added, ippGetCount(added), bytes)) {
                        added = nullptr;
                    }
                    if (!added) {
                        break;
                    }
                }
                break;
            }
            case ValueTag::Resolution: {
                for (const Value& value : attribute.values) {
                    const Resolution r = *value.as_resolution();
                    const auto units = static_cast<ipp_res_t>(r.units);
                    if (!added) {
                        added = ippAddResolution(ipp, group, name, units, r.cross_feed, r.feed);
                    } else if (!ippSetResolution(ipp, &added, ippGetCount(added), units,
                                                 r.cross_feed, r.feed)) {
                        added = nullptr;
                    }
                    if (!added) {
                        break;
                    }
                }
                break;
            }
            case ValueTag::Collection:
                return add_collections(ipp, group, attribute, depth);
            default:
                return std::unexpected(
                    fmt::format("IPP attribute {} has a value of tag {} that "
                                "cannot be encoded",
                                attribute.name, static_cast<int>(kind)));
        }
    }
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
    if (version.major < 0 || version.major > 255 || version.minor < 0 || version.minor > 255) {
        return std::unexpected(
            fmt::format("Invalid IPP version {}.{}", version.major, version.minor));
    }
    IppPtr ipp(ippNew());
    ippSetVersion(ipp.get(), version.major, version.minor);
    if (is_request) {
        ippSetOperation(ipp.get(), static_cast<ipp_op_t>(code));
    } else {
        ippSetStatusCode(ipp.get(), static_cast<ipp_status_t>(code));
    }
    ippSetRequestId(ipp.get(), request_id);

    std::optional<GroupTag> previous;
    for (const Group& group : groups) {
        const auto tag = static_cast<std::uint8_t>(group.tag);
        if (tag == 0x00 || tag == kEndOfAttributes || tag >= 0x10) {
            return std::unexpected(fmt::format("Invalid IPP group tag {}", tag));
        }
        if (group.attributes.empty()) {
            continue;
        }
        // Without a separator libcups would merge two groups of one tag into one.
        if (previous == group.tag) {
            ippAddSeparator(ipp.get());
        }
        previous = group.tag;
        for (const Attribute& attribute : group.attributes) {
            if (auto added = add_attribute(ipp.get(), static_cast<ipp_tag_t>(tag), attribute, 0);
                !added) {
                return std::unexpected(std::move(added.error()));
            }
        }
    }

    std::string out;
    if (ippWriteIO(&out, append_to_string, 1, nullptr, ipp.get()) != IPP_STATE_DATA) {
        return std::unexpected(std::string("IPP message could not be encoded"));
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> encode(const Request& request) {
    auto bytes = write_message(request.version, static_cast<int>(request.operation), true,
                               request.request_id, request.groups);
    if (bytes) {
        bytes->append(request.document);
    }
    return bytes;
}

std::expected<std::string, std::string> encode(const Response& response) {
    return write_message(response.version, response.status_code, false, response.request_id,
                         response.groups);
}

}  // namespace tavlo::ipp

/*
 * Turns one JSON text from the page into a PageMessage, accepting only an object with exactly the
 * fields type, ids, value, seq and rev. The checks run in a fixed order and the first failure's
 * text is returned. Size is checked first, so an oversized text is never parsed. Each id is read
 * through read_count and must fit NodeId; seq and rev must be counts no larger than 2^53 − 1.
 */
#include "platform/desktop/page_message.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace tavlo::desktop {

namespace {

// Exactly-representable non-negative integers only: JSON numbers from the page arrive as doubles.
bool read_count(const nlohmann::json& v, std::uint64_t limit, std::uint64_t& out) {
    // is_number_integer is also true for unsigned values, so the branch below only sees signed
    // ones, which the parser produces for negative integers.
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        return false;  // negative
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // !(d >= 0) also refuses NaN. The bound is tested before the cast, so the cast never
        // overflows. The round trip refuses fractions: 3.5 casts to 3, which differs from 3.5, so
        // it fails.
        if (!(d >= 0) || d > 9007199254740991.0 ||
            d != static_cast<double>(static_cast<std::uint64_t>(d))) {
            return false;
        }
        out = static_cast<std::uint64_t>(d);
    } else {
        return false;
    }
    // The limit applies to both branches, so an unsigned value above NodeId's maximum is refused
    // rather than narrowed.
    return out <= limit;
}

}  // namespace

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    if (text.size() > max_page_message_bytes) {
        return std::unexpected("page message too large");
    }
    // Parsing without a callback and with exceptions off gives a discarded value on bad JSON
    // instead of throwing.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        return std::unexpected("page message is not JSON");
    }
    if (!doc.is_object()) {
        return std::unexpected("page message is not an object");
    }
    // A size of 5, together with finding all five names below, leaves room for no other key.
    if (doc.size() != 5) {
        return std::unexpected("page message has other fields than type, ids, value, seq, rev");
    }
    const auto type = doc.find("type");
    const auto ids = doc.find("ids");
    const auto value = doc.find("value");
    const auto seq = doc.find("seq");
    const auto rev = doc.find("rev");
    if (type == doc.end() || ids == doc.end() || value == doc.end() || seq == doc.end() ||
        rev == doc.end()) {
        return std::unexpected("page message has other fields than type, ids, value, seq, rev");
    }
    PageMessage msg;
    if (!type->is_string()) {
        return std::unexpected("page message type is not a string");
    }
    const auto event = event_type_from_name(type->get_ref<const std::string&>());
    if (!event) {
        return std::unexpected("page message type is unknown");
    }
    msg.type = *event;
    // The id count is bounded before reserve, so the reservation stays small.
    if (!ids->is_array() || ids->size() > max_page_message_ids) {
        return std::unexpected("page message ids is not a short array");
    }
    msg.ids.reserve(ids->size());
    for (const nlohmann::json& id : *ids) {
        std::uint64_t n = 0;
        if (!read_count(id, std::numeric_limits<NodeId>::max(), n)) {
            return std::unexpected("page message id is not a node id");
        }
        msg.ids.push_back(static_cast<NodeId>(n));
    }
    if (!value->is_string()) {
        return std::unexpected("page message value is not a string");
    }
    msg.value = value->get<std::string>();
    constexpr std::uint64_t max_safe = 9007199254740991ULL;
    if (!read_count(*seq, max_safe, msg.seq) || !read_count(*rev, max_safe, msg.rev)) {
        return std::unexpected("page message seq or rev is not a count");
    }
    return msg;
}

}  // namespace tavlo::desktop

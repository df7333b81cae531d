/*
 * Builds and reads the in-memory IPP message model. Value factories pair each tag with the
 * matching variant alternative, and the typed accessors return empty or null when the kind does
 * not match. The text forms render values, attributes and collections recursively. Groups and
 * requests find attributes by linear scan and return the first match, while Group::set keeps one
 * attribute per name. make_request seeds a new request with the charset and language operation
 * attributes, and the printer overload then appends printer-uri, taken from a URL with its scheme
 * forced to ipp and its user info removed.
 */
#include "ipp/ipp_message.hpp"

#include <fmt/format.h>
#include <boost/url/url.hpp>

#include <algorithm>
#include <utility>

namespace tavlo::ipp {

// Covers the whole 0x10..0x1F block, so unnamed numbers such as 0x14 or 0x18 also count as
// out-of-band, not only the enumerators.
bool is_out_of_band(ValueTag tag) {
    const auto n = static_cast<std::uint8_t>(tag);
    return n >= 0x10 && n <= 0x1F;
}

bool is_character_string(ValueTag tag) {
    switch (tag) {
        case ValueTag::Text:
        case ValueTag::Name:
        case ValueTag::Keyword:
        case ValueTag::Uri:
        case ValueTag::UriScheme:
        case ValueTag::Charset:
        case ValueTag::NaturalLanguage:
        case ValueTag::MimeMediaType:
            return true;
        default:
            return false;
    }
}

// Linear scan in member order; with a repeated name the earlier member wins.
const Attribute* Collection::find(std::string_view name) const {
    for (const Attribute& member : members) {
        if (member.name == name) {
            return &member;
        }
    }
    return nullptr;
}

// Order matters: members compare pairwise by name and values, so the same members in another order
// are unequal.
bool Collection::operator==(const Collection& other) const {
    return members == other.members;
}

Value::Value(ValueTag tag, Data data) : tag_(tag), data_(std::move(data)) {}

Value Value::no_value() {
    return out_of_band(ValueTag::NoValue);
}
Value Value::integer(std::int32_t v) {
    return Value(ValueTag::Integer, v);
}
Value Value::boolean(bool v) {
    return Value(ValueTag::Boolean, v);
}
Value Value::enumeration(std::int32_t v) {
    return Value(ValueTag::Enum, v);
}
Value Value::keyword(std::string v) {
    return Value(ValueTag::Keyword, std::move(v));
}
Value Value::name(std::string v) {
    return Value(ValueTag::Name, std::move(v));
}
Value Value::text(std::string v) {
    return Value(ValueTag::Text, std::move(v));
}
Value Value::uri(std::string v) {
    return Value(ValueTag::Uri, std::move(v));
}
Value Value::uri_scheme(std::string v) {
    return Value(ValueTag::UriScheme, std::move(v));
}
Value Value::charset(std::string v) {
    return Value(ValueTag::Charset, std::move(v));
}
Value Value::natural_language(std::string v) {
    return Value(ValueTag::NaturalLanguage, std::move(v));
}
Value Value::mime_media_type(std::string v) {
    return Value(ValueTag::MimeMediaType, std::move(v));
}
Value Value::octet_string(std::string bytes) {
    return Value(ValueTag::OctetString, std::move(bytes));
}
Value Value::date_time(DateTime v) {
    return Value(ValueTag::DateTime, v);
}
Value Value::resolution(std::int32_t cross_feed, std::int32_t feed, ResolutionUnits units) {
    return Value(ValueTag::Resolution, Resolution{cross_feed, feed, units});
}
Value Value::range(std::int32_t lower, std::int32_t upper) {
    return Value(ValueTag::RangeOfInteger, RangeOfInteger{lower, upper});
}
Value Value::text_with_language(std::string language, std::string text) {
    return Value(ValueTag::TextWithLanguage,
                 StringWithLanguage{std::move(language), std::move(text)});
}
Value Value::name_with_language(std::string language, std::string name) {
    return Value(ValueTag::NameWithLanguage,
                 StringWithLanguage{std::move(language), std::move(name)});
}
Value Value::collection(std::vector<Attribute> members) {
    return Value(ValueTag::Collection, Collection{std::move(members)});
}
// A tag outside 0x10..0x1F is replaced by NoValue rather than rejected, and the data is always
// monostate, which text_form renders as the empty text.
Value Value::out_of_band(ValueTag tag) {
    return Value(is_out_of_band(tag) ? tag : ValueTag::NoValue, std::monostate{});
}
// Falls back to Keyword for any tag that is_character_string rejects;
// string(ValueTag::OctetString, ...) therefore yields a keyword, and octet_string is the way to
// get that kind.
Value Value::string(ValueTag tag, std::string v) {
    return Value(is_character_string(tag) ? tag : ValueTag::Keyword, std::move(v));
}
// Keeps the number exactly as given, without checking it against the known tags, and always stores
// the bytes as a string, so as_string and the string branch of text_form see them.
Value Value::other(std::uint8_t tag, std::string bytes) {
    return Value(static_cast<ValueTag>(tag), std::move(bytes));
}

// Yields a number only when the tag is Integer or Enum; a boolean holds bool and never passes
// here.
std::optional<std::int32_t> Value::as_integer() const {
    if ((tag_ == ValueTag::Integer || tag_ == ValueTag::Enum) &&
        std::holds_alternative<std::int32_t>(data_)) {
        return std::get<std::int32_t>(data_);
    }
    return std::nullopt;
}

std::optional<bool> Value::as_boolean() const {
    if (const bool* b = std::get_if<bool>(&data_)) {
        return *b;
    }
    return std::nullopt;
}

// The pointer points into this value's data and is valid only while the value is alive and
// unchanged; it is null for every non-string kind, including out-of-band values and collections.
const std::string* Value::as_string() const {
    if (const auto* s = std::get_if<std::string>(&data_)) {
        return s;
    }
    if (const auto* s = std::get_if<StringWithLanguage>(&data_)) {
        return &s->text;
    }
    return nullptr;
}

const std::string* Value::language() const {
    if (const auto* s = std::get_if<StringWithLanguage>(&data_)) {
        return &s->language;
    }
    return nullptr;
}

std::optional<RangeOfInteger> Value::as_range() const {
    if (const auto* r = std::get_if<RangeOfInteger>(&data_)) {
        return *r;
    }
    return std::nullopt;
}

std::optional<Resolution> Value::as_resolution() const {
    if (const auto* r = std::get_if<Resolution>(&data_)) {
        return *r;
    }
    return std::nullopt;
}

std::optional<DateTime> Value::as_date_time() const {
    if (const auto* d = std::get_if<DateTime>(&data_)) {
        return *d;
    }
    return std::nullopt;
}

const Collection* Value::as_collection() const {
    return std::get_if<Collection>(&data_);
}

namespace {

// Members are separated by one space, and each is rendered through Attribute::text_form, which
// recurses into nested collections: members a=1 and b with values x and y give "{a=1 b=[x, y]}",
// and no members give "{}".
std::string collection_text(const Collection& collection) {
    std::string out = "{";
    for (std::size_t i = 0; i < collection.members.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += collection.members[i].name;
        out += '=';
        out += collection.members[i].text_form();
    }
    out += '}';
    return out;
}

// Units outside the two enumerators, possible through a cast, fall past the switch to a numeric
// form: 600, 300 and units 5 give "600x300 units 5".
std::string resolution_text(const Resolution& r) {
    switch (r.units) {
        case ResolutionUnits::DotsPerInch:
            return fmt::format("{}x{}dpi", r.cross_feed, r.feed);
        case ResolutionUnits::DotsPerCentimeter:
            return fmt::format("{}x{}dpcm", r.cross_feed, r.feed);
    }
    return fmt::format("{}x{} units {}", r.cross_feed, r.feed, static_cast<int>(r.units));
}

// The uint8_t fields format as numbers, deci-seconds takes one digit without padding, and any
// utc_direction other than '-' prints as '+'.
std::string date_time_text(const DateTime& d) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{}{}{:02}:{:02}", d.year, d.month,
                       d.day, d.hour, d.minutes, d.seconds, d.deci_seconds,
                       d.utc_direction == '-' ? '-' : '+', d.utc_hours, d.utc_minutes);
}

}  // namespace

std::string Value::text_form() const {
    // Carries the tag because character strings, octetString and unknown kinds share the
    // std::string alternative, and only the tag tells them apart.
    struct Visitor {
        ValueTag tag;
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(std::int32_t v) const { return fmt::format("{}", v); }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(const std::string& v) const {
            const auto n = static_cast<std::uint8_t>(tag);
            const bool known = is_character_string(tag) || tag == ValueTag::OctetString;
            // An unknown tag such as 0x4A keeps its bytes, while one such as 0x38, outside
            // 0x40..0x5F, gives the empty text.
            return known || (n >= 0x40 && n <= 0x5F) ? v : std::string();
        }
        std::string operator()(const StringWithLanguage& v) const { return v.text; }
        std::string operator()(const RangeOfInteger& v) const {
            return fmt::format("{}-{}", v.lower, v.upper);
        }
        std::string operator()(const Resolution& v) const { return resolution_text(v); }
        std::string operator()(const DateTime& v) const { return date_time_text(v); }
        std::string operator()(const Collection& v) const { return collection_text(v); }
    };
    return std::visit(Visitor{tag_}, data_);
}

// The kind takes part: keyword "a" and name "a" hold equal strings but compare unequal.
bool Value::operator==(const Value& other) const {
    return tag_ == other.tag_ && data_ == other.data_;
}

// The single-value case is checked first so it gets no brackets: one value 5 gives "5", while
// values 1 and 2 give "[1, 2]".
std::string Attribute::text_form() const {
    if (values.size() == 1) {
        return values.front().text_form();
    }
    if (values.empty()) {
        return {};
    }
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += values[i].text_form();
    }
    out += ']';
    return out;
}

const Attribute* Group::find(std::string_view name) const {
    for (const Attribute& attribute : attributes) {
        if (attribute.name == name) {
            return &attribute;
        }
    }
    return nullptr;
}

// Example: attributes a, b, a, c and set(a2) give a2, b, c; the new attribute takes the position
// of the first a.
void Group::set(Attribute attribute) {
    auto first = std::find_if(attributes.begin(), attributes.end(),
                              [&](const Attribute& a) { return a.name == attribute.name; });
    if (first == attributes.end()) {
        attributes.push_back(std::move(attribute));
        return;
    }
    // The name is copied before the move, because the moved-from attribute's name cannot be relied
    // on during the removal pass.
    const std::string name = attribute.name;
    *first = std::move(attribute);
    // remove_if runs only behind `first`, so the new attribute itself is kept even though it has
    // the matched name.
    attributes.erase(std::remove_if(std::next(first), attributes.end(),
                                    [&](const Attribute& a) { return a.name == name; }),
                     attributes.end());
}

// Appending can reallocate `groups`, so a reference from an earlier call, or a Group* from
// find_group, may no longer be valid after a call that appends.
Group& Request::group(GroupTag tag) {
    for (Group& g : groups) {
        if (g.tag == tag) {
            return g;
        }
    }
    return groups.emplace_back(Group{tag, {}});
}

const Group* Request::find_group(GroupTag tag) const {
    for (const Group& g : groups) {
        if (g.tag == tag) {
            return &g;
        }
    }
    return nullptr;
}

void Request::add(GroupTag tag, Attribute attribute) {
    group(tag).set(std::move(attribute));
}

const Group* Response::find_group(GroupTag tag) const {
    for (const Group& g : groups) {
        if (g.tag == tag) {
            return &g;
        }
    }
    return nullptr;
}

const Attribute* Response::find(GroupTag tag, std::string_view name) const {
    const Group* g = find_group(tag);
    return g ? g->find(name) : nullptr;
}

std::string printer_uri(boost::urls::url_view address) {
    boost::urls::url uri(address);
    uri.set_scheme("ipp");
    uri.remove_userinfo();
    return std::string(uri.buffer());
}

Request make_request(Operation operation, Version version) {
    Request request;
    request.version = version;
    request.operation = operation;
    // request_id is set to 1 explicitly even though that is also the field's default.
    request.request_id = 1;
    Group& op = request.group(GroupTag::Operation);
    // Pushed directly rather than through set, since the group was just created empty and no name
    // can repeat; this puts the charset before the language.
    op.attributes.push_back({"attributes-charset", {Value::charset("utf-8")}});
    op.attributes.push_back({"attributes-natural-language", {Value::natural_language("en")}});
    return request;
}

Request make_request(Operation operation, Version version, boost::urls::url_view printer) {
    Request request = make_request(operation, version);
    // add goes through set, and for a name not yet present set appends, so printer-uri follows the
    // two seeded attributes.
    request.add(GroupTag::Operation, {"printer-uri", {Value::uri(printer_uri(printer))}});
    return request;
}

}  // namespace tavlo::ipp

#pragma once

// A plain model of IPP messages (RFC 8010/8011 with the CUPS operations we use): values of a kind,
// attributes, groups with their delimiter tag, requests and responses. The wire form lives in
// ipp_encode.hpp and ipp_decode.hpp (both in ipp_codec.hpp); nothing here touches libcups or a
// socket.

#include <boost/url/url_view.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavlo::ipp {

// Delimiter tags of attribute groups. Other numbers below 0x10 are kept as they come.
enum class GroupTag : std::uint8_t {
    Operation = 0x01,
    Job = 0x02,
    Printer = 0x04,
    Unsupported = 0x05,
    Subscription = 0x06,
    EventNotification = 0x07,
    Resource = 0x08,
    Document = 0x09,
    System = 0x0A,
};

// Value tags. A decoded value may carry any other number (an unknown kind); it is kept with its
// bytes but cannot be sent.
enum class ValueTag : std::uint8_t {
    // out-of-band
    Unsupported = 0x10,
    Default = 0x11,
    Unknown = 0x12,
    NoValue = 0x13,
    NotSettable = 0x15,
    DeleteAttribute = 0x16,
    AdminDefine = 0x17,
    // integer kinds
    Integer = 0x21,
    Boolean = 0x22,
    Enum = 0x23,
    // octet-string kinds
    OctetString = 0x30,
    DateTime = 0x31,
    Resolution = 0x32,
    RangeOfInteger = 0x33,
    Collection = 0x34,  // begCollection
    TextWithLanguage = 0x35,
    NameWithLanguage = 0x36,
    // character-string kinds
    Text = 0x41,
    Name = 0x42,
    Keyword = 0x44,
    Uri = 0x45,
    UriScheme = 0x46,
    Charset = 0x47,
    NaturalLanguage = 0x48,
    MimeMediaType = 0x49,
};

bool is_out_of_band(ValueTag tag);
// Text, name, keyword, uri, uriScheme, charset, naturalLanguage, mimeMediaType.
bool is_character_string(ValueTag tag);

enum class Operation : std::uint16_t {
    PrintJob = 0x0002,
    CancelJob = 0x0008,
    GetJobAttributes = 0x0009,
    GetJobs = 0x000A,
    GetPrinterAttributes = 0x000B,
    CreatePrinterSubscriptions = 0x0016,
    CancelSubscription = 0x001B,
    GetNotifications = 0x001C,
    CupsGetPrinters = 0x4002,
    CupsAddModifyPrinter = 0x4003,
};

struct Version {
    int major = 1;
    int minor = 1;
    bool operator==(const Version&) const = default;
};

struct RangeOfInteger {
    std::int32_t lower = 0;
    std::int32_t upper = 0;
    bool operator==(const RangeOfInteger&) const = default;
};

enum class ResolutionUnits : std::uint8_t { DotsPerInch = 3, DotsPerCentimeter = 4 };

struct Resolution {
    std::int32_t cross_feed = 0;
    std::int32_t feed = 0;
    ResolutionUnits units = ResolutionUnits::DotsPerInch;
    bool operator==(const Resolution&) const = default;
};

// RFC 2579 DateAndTime, the eleven octets of the wire form as fields.
struct DateTime {
    std::uint16_t year = 1970;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t deci_seconds = 0;
    char utc_direction = '+';  // '+' or '-'
    std::uint8_t utc_hours = 0;
    std::uint8_t utc_minutes = 0;
    bool operator==(const DateTime&) const = default;
};

struct StringWithLanguage {
    std::string language;
    std::string text;
    bool operator==(const StringWithLanguage&) const = default;
};

struct Attribute;

// The members of one collection value, in order.
struct Collection {
    std::vector<Attribute> members;

    // The first member of that name, or null.
    const Attribute* find(std::string_view name) const;
    bool operator==(const Collection& other) const;
};

// One value with its kind. Made only through the factories, so the kind and the data agree.
class Value {
  public:
    static Value integer(std::int32_t v);
    static Value boolean(bool v);
    static Value enumeration(std::int32_t v);
    static Value keyword(std::string v);
    static Value name(std::string v);
    static Value text(std::string v);
    static Value uri(std::string v);
    static Value uri_scheme(std::string v);
    static Value charset(std::string v);
    static Value natural_language(std::string v);
    static Value mime_media_type(std::string v);
    static Value octet_string(std::string bytes);
    static Value date_time(DateTime v);
    static Value resolution(std::int32_t cross_feed, std::int32_t feed, ResolutionUnits units);
    static Value range(std::int32_t lower, std::int32_t upper);
    static Value text_with_language(std::string language, std::string text);
    static Value name_with_language(std::string language, std::string name);
    static Value collection(std::vector<Attribute> members);
    // `tag` must be out-of-band (is_out_of_band); any other tag gives a no-value.
    static Value out_of_band(ValueTag tag);
    static Value no_value();
    // A character-string kind (is_character_string) holding `v`; any other tag gives a keyword.
    static Value string(ValueTag tag, std::string v);
    // A value of a kind this model does not know, with its raw bytes (what the decoder makes of
    // an unknown value tag). Not accepted by the encoder.
    static Value other(std::uint8_t tag, std::string bytes);

    ValueTag tag() const { return tag_; }
    // The number of an integer or an enum (check tag() when the kind matters).
    std::optional<std::int32_t> as_integer() const;
    std::optional<bool> as_boolean() const;
    // The string of a character-string kind, of an octetString, of a ...WithLanguage value (its
    // text) and the raw bytes of an unknown kind.
    const std::string* as_string() const;
    // The language of a ...WithLanguage value.
    const std::string* language() const;
    std::optional<RangeOfInteger> as_range() const;
    std::optional<Resolution> as_resolution() const;
    std::optional<DateTime> as_date_time() const;
    const Collection* as_collection() const;

    // The text form by which the program reads a value as text:
    //   character-string kinds, octetString: the value itself, unchanged;
    //   integer, enum: decimal, "-" for a negative number; boolean: "true" / "false";
    //   out-of-band (no-value, unknown, unsupported, ...): the empty text;
    //   textWithLanguage, nameWithLanguage: the text without its language;
    //   rangeOfInteger: "1-5"; resolution: "600x300dpi" or "...dpcm";
    //   dateTime: "2024-03-05T14:07:09.5+01:00";
    //   collection: "{member=text member=text}" with each member's attribute text;
    //   an unknown kind: its bytes when the tag lies in the character-string range 0x40..0x5F,
    //   else the empty text.
    std::string text_form() const;

    bool operator==(const Value& other) const;

  private:
    using Data = std::variant<std::monostate, std::int32_t, bool, std::string, StringWithLanguage,
                              RangeOfInteger, Resolution, DateTime, Collection>;
    Value(ValueTag tag, Data data);

    ValueTag tag_;
    Data data_;
};

// One attribute: a name and its values (several for a 1setOf), in order.
struct Attribute {
    std::string name;
    std::vector<Value> values;

    // The text form of the attribute: the one value's text form; with several values "[", the
    // values' text forms joined by ", ", then "]"; the empty text when it has no value.
    std::string text_form() const;
    // The first value, or null.
    const Value* first() const { return values.empty() ? nullptr : &values.front(); }
    bool operator==(const Attribute&) const = default;
};

struct Group {
    GroupTag tag = GroupTag::Operation;
    std::vector<Attribute> attributes;

    // The first attribute of that name (a decoded group may hold a name twice; CUPS does this),
    // or null.
    const Attribute* find(std::string_view name) const;
    // One attribute per name: replaces the first attribute of the same name in place (dropping
    // any later ones of that name), else appends.
    void set(Attribute attribute);
    bool operator==(const Group&) const = default;
};

struct Request {
    Version version;
    Operation operation = Operation::PrintJob;
    std::int32_t request_id = 1;
    std::vector<Group> groups;
    std::string document;  // bytes sent after the end-of-attributes tag

    // The first group with that tag, appended (empty) when there is none.
    Group& group(GroupTag tag);
    const Group* find_group(GroupTag tag) const;
    // group(tag).set(attribute).
    void add(GroupTag tag, Attribute attribute);
    bool operator==(const Request&) const = default;
};

struct Response {
    Version version;
    std::uint16_t status_code = 0;
    std::int32_t request_id = 0;
    std::vector<Group> groups;  // in the order of the answer, empty groups included

    // The first group with that tag, or null.
    const Group* find_group(GroupTag tag) const;
    // The first attribute of that name in the first group with that tag, or null.
    const Attribute* find(GroupTag tag, std::string_view name) const;
    bool operator==(const Response&) const = default;
};

// `address` with its scheme set to "ipp" and without user name and password; host, port, path
// and the rest are kept as they are. The value of `printer-uri`.
std::string printer_uri(boost::urls::url_view address);

// A request with request-id 1 and the operation attributes attributes-charset "utf-8" and
// attributes-natural-language "en", in this order.
Request make_request(Operation operation, Version version);
// As above, followed by printer-uri = printer_uri(printer).
Request make_request(Operation operation, Version version, boost::urls::url_view printer);

}  // namespace tavlo::ipp

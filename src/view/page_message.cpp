/*
 * Parses one page message in two passes over the same text. `check_keys` walks the object with its
 * own reader, refusing any key that the message or view record does not name, and notes whether a
 * `view` key was present. `json::read_text` then decodes the fields through `message_record`. The
 * id count is checked last, and the view flag must agree with the event type. The codecs read only
 * from text, and both record tables are built once, on first use.
 */
#include "view/page_message.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "json/json.hpp"
#include "json/json_record.hpp"

namespace tavlo::view {

namespace {

using Status = std::expected<void, std::string>;

// Page messages only ever come as text, so their codecs read text alone.
template <class T>
json::Codec<T> text_only(typename json::Codec<T>::FromText from_text) {
    // The second reader, over an already parsed `json::Value`, always fails, so these codecs work
    // only through the text reader.
    return json::Codec<T>(std::move(from_text),
                          [](const json::Value&, const json::ReadOptions&) -> json::Result<T> {
                              return std::unexpected("a page message is read from text only");
                          });
}

// JSON.stringify writes whole numbers as integer tokens; nothing else is a count.
template <class T>
json::Codec<T> count_codec(std::uint64_t limit, std::string_view expected) {
    // `expected` is a string_view captured by value, so its text must outlive the codec; every
    // caller passes a literal.
    return text_only<T>([limit, expected](json::Reader& r) -> json::Result<T> {
        auto n = r.read_number(expected);
        if (!n) {
            return std::unexpected(n.error());
        }
        // Only the unsigned alternative of the number is taken. Any other alternative, and any
        // value above `limit`, is refused with the number described in the error.
        const auto* u = std::get_if<std::uint64_t>(&*n);
        if (u == nullptr || *u > limit) {
            return std::unexpected(
                r.error(json::errors::invalid_value(json::describe(*n), expected)));
        }
        return static_cast<T>(*u);
    });
}

json::Codec<double> pixels_codec(double low) {
    return text_only<double>([low](json::Reader& r) -> json::Result<double> {
        auto n = r.read_number("a length in pixels");
        if (!n) {
            return std::unexpected(n.error());
        }
        // Each alternative is turned into a double. Values up to `max_view_pixels` (1e9) are far
        // inside the range a double holds exactly.
        const double v = std::visit([](auto x) { return static_cast<double>(x); }, *n);
        // NaN and infinity are refused. For example, `top` -812.5 passes with low = -1e9, and
        // `height` -1 fails with low = 0.
        if (!std::isfinite(v) || v < low || v > max_view_pixels) {
            return std::unexpected(r.error("a length out of range"));
        }
        return v;
    });
}

json::Codec<EventType> event_type_codec() {
    return text_only<EventType>([](json::Reader& r) -> json::Result<EventType> {
        auto s = r.read_string("an event type");
        if (!s) {
            return std::unexpected(s.error());
        }
        const auto event = event_type_from_name(*s);
        if (!event) {
            return std::unexpected(r.error("unknown event type"));
        }
        return *event;
    });
}

// {"top":..,"height":..,"item":..}; only `top` may be negative.
const json::Record<ViewReport>& view_record() {
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid for the rest of the program.
    static const json::Record<ViewReport> record{
        {.name = "ViewReport"},
        {json::field<&ViewReport::top>("top", pixels_codec(-max_view_pixels)),
         json::field<&ViewReport::height>("height", pixels_codec(0)),
         json::field<&ViewReport::item>("item", pixels_codec(0))}};
    return record;
}

const json::Record<PageMessage>& message_record() {
    // Numbers the page counts with stay exact in a JS double up to 2^53.
    constexpr std::uint64_t count_limit = (std::uint64_t{1} << 53) - 1;
    static const json::Record<PageMessage> record{
        {.name = "PageMessage"},
        {json::field<&PageMessage::type>("type", event_type_codec()),
         json::field<&PageMessage::ids>(
             "ids",
             json::list_of(count_codec<NodeId>(std::numeric_limits<NodeId>::max(), "a node id"))),
         json::field<&PageMessage::value>("value"),
         json::field<&PageMessage::seq>("seq", count_codec<std::uint64_t>(count_limit, "a count")),
         json::field<&PageMessage::rev>("rev", count_codec<std::uint64_t>(count_limit, "a count")),
         json::field<&PageMessage::view>("view", view_record().codec()).defaulted()}};
    return record;
}

// The tables skip keys they do not know and take the array form too; the page sends neither,
// so an object of `record`'s keys only is checked for first. `value(key)` takes each value.
template <class R, class F>
Status only_keys_of(json::Reader& r, std::string_view what, const json::Record<R>& record,
                    F&& value) {
    if (auto ok = r.begin_object(what); !ok) {
        return std::unexpected(ok.error());
    }
    for (;;) {
        auto key = r.next_key();
        if (!key) {
            return std::unexpected(key.error());
        }
        // An empty key means the object has closed after only known keys.
        if (!*key) {
            return {};
        }
        // An unknown key fails before its value is read.
        if (!record.key_index(**key)) {
            return std::unexpected(r.error(fmt::format("unknown field in {}", what)));
        }
        // The callback must consume exactly one value, or the next `next_key` would start in the
        // wrong place.
        if (auto ok = value(**key); !ok) {
            return ok;
        }
    }
}

// Whether the message holds a view report, once its keys are known to be the table's.
json::Result<bool> check_keys(std::string_view text, const json::ReadOptions& options) {
    json::Reader r(text, options);
    bool view = false;
    auto checked = only_keys_of(r, "a page message", message_record(), [&](const std::string& key) {
        if (key != "view") {
            return r.skip_value();
        }
        view = true;
        // Only the keys of the view object are checked here; its values are skipped and decoded by
        // the codecs in the second pass.
        return only_keys_of(r, "a view report", view_record(),
                            [&](const std::string&) { return r.skip_value(); });
    });
    if (!checked) {
        return std::unexpected(checked.error());
    }
    return view;
}

}  // namespace

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    // The size is checked before any parsing.
    if (text.size() > max_page_message_bytes) {
        return std::unexpected("page message too large");
    }
    const json::ReadOptions options{.redact_values = false, .max_depth = 4};
    // This runs first because the record reader would skip unknown keys and take the array form,
    // both of which are refused here.
    const auto view = check_keys(text, options);
    if (!view) {
        return std::unexpected(view.error());
    }
    auto msg = json::read_text(text, message_record(), options);
    if (!msg) {
        return msg;
    }
    if (msg->ids.size() > max_page_message_ids) {
        return std::unexpected("too many node ids");
    }
    // A `view` key must be present exactly when the type is View. For example, "click" with a view
    // object gives "a view report on another event", and "view" without one gives the
    // missing-field error.
    if (*view != (msg->type == EventType::View)) {
        return std::unexpected(*view ? "a view report on another event"
                                     : json::errors::missing_field("view"));
    }
    return msg;
}

}  // namespace tavlo::view

// The page's event messages: a message read is one JSON object holding exactly what was read, and
// the list window takes any view report read.

#include <cmath>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "json/json.hpp"
#include "view/list_window.hpp"
#include "view/page_message.hpp"

using namespace tavlo;

// Only texts the page message reader accepts are checked; anything it refuses ends the run at
// once, so every check below holds for an accepted message only.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const auto message = view::parse_page_message(text);
    if (!message) {
        return 0;
    }
    // The same text goes through the JSON reader so each field read can be compared with the
    // member it came from; an accepted text that is not one JSON object, or has a member count
    // other than its kind allows, fails the next check.
    const auto value = json::parse(text);
    // A view report alone carries a sixth member, where the element stands.
    const bool view = message->type == view::EventType::View;
    fuzz::expect(value && value->is_object() && value->size() == (view ? 6u : 5u),
                 "read a message of other members than its kind has");
    const json::Value& v = *value;
    // Together with the size check above, these five required keys leave room for no other member,
    // except "view" on a view report.
    for (const char* key : {"type", "ids", "value", "seq", "rev"}) {
        fuzz::expect(v.contains(key), "a member is missing");
    }
    if (view) {
        fuzz::expect(v.contains("view"), "a view report without its view");
        const json::Value& where = v.at("view");
        fuzz::expect(where.is_object() && where.size() == 3, "a view of other members");
        const view::ViewReport& got = message->view;
        // Index 0 is top, the only length allowed below zero, down to -max_view_pixels; height and
        // item must lie between 0 and max_view_pixels.
        const double lengths[] = {got.top, got.height, got.item};
        const char* keys[] = {"top", "height", "item"};
        for (std::size_t i = 0; i < 3; ++i) {
            fuzz::expect(where.contains(keys[i]) && where.at(keys[i]).is_number(),
                         "a view length is missing");
            fuzz::expect(where.at(keys[i]).get<double>() == lengths[i], "a view length differs");
            fuzz::expect(lengths[i] <= view::max_view_pixels &&
                             lengths[i] >= (i == 0 ? -view::max_view_pixels : 0.0),
                         "a view length out of range");
        }
        // The list window follows whatever report the reader let through, drawn or not yet.
        for (const std::size_t total : {std::size_t{0}, std::size_t{100}}) {
            // Two totals (0 and 100) times two windows make four cases; each window is drawn first
            // and then moved by the report, and a window that next_window returns must have a
            // positive, finite item height.
            for (const view::ListWindow& window :
                 {view::ListWindow{}, view::ListWindow{10, 30, 50}}) {
                const auto next = view::next_window(view::draw_window(window, total), total, got);
                fuzz::expect(!next || (next->item_height > 0 && std::isfinite(next->item_height)),
                             "a window of no height");
            }
        }
    }
    fuzz::expect(v.at("type") == view::event_type_name(message->type), "type differs");
    fuzz::expect(v.at("value") == message->value, "value differs");
    // is_number_unsigned also rejects a negative or floating point member that would still compare
    // equal to the count read.
    fuzz::expect(v.at("seq").is_number_unsigned() && v.at("seq") == message->seq, "seq differs");
    fuzz::expect(v.at("rev").is_number_unsigned() && v.at("rev") == message->rev, "rev differs");
    // Both counts must stay below 2^53, the range in which every integer is exact as a double.
    fuzz::expect(message->seq < (std::uint64_t{1} << 53) && message->rev < (std::uint64_t{1} << 53),
                 "a count above 2^53 - 1");
    const json::Value& ids = v.at("ids");
    fuzz::expect(ids.is_array() && ids.size() == message->ids.size() &&
                     message->ids.size() <= view::max_page_message_ids,
                 "ids differ");
    // Each id is compared by position; the size check above already bounds the count by
    // max_page_message_ids.
    for (std::size_t i = 0; i < message->ids.size(); ++i) {
        fuzz::expect(ids[i].is_number_unsigned() && ids[i] == message->ids[i], "an id differs");
    }
    return 0;
}

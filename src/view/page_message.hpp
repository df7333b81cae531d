#pragma once
// Messages from the page: one JSON text per DOM event the applier delegates,
//   {"type":"click","ids":[12,3],"value":"","seq":4,"rev":9}
// `ids` are the handler ids found from the event's target up to the document, innermost first;
// `value` is the target's current value; `seq` the page's latest input sequence number; `rev` the
// patch the page had applied when the event happened. A view report names its one element and
// carries where it stands, and only it has that field:
//   {"type":"view","ids":[40],"value":"","seq":4,"rev":9,
//    "view":{"top":812.5,"height":633,"item":92.56}}
// Anything else is refused: the page is ours, but what it sends is still outside input.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "view/element.hpp"

namespace tavlo::view {

struct PageMessage {
    EventType type = EventType::Click;
    std::vector<NodeId> ids;
    std::string value;
    std::uint64_t seq = 0;
    std::uint64_t rev = 0;
    ViewReport view;  // type View only
};

inline constexpr std::size_t max_page_message_bytes = std::size_t{4} * 1024 * 1024;
inline constexpr std::size_t max_page_message_ids = 256;
// Pixel figures of a view report lie within this (a page is far smaller).
inline constexpr double max_view_pixels = 1e9;

std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

}  // namespace tavlo::view

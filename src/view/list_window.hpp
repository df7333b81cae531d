#pragma once
// Long lists that keep in the page only the items near the visible area: the items of a window
// (first index, count) between two spacers that stand for the items above and below it, so the
// scroll bar keeps the length and position of the whole list. The list element reports where it
// stands (a view handler: the page sends it at most once per animation frame) and how tall its
// items are as drawn; the window follows, moving only when the visible part comes within half a
// screen of its edge, so scrolling re-renders the list a few times per screen and a tick that
// changes nothing else leaves it alone.
//
//   Element list = el("div").cls("rows");
//   add_windowed_items(list, rows.size(), state.rows_window, [&](std::size_t i) -> Node {
//       return memo("row", rows[i].id, rows[i], [&] { return row(rows[i]); });
//   });

#include <cstddef>
#include <functional>
#include <optional>

#include "view/element.hpp"
#include "view/signal.hpp"

namespace tavlo::view {

// The part of a list kept in the page: what the page state holds.
struct ListWindow {
    std::size_t first = 0;
    std::size_t count = 0;
    double item_height = 0;  // as measured in the page; 0 until the first report with items
    friend bool operator==(const ListWindow&, const ListWindow&) = default;
    // The same window at the start of the list, for a list shown anew, which starts at the top.
    ListWindow at_top() const { return ListWindow{0, count, item_height}; }
};

// Items drawn while no height has been measured, to have something to measure.
inline constexpr std::size_t unmeasured_window_items = 24;
// The most items a screen is taken to hold, whatever heights the page reports: far more than any
// display shows, and small enough that the window's sums cannot overflow.
inline constexpr std::size_t max_screen_items = 4096;

// What a render draws of a window for a list of `total` items. A window beyond the end slides
// back so that it stays full; before a measurement it is the first items without spacers.
struct DrawnWindow {
    std::size_t first = 0;
    std::size_t count = 0;
    double item_height = 0;  // the height the spacers were drawn with (0: no spacers)
    double above = 0;        // spacer heights in CSS pixels
    double below = 0;
};
DrawnWindow draw_window(const ListWindow& window, std::size_t total);

// The window to draw after `view` was reported for a list drawn as `drawn` out of `total` items,
// or nothing when the drawn one still serves. A new item height is taken when it differs by 2 %
// (and half a pixel) or more from the one drawn, and only by a window that stays where it is.
std::optional<ListWindow> next_window(const DrawnWindow& drawn, std::size_t total,
                                      const ViewReport& view);

// Adds to `list` the spacer above, the items of `window` (read, so the render follows it) out of
// `total`, built by `item(index)`, and the spacer below, and gives `list` the view handler that
// writes `window` as the page scrolls. A spacer of no height is left out, so the last item is the
// last child at the end of the list. With no items only the handler is added: the window goes back
// to the top, where the items that come later start.
void add_windowed_items(Element& list, std::size_t total, const Signal<ListWindow>& window,
                        const std::function<Node(std::size_t)>& item);

}  // namespace tavlo::view

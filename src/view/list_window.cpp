#include "view/list_window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace tavlo::view {

namespace {

// Smaller changes are rounding, or another mix of taller and shorter items in the window, not a
// new layout; taking them would redraw the spacers at every move of the window.
double item_height_tolerance(double height) {
    return std::max(0.5, 0.02 * height);
}

Element spacer(const char* where, double pixels) {
    return el("div")
        .attr("data-spacer", where)
        .attr("aria-hidden", "true")
        .style(fmt::format("height:{:.2f}px", pixels));
}

}  // namespace

DrawnWindow draw_window(const ListWindow& window, std::size_t total) {
    DrawnWindow d;
    d.item_height = window.item_height > 0 ? window.item_height : 0;
    if (total == 0) {
        return d;
    }
    if (d.item_height == 0 || window.count == 0) {
        d.item_height = 0;
        d.count = std::min(total, unmeasured_window_items);
        return d;
    }
    d.count = std::min(window.count, total);
    d.first = std::min(window.first, total - d.count);
    d.above = static_cast<double>(d.first) * d.item_height;
    d.below = static_cast<double>(total - d.first - d.count) * d.item_height;
    return d;
}

std::optional<ListWindow> next_window(const DrawnWindow& drawn, std::size_t total,
                                      const ViewReport& view) {
    if (!(view.height > 0)) {
        return std::nullopt;  // not shown: nothing to go by
    }
    const bool measured = drawn.count > 0 && view.item > 0 && std::isfinite(view.item);
    double height = drawn.item_height;
    if (measured &&
        (!(height > 0) || std::abs(view.item - height) >= item_height_tolerance(height))) {
        height = view.item;
    }
    if (!(height > 0) || !std::isfinite(height)) {
        return std::nullopt;
    }
    // A height of nearly nothing makes the quotient infinite; a NaN fails every comparison.
    const double per_screen = std::ceil(view.height / height);
    const std::size_t screen =
        per_screen >= 1
            ? static_cast<std::size_t>(std::min(per_screen, static_cast<double>(max_screen_items)))
            : 1;
    if (total == 0) {
        return ListWindow{0, 2 * screen, height};
    }

    // Where the visible area lies, in items, in the list as the page has it: the spacers stand
    // for items of the height they were drawn with, the drawn items are as tall as measured.
    const double item = measured ? view.item : height;
    const double spacer = drawn.item_height > 0 ? drawn.item_height : height;
    const double span = static_cast<double>(drawn.count) * item;
    const auto index_at = [&](double px) -> double {
        if (px <= 0) {
            return 0;
        }
        if (px < drawn.above) {
            return px / spacer;
        }
        if (px < drawn.above + span) {
            return static_cast<double>(drawn.first) + (px - drawn.above) / item;
        }
        return static_cast<double>(drawn.first + drawn.count) + (px - drawn.above - span) / spacer;
    };
    const auto to_index = [&](double x) -> std::size_t {
        if (!(x >= 0)) {
            return 0;
        }
        return x >= static_cast<double>(total) ? total : static_cast<std::size_t>(x);
    };
    const std::size_t view_first = to_index(std::floor(index_at(view.top)));
    const std::size_t view_last =
        std::max(view_first, to_index(std::ceil(index_at(view.top + view.height))));

    const std::size_t slack = std::max<std::size_t>(1, screen / 2);
    const std::size_t need_first = view_first > slack ? view_first - slack : 0;
    const std::size_t need_last = std::min(total, view_last + slack);
    if (drawn.item_height > 0 && drawn.first <= need_first &&
        need_last <= drawn.first + drawn.count) {
        if (height == drawn.item_height) {
            return std::nullopt;
        }
        return ListWindow{drawn.first, drawn.count, height};  // the spacers change, not the items
    }
    // A move keeps the height the spacers were drawn with: the visible area was found in that
    // layout, and a new height would put the spacer above somewhere else. A new height comes
    // with the next report, over items in view, which the page then keeps in place.
    const double moved_height = drawn.item_height > 0 ? drawn.item_height : height;
    const std::size_t first = view_first > screen ? view_first - screen : 0;
    return ListWindow{first, view_last + screen - first, moved_height};
}

void add_windowed_items(Element& list, std::size_t total, const Signal<ListWindow>& window,
                        const std::function<Node(std::size_t)>& item) {
    const DrawnWindow drawn = draw_window(window.get(), total);
    list.on_view([window, drawn, total](const ViewReport& view) {
        if (auto next = next_window(drawn, total, view); next && *next != window.peek()) {
            window.set(*next);
        }
    });
    if (total == 0) {
        return;
    }
    list.children.reserve(list.children.size() + drawn.count + 2);
    if (drawn.above > 0) {
        list.add(spacer("above", drawn.above));
    }
    for (std::size_t i = drawn.first; i < drawn.first + drawn.count; ++i) {
        list.add(item(i));
    }
    if (drawn.below > 0) {
        list.add(spacer("below", drawn.below));
    }
}

}  // namespace tavlo::view

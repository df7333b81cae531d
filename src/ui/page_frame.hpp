#pragma once
// The frame around every page: the stylesheet, the header (the brand that drags the window, the
// running indicator, Start/Stop Client), the main area with the page of the active tab, the two
// dialogs while they are open, and the bottom navigation. Stateless: each render rebuilds it
// from `is_running`, `active_tab`, `show_add_printer` and `editing_printer`.

#include <memory>
#include <string_view>

#include "desktop/window_handle.hpp"
#include "ui/page_state.hpp"
#include "view/element.hpp"

namespace tavlo::ui {

// The two roots of the page: the style element and the app container around `active_page`.
view::Nodes page_frame(const PageContext& page, std::string_view stylesheet,
                       view::Element active_page);

}  // namespace tavlo::ui

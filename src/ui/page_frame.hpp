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
desktop::Nodes page_frame(const PageContext& page, std::string_view stylesheet,
                          desktop::Element active_page);

desktop::Element app_header(const PageContext& page);
desktop::Element bottom_nav(const PageContext& page);

// Handlers of the frame.
void on_header_drag(const std::shared_ptr<desktop::WindowHandle>& window);
void on_client_toggle_click(const PageContext& page);
// Logs the tab's "Tab switch: ... clicked" and writes the tab, also when it is shown already, so
// its data loads again. Leaving for another tab puts the job list's window back at the top.
void on_tab_click(Tab tab, const Signal<Tab>& active_tab,
                  const Signal<desktop::ListWindow>& job_window);

}  // namespace tavlo::ui

#pragma once
// The printer settings page: one card per printer of `printer_list`, with Properties and
// Pause/Resume, and the buttons that open the add-printer dialog and reload the list. The page
// opens the two dialogs only by writing page state; the root component draws them.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "admin/printer_discovery.hpp"
#include "core/records.hpp"
#include "core/services.hpp"
#include "ui/page_state.hpp"
#include "view/element.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;

view::Element settings_page(const PageContext& page);

// Refresh: get_printers, and a returned list replaces `printer_list`; a failure changes nothing.
// Runs on the UI thread (it writes the signal).
asio::awaitable<void> refresh_printers_task(CupsAdmin admin, Signal<PrinterList> printer_list);

}  // namespace tavlo::ui

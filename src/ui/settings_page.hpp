#pragma once
// The printer settings page: one card per printer of `printer_list`, with Properties and
// Pause/Resume, and the buttons that open the add-printer dialog and reload the list. The page
// opens the two dialogs only by writing page state; the root component draws them.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "admin/printer_discovery.hpp"
#include "core/app_state.hpp"
#include "core/records.hpp"
#include "ui/page_state.hpp"
#include "view/element.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;

desktop::Element settings_page(const PageContext& page);

// One card, keyed by the printer's uri. Its buttons keep what they need from this drawing: a
// copy of `printer` for Properties; its uri and the paused flag shown for Pause/Resume, so two
// clicks before the redraw both ask for the same state instead of toggling back.
desktop::Element render_printer_card(const PageContext& page, const PrinterInfo& printer);

// Refresh: get_printers, and a returned list replaces `printer_list`; a failure changes nothing.
// Runs on the UI thread (it writes the signal).
asio::awaitable<void> refresh_printers_task(std::shared_ptr<AppState> state,
                                            Signal<PrinterList> printer_list,
                                            std::string cups_origin);

// Properties: asks CUPS for the printer's defaults (never fails: the built-in defaults when CUPS
// cannot answer), writes the five texts and the colour mode into the edit cells of `page`, then
// sets `editing_printer` to `printer` with those properties and that colour mode, which opens the
// dialog with its selects already set. The registry is not touched. Runs on the UI thread.
asio::awaitable<void> open_printer_properties(std::string name, PrinterInfo printer,
                                              std::shared_ptr<AppState> state, PageState page,
                                              std::string cups_origin);

}  // namespace tavlo::ui

#pragma once

// The Pause/Resume button of a printer card.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "admin/printer_discovery.hpp"
#include "core/app_state.hpp"
#include "ipp/cups_address.hpp"
#include "platform/cell.hpp"

namespace tavlo {

namespace asio = boost::asio;

// Sets the pause flag of the first registry printer with `uri` to the opposite of `shown_paused`,
// the flag the card was drawn with (so two quick clicks write the same value, not a toggle back),
// ignoring any error ("Printer manager not initialized"); then refreshes (get_printers) and
// writes a returned list into printer_list; a failed refresh leaves no trace. Holds no lock while
// it waits for CUPS. Run it on the thread that owns the cell.
asio::awaitable<void> toggle_printer_pause(std::string uri, bool shown_paused,
                                           std::shared_ptr<AppState> state,
                                           Cell<PrinterList> printer_list, std::string origin);

}  // namespace tavlo

#pragma once

// The Pause/Resume button of a printer card.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "admin/printer_discovery.hpp"
#include "core/services.hpp"
#include "ipp/cups_address.hpp"

namespace tavlo {

namespace asio = boost::asio;

// Sets the pause flag of the first registry printer with `uri` to the opposite of `shown_paused`,
// the flag the card was drawn with (so two quick clicks write the same value, not a toggle back),
// ignoring any error ("Printer manager not initialized"); then refreshes (get_printers) and
// returns its outcome, the list for the page. Holds no lock while it waits for CUPS.
asio::awaitable<std::expected<PrinterList, std::string>> toggle_printer_pause(std::string uri,
                                                                              bool shown_paused,
                                                                              CupsAdmin admin);

}  // namespace tavlo

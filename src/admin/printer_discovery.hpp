#pragma once

// Printer discovery (CUPS-Get-Printers) and the printer refresh that brings the registry up to
// date.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/config.hpp"
#include "core/records.hpp"
#include "core/services.hpp"
#include "http/http_client.hpp"
#include "ipp/cups_address.hpp"
#include "ipp/ipp_message.hpp"

namespace tavlo {

namespace asio = boost::asio;

using PrinterList = std::vector<PrinterInfo>;

// One printer from one printer attributes group, by the attributes of that group only:
//   uri: the first value of printer-uri-supported (CUPS may list several; a joined text would
//        be no usable address), "unknown" without it;
//   name: printer-name, else the part of uri after its last "/";
//   properties: media-default, media-source-default, orientation-requested-default (as CUPS
//        sends it, so as a rule "3" or "4"), sides-default, each with the built-in default as
//        fallback; print_quality "normal";
//   color_mode: stated_color_mode of the group (print-color-mode-default, else a boolean
//        color-supported), Color when it states none;
//   paused: false.
PrinterInfo read_printer_group(const ipp::Group& group);

// read_printer_group of every printer attributes group of `response`, in answer order; other
// groups are skipped. The IPP status is not looked at.
PrinterList read_printer_list(const ipp::Response& response);

// CUPS-Get-Printers (IPP 1.1, nothing beyond the fixed operation attributes) on `origin` with
// no path, and read_printer_list of the answer. Asks no printer for its properties. Fails with
// the URI parser's text or the send's error text, unchanged; logs nothing. `http` must outlive
// the call.
asio::awaitable<std::expected<PrinterList, std::string>> cups_get_printers(
    HttpClient& http, std::optional<ipp::CupsCredentials> credentials, std::string origin);

// cups_get_printers with the credentials of `config` (read at the call). The client start's
// printer listing.
asio::awaitable<std::expected<PrinterList, std::string>> list_cups_printers(HttpClient& http,
                                                                            const Config& config,
                                                                            std::string origin);

// The printer refresh, on the server of `admin` with the credentials of its configuration, into
// its registry. Lists the printers (on failure: that error, nothing else happens), takes the
// registry's printers under a short lock, asks each printer for its properties one after the
// other without the lock, then under a second short lock creates the registry from the result
// when there is none, or else takes the registry's pause flags by name as they are then (a pause
// made meanwhile shows) and updates the properties and colour mode of the registry printers it
// finds by name (update_printer_record); it never adds or removes one.
// A printer whose properties query failed (not sent, not answered, or an IPP error status)
// keeps what its registry entry (the registry printer of the same name) had: the result shows
// that entry's properties and colour mode and the registry entry is left alone; without an entry
// it gets what get_printer_properties gives (the built-in defaults, Color). Returns the printers in
// CUPS order. Logs nothing. Runs on any executor and resumes on it.
asio::awaitable<std::expected<PrinterList, std::string>> get_printers(CupsAdmin admin);

}  // namespace tavlo

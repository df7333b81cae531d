#pragma once

// Saving a printer's defaults from the properties dialog: to CUPS (CUPS-Add-Modify-Printer) and
// into the printer registry.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/print_attributes.hpp"
#include "core/records.hpp"
#include "core/services.hpp"
#include "http/http_client.hpp"
#include "ipp/cups_address.hpp"

namespace tavlo {

namespace asio = boost::asio;

// One CUPS-Add-Modify-Printer (IPP 2.0) for the printer `name` on `origin` with the printer
// attributes media-default, media-source-default (keywords, unchanged), orientation-requested-
// default (enum 4 for exactly "landscape", else 3), sides-default (keyword) and
// print-color-mode-default ("color" / "monochrome"); print_quality is not sent. Success (status
// 0x0000..0x0002) logs (kelvaro::ipp) "Successfully saved printer properties for {} via IPP HTTP
// to localhost:631". A failure logs the warning (kelvaro::ipp) "Failed to save printer
// properties for {}: {}" and is returned, its text being one of "Invalid printer URI: {}",
// "Failed IPP HTTP request to localhost:631: {}" or "CUPS IPP status: {}" (never with
// credentials). CUPS creates the printer when it has none of that name, so callers make sure
// it still exists first (save_printer_properties does). `http` must outlive the call.
asio::awaitable<std::expected<void, std::string>> cups_save_printer_properties(
    HttpClient& http, std::string name, PrinterProperties properties, ColorMode color,
    std::optional<ipp::CupsCredentials> credentials, std::string origin);

// The dialog's "Save Properties", on the server of `admin` with the credentials of its
// configuration. First a Get-Printer-Attributes for `name`: when CUPS answers
// client-error-not-found the printer is gone, nothing more is sent, the registry printers of that
// very name are removed under the registry lock (nothing when there is no registry) and the
// failure "Printer no longer exists in CUPS" is warned about and returned as the save's failures
// are. Any other answer, or none, goes on: the save is sent and, whatever its outcome, under the
// registry lock the properties and colour mode are written into the registry printer found by
// name (update_printer_record; nothing when there is no registry) and (kelvaro) "Saved printer
// properties for {}: {}" is logged with fmt_printer_properties. Returns the save's outcome.
asio::awaitable<std::expected<void, std::string>> save_printer_properties(
    std::string name, PrinterProperties properties, ColorMode color, CupsAdmin admin);

}  // namespace tavlo

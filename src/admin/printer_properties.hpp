#pragma once

// The defaults of one CUPS printer (Get-Printer-Attributes): media, media source, orientation,
// sides, and whether it prints monochrome.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/records.hpp"
#include "core/services.hpp"
#include "http/http_client.hpp"
#include "ipp/cups_address.hpp"
#include "ipp/ipp_message.hpp"

namespace tavlo {

namespace asio = boost::asio;

struct PrinterPropertiesAnswer {
    PrinterProperties properties = default_printer_properties();
    // The last printer group that states a colour mode (stated_color_mode) states Monochrome.
    bool monochrome = false;
    bool operator==(const PrinterPropertiesAnswer&) const = default;
};

// The six attributes asked for, in this order.
inline constexpr std::string_view kRequestedPrinterDefaults[] = {
    "media-default", "media-source-default",     "orientation-requested-default",
    "sides-default", "print-color-mode-default", "color-supported",
};

// Applies every non-empty printer group of `response`, in order, onto the built-in defaults.
// Within a group the first of a repeated name counts (CUPS repeats media-default and
// sides-default after a save, the new value first). orientation becomes "landscape" for the
// single digit 4 or a text holding "landscape" in any case, else "portrait"; print_quality stays
// "normal". The IPP status is not looked at.
PrinterPropertiesAnswer read_printer_properties(const ipp::Response& response);

struct PrinterPropertiesReply {
    PrinterPropertiesAnswer answer;  // read_printer_properties of the answer
    std::uint16_t status_code = 0;   // the answer's IPP status
};

// One Get-Printer-Attributes request for the printer `name` (percent-encoded into the path) on
// `origin`. Fails with the send's error text (no connection, HTTP status outside 2xx, no IPP
// answer) or the URI parser's; logs nothing. `http` must outlive the call.
asio::awaitable<std::expected<PrinterPropertiesReply, std::string>> query_printer_properties(
    HttpClient& http, std::string name, std::optional<ipp::CupsCredentials> credentials,
    std::string origin);

// The properties dialog's query: query_printer_properties on the server of `admin` with the
// credentials of its configuration. Never fails: whatever went wrong gives the built-in defaults
// and false. Keeps the handles of `admin` alive until it ends; logs nothing.
asio::awaitable<PrinterPropertiesAnswer> get_printer_properties(std::string name, CupsAdmin admin);

}  // namespace tavlo

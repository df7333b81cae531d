#pragma once

// Adding an AppSocket (raw TCP, device URI "socket://host:port") printer to CUPS from the
// add-printer dialog.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/print_attributes.hpp"
#include "core/services.hpp"
#include "http/http_client.hpp"
#include "ipp/cups_address.hpp"

namespace tavlo {

namespace asio = boost::asio;

inline constexpr std::string_view kPrinterNameAndHostRequired =
    "Printer name and IP address are required";

// The entered name without Unicode white space at both ends, each inner space (U+0020) replaced
// by "_"; tabs and everything else stay.
std::string queue_name(std::string_view entered);

// A host name (ASCII letters, digits, "-", ".", "_"), an IPv4 address or a bracketed IPv6
// address, after white space is removed at both ends. Anything else (a "/", "?", "#", "@", ":"
// or a blank in it, or nothing at all) would change what the device URI means.
bool is_valid_printer_host(std::string_view host);

// One CUPS-Add-Modify-Printer (IPP 2.0) for `queue_name` on `origin`, creating the queue or
// changing the one of that name, with the printer attributes device-uri "socket://{host}:{port}"
// (host trimmed), printer-is-accepting-jobs true, print-color-mode-default "color" or
// "monochrome", and printer-state idle: without the last CUPS leaves a new queue stopped and
// every job sent to it stalls. Errors, and nothing is logged on them:
//   "Invalid printer URI: {}"  the address does not parse, or the host is not valid (checked
//                              before anything is sent; the text holds no credentials),
//   "Failed IPP HTTP request to localhost:631: {}"  with the send's error text,
//   "CUPS IPP status: {}"  with cups_status_name of a status other than 0x0000..0x0002.
// On success logs (kelvaro::ipp) "Successfully added AppSocket printer {} via IPP HTTP to
// localhost:631". `http` must outlive the call.
asio::awaitable<std::expected<void, std::string>> cups_add_appsocket_printer(
    HttpClient& http, std::string queue_name, std::string host, std::uint16_t port, ColorMode color,
    std::optional<ipp::CupsCredentials> credentials, std::string origin);

// The dialog's "Add Printer": a name or host that is blank once trimmed fails with "Printer name
// and IP address are required"; otherwise cups_add_appsocket_printer with the queue name and the
// credentials of the config, on the server of `admin`. A failure returns the text for the dialog's
// error line and logs nothing. A success logs (kelvaro) "Successfully added AppSocket printer {}
// via IPP HTTP".
asio::awaitable<std::expected<void, std::string>> add_appsocket_printer(
    std::string name, std::string host, std::uint16_t port, ColorMode color, CupsAdmin admin);

}  // namespace tavlo

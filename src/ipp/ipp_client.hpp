#pragma once

// Sends IPP requests over the shared HTTP client: one POST of "application/ipp" per request on a
// connection of its own.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.hpp"
#include "ipp/ipp_codec.hpp"
#include "ipp/ipp_message.hpp"

namespace tavlo::ipp {

namespace asio = boost::asio;

// Where and how an IPP address is reached over HTTP.
struct IppTransport {
    // ipp -> http (port 631 unless the address names one), ipps -> https (port 443 unless
    // named), http and https as they are; without user information and fragment.
    std::string url;
    // From the address's user information, percent escapes decoded; absent when it has none.
    std::optional<std::string> username;
    std::optional<std::string> password;
};

// Fails for an address that does not parse ("Invalid IPP address: {}" with the parser's text),
// one of another scheme ("Unsupported IPP address scheme: {}") or one without a host. The error
// texts never hold the address itself.
std::expected<IppTransport, std::string> ipp_transport(std::string_view address);

// A printer or CUPS server that takes a request and never answers must not hold its caller.
inline constexpr std::chrono::seconds kIppExchangeLimit{30};

// Encodes `request`, POSTs it to `url` (see ipp_transport) with Content-Type "application/ipp",
// a connect limit of 10 s and, for every operation but Print-Job, the limit `total` on the whole
// exchange (the client's low-speed abort applies to all), on a fresh connection
// closed afterwards; the address's user name and password go as HTTP Basic, never in the request
// line or an error text.
// Errors: those of ipp_transport and of the encoder; the HTTP client's own text when the
// exchange fails (cancellation included); "HTTP request error: {}" with the status for a status
// outside 200..299 (the body is not read); the body error's text when a 2xx body broke off; the
// decoder's text when the body is no IPP response. The answer's IPP status is not examined.
// Logs nothing; resumes on the caller's executor. `http` must outlive the call.
asio::awaitable<std::expected<Response, std::string>> send_ipp(
    HttpClient& http, std::string url, Request request,
    std::chrono::milliseconds total = kIppExchangeLimit);

// Whether `error`, from send_ipp, says the server answered with an HTTP status outside 200..299.
bool is_http_status_error(std::string_view error);

// The same with `document` sent after the encoded request (and its own document bytes), read from
// its source while it goes out: the bytes on the wire are those of the request holding it as its
// document, but it is never copied into the request's body.
asio::awaitable<std::expected<Response, std::string>> send_ipp(
    HttpClient& http, std::string url, Request request, std::shared_ptr<const BodySource> document,
    std::chrono::milliseconds total = kIppExchangeLimit);

}  // namespace tavlo::ipp

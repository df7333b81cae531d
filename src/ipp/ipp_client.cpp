/*
 * Sends IPP requests over the shared HTTP client. ipp_transport maps an ipp, ipps, http or https
 * address to an HTTP URL with its credentials split off. send_ipp encodes the request, posts it
 * with an optional streamed document and decodes the answer. Every failure comes back as text, and
 * an HTTP status failure carries a fixed prefix so is_http_status_error can tell it apart.
 */
#include "ipp/ipp_client.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <utility>

#include "http/http_status.hpp"

namespace tavlo::ipp {

namespace {

// How an answer with an HTTP error status is told; is_http_status_error() reads it back.
constexpr std::string_view kHttpStatusError = "HTTP request error: ";

}  // namespace

bool is_http_status_error(std::string_view error) {
    return error.starts_with(kHttpStatusError);
}

std::expected<IppTransport, std::string> ipp_transport(std::string_view address) {
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed) {
        return std::unexpected(fmt::format("Invalid IPP address: {}", parsed.error().message()));
    }
    boost::urls::url url(*parsed);
    const std::string scheme = url.scheme();
    // "host:" with no digits names no port either; left as it is, http would take port 80.
    const bool names_port = url.has_port() && !url.port().empty();
    if (scheme == "ipp") {
        url.set_scheme("http");
        if (!names_port) {
            url.set_port_number(631);
        }
    } else if (scheme == "ipps") {
        url.set_scheme("https");
        if (!names_port) {
            url.set_port_number(443);
        }
    } else if (scheme != "http" && scheme != "https") {
        return std::unexpected(fmt::format("Unsupported IPP address scheme: {}", scheme));
    }
    if (url.host().empty()) {
        return std::unexpected(std::string("IPP address without a host"));
    }

    IppTransport transport;
    if (url.has_userinfo()) {
        std::string user = url.user();
        std::string password = url.has_password() ? std::string(url.password()) : std::string();
        if (!user.empty() || !password.empty()) {
            transport.username = std::move(user);
            transport.password = std::move(password);
        }
        url.remove_userinfo();
    }
    url.remove_fragment();
    transport.url = std::string(url.buffer());
    return transport;
}

asio::awaitable<std::expected<Response, std::string>> send_ipp(HttpClient& http, std::string url,
                                                               Request request,
                                                               std::chrono::milliseconds total) {
    // Without a document the POST body is the encoded IPP message alone.
    return send_ipp(http, std::move(url), std::move(request), nullptr, total);
}

asio::awaitable<std::expected<Response, std::string>> send_ipp(
    HttpClient& http, std::string url, Request request, std::shared_ptr<const BodySource> document,
    std::chrono::milliseconds total) {
    auto transport = ipp_transport(url);
    if (!transport) {
        co_return std::unexpected(std::move(transport.error()));
    }
    auto body = encode(request);
    if (!body) {
        co_return std::unexpected(std::move(body.error()));
    }

    HttpRequest http_request;
    http_request.method = "POST";
    http_request.url = std::move(transport->url);
    http_request.headers.push_back({"Content-Type", "application/ipp"});
    http_request.body = std::move(*body);
    // The encoded message goes first and the document is streamed after it, so the HTTP layer
    // sends both as one POST body.
    http_request.body_rest = std::move(document);
    http_request.username = std::move(transport->username);
    http_request.password = std::move(transport->password);
    http_request.connect_timeout = std::chrono::seconds(10);
    // A large document may take long to send; the client's low-speed abort still ends a stalled
    // Print-Job.
    if (request.operation != Operation::PrintJob) {
        http_request.total_timeout = total;
    }
    // Nothing is kept between two IPP exchanges: each gets a connection of its own.
    http_request.fresh_connection = true;

    auto response = co_await http.request(std::move(http_request));
    if (!response) {
        co_return std::unexpected(std::move(response.error().message));
    }
    // The status is checked before body_error, so a non-2xx answer reports its status even when
    // the body also failed.
    if (!is_success_status(response->status)) {
        co_return std::unexpected(fmt::format("{}{}", kHttpStatusError, response->status));
    }
    if (response->body_error) {
        co_return std::unexpected(std::move(*response->body_error));
    }
    co_return decode(response->body);
}

}  // namespace tavlo::ipp

/*
 * Adds an AppSocket printer to CUPS over IPP. add_appsocket_printer turns the entered name into a
 * queue name and rejects a blank name or host. It then hands over to cups_add_appsocket_printer,
 * which builds the CUPS address for that queue, checks the host, sends one CUPS-Add-Modify-Printer
 * request and judges the reply with add_modify_succeeded and cups_status_name. Each failure comes
 * back as text, and nothing is thrown.
 */
#include "admin/add_printer.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include "admin/cups_admin.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "core/log_targets.hpp"
#include "ipp/ipp_client.hpp"

namespace tavlo {

namespace {

bool is_host_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

std::string queue_name(std::string_view entered) {
    std::string name(trim_white_space(entered));
    // Trimming comes first so that outer spaces are dropped and do not become underscores: " Front
    // Desk " gives "Front_Desk".
    std::ranges::replace(name, ' ', '_');
    return name;
}

bool is_valid_printer_host(std::string_view host) {
    host = trim_white_space(host);
    if (host.empty()) {
        return false;
    }
    // A bracketed host never falls through to the host-name check. The size test rejects "[]";
    // "[::1]" hands "::1" to the IPv6 parser.
    if (host.front() == '[') {
        return host.size() > 2 && host.back() == ']' &&
               boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2)).has_value();
    }
    if (boost::urls::parse_ipv4_address(host)) {
        return true;
    }
    return std::ranges::all_of(host, is_host_name_char);
}

asio::awaitable<std::expected<void, std::string>> cups_add_appsocket_printer(
    HttpClient& http, std::string queue_name, std::string host, std::uint16_t port, ColorMode color,
    std::optional<ipp::CupsCredentials> credentials, std::string origin) {
    const std::string resource = ipp::printer_resource(queue_name);
    // `url` may carry credentials, so the parse error quotes an address rebuilt without them.
    const std::string url = ipp::cups_url(credentials, resource, origin);
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        co_return std::unexpected(fmt::format("Invalid printer URI: {} ({})",
                                              parsed.error().message(),
                                              ipp::cups_url(std::nullopt, resource, origin)));
    }
    // The address is checked before the host, so a bad address is the error reported when both are
    // bad.
    if (!is_valid_printer_host(host)) {
        co_return std::unexpected(
            std::string("Invalid printer URI: the host must be a host name, an IPv4 address or a "
                        "bracketed IPv6 address"));
    }
    const std::string device_uri = fmt::format("socket://{}:{}", trim_white_space(host), port);

    ipp::Request request = ipp::make_request(ipp::Operation::CupsAddModifyPrinter, {2, 0}, *parsed);
    request.add(ipp::GroupTag::Printer, {"device-uri", {ipp::Value::uri(device_uri)}});
    request.add(ipp::GroupTag::Printer, {"printer-is-accepting-jobs", {ipp::Value::boolean(true)}});
    request.add(ipp::GroupTag::Printer,
                {"print-color-mode-default",
                 {ipp::Value::keyword(color == ColorMode::Color ? "color" : "monochrome")}});
    request.add(ipp::GroupTag::Printer, {"printer-state", {ipp::Value::enumeration(3)}});  // idle

    auto response = co_await ipp::send_ipp(http, url, std::move(request));
    if (!response) {
        co_return std::unexpected(
            fmt::format("Failed IPP HTTP request to localhost:631: {}", response.error()));
    }
    // A reply with an error status is still a sent reply, so it is judged here and not by
    // `response`.
    if (!add_modify_succeeded(response->status_code)) {
        co_return std::unexpected(
            fmt::format("CUPS IPP status: {}", cups_status_name(response->status_code)));
    }
    log::info(log::ipp, "Successfully added AppSocket printer {} via IPP HTTP to localhost:631",
              queue_name);
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> add_appsocket_printer(
    std::string name, std::string host, std::uint16_t port, ColorMode color, CupsAdmin admin) {
    const std::string queue = queue_name(name);
    // The host is trimmed only for this check. The untrimmed text is passed on, and the callee
    // checks it and trims it again.
    if (queue.empty() || trim_white_space(host).empty()) {
        co_return std::unexpected(std::string(kPrinterNameAndHostRequired));
    }
    // `admin` is taken by value, so its origin can be moved. Its http and config pointers are
    // dereferenced and must be set.
    auto added = co_await cups_add_appsocket_printer(*admin.http, queue, std::move(host), port,
                                                     color, ipp::cups_credentials(*admin.config),
                                                     std::move(admin.origin));
    // This entry is logged in addition to the ipp-target line written by the callee.
    if (added) {
        log::info(log::app, "Successfully added AppSocket printer {} via IPP HTTP", queue);
    }
    co_return added;
}

}  // namespace tavlo

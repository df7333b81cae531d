#include "admin/save_printer.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "admin/cups_admin.hpp"
#include "admin/printer_properties.hpp"
#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "core/printer_registry.hpp"
#include "ipp/ipp_client.hpp"

namespace tavlo {

namespace {

constexpr std::uint16_t kClientErrorNotFound = 0x0406;

std::expected<void, std::string> failed_save(const std::string& name, std::string failure) {
    log::warn(log::ipp, "Failed to save printer properties for {}: {}", name, failure);
    return std::unexpected(std::move(failure));
}

// Only CUPS's own "no such printer" counts: no answer, or any other status (a stricter policy may
// want credentials even for this), says nothing about the printer, and the save then goes out and
// is judged as it always was.
asio::awaitable<bool> gone_from_cups(HttpClient& http, std::string name,
                                     std::optional<ipp::CupsCredentials> credentials,
                                     std::string origin) {
    auto reply = co_await query_printer_properties(http, std::move(name), std::move(credentials),
                                                   std::move(origin));
    co_return reply && reply->status_code == kClientErrorNotFound;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> cups_save_printer_properties(
    HttpClient& http, std::string name, PrinterProperties properties, ColorMode color,
    std::optional<ipp::CupsCredentials> credentials, std::string origin) {
    const std::string resource = ipp::printer_resource(name);
    const std::string url = ipp::cups_url(credentials, resource, origin);
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        co_return failed_save(name,
                              fmt::format("Invalid printer URI: {} ({})", parsed.error().message(),
                                          ipp::cups_url(std::nullopt, resource, origin)));
    }
    const int orientation = properties.orientation == "landscape" ? 4 : 3;

    ipp::Request request = ipp::make_request(ipp::Operation::CupsAddModifyPrinter, {2, 0}, *parsed);
    request.add(ipp::GroupTag::Printer, {"media-default", {ipp::Value::keyword(properties.media)}});
    request.add(ipp::GroupTag::Printer,
                {"media-source-default", {ipp::Value::keyword(properties.media_source)}});
    request.add(ipp::GroupTag::Printer,
                {"orientation-requested-default", {ipp::Value::enumeration(orientation)}});
    request.add(ipp::GroupTag::Printer, {"sides-default", {ipp::Value::keyword(properties.sides)}});
    request.add(ipp::GroupTag::Printer,
                {"print-color-mode-default",
                 {ipp::Value::keyword(color == ColorMode::Color ? "color" : "monochrome")}});

    auto response = co_await ipp::send_ipp(http, url, std::move(request));
    if (!response) {
        co_return failed_save(
            name, fmt::format("Failed IPP HTTP request to localhost:631: {}", response.error()));
    }
    if (!add_modify_succeeded(response->status_code)) {
        co_return failed_save(
            name, fmt::format("CUPS IPP status: {}", cups_status_name(response->status_code)));
    }
    log::info(log::ipp,
              "Successfully saved printer properties for {} via IPP HTTP to localhost:631", name);
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> save_printer_properties(
    std::string name, PrinterProperties properties, ColorMode color, CupsAdmin admin) {
    const std::optional<ipp::CupsCredentials> credentials = ipp::cups_credentials(*admin.config);
    // CUPS-Add-Modify-Printer creates a printer it does not have: one deleted at CUPS while its
    // dialog was open would come back without a device, stopped, yet listed as active here.
    if (co_await gone_from_cups(*admin.http, name, credentials, admin.origin)) {
        {
            auto registry = co_await admin.printers->lock();
            if (registry->has_value()) {
                remove_printer_record((*registry)->printers, name);
            }
        }
        co_return failed_save(name, "Printer no longer exists in CUPS");
    }
    // The registry takes the edited values whatever CUPS answered: a refused save is put right
    // by the page's reload, which reads CUPS's values back.
    auto saved = co_await cups_save_printer_properties(*admin.http, name, properties, color,
                                                       credentials, std::move(admin.origin));
    {
        auto registry = co_await admin.printers->lock();
        if (registry->has_value()) {
            update_printer_record((*registry)->printers, name, properties, color);
        }
        log::info(log::app, "Saved printer properties for {}: {}", name,
                  fmt_printer_properties(properties));
    }
    co_return saved;
}

}  // namespace tavlo

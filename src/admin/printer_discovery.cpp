/*
 * Discovers CUPS printers and brings the shared printer registry up to date. cups_get_printers
 * sends CUPS-Get-Printers and turns each printer group into a PrinterInfo through
 * read_printer_group. get_printers then asks each listed printer for its properties and merges the
 * results into the registry. It locks the registry twice: once to copy it, and once to write back.
 * All network waits happen between the two locks, so other tasks can change the registry in
 * between, and the second step re-reads it.
 */
#include "admin/printer_discovery.hpp"

#include <algorithm>
#include <utility>

#include <boost/url/parse.hpp>

#include "admin/cups_admin.hpp"
#include "admin/printer_properties.hpp"
#include "core/printer_registry.hpp"
#include "ipp/ipp_client.hpp"

namespace tavlo {

namespace {

constexpr std::string_view kUnknown = "unknown";

// The registry printer of that very name. No fallback on the URI: a new "office" must not take
// the paper and colour mode of "office2", whose URI contains its name.
const PrinterInfo* registry_entry(const PrinterList& printers, const std::string& name) {
    // Only an exact name match counts; the projection compares PrinterInfo::name with `name`.
    const auto it = std::ranges::find(printers, name, &PrinterInfo::name);
    return it == printers.end() ? nullptr : &*it;
}

ColorMode color_mode_of(bool monochrome) {
    return monochrome ? ColorMode::Monochrome : ColorMode::Color;
}

}  // namespace

PrinterInfo read_printer_group(const ipp::Group& group) {
    PrinterInfo printer;
    // "unknown" stays only when the attribute is absent. If it is present but has no value, the
    // uri becomes empty.
    printer.uri = std::string(kUnknown);
    if (const ipp::Attribute* uri = group.find("printer-uri-supported")) {
        const ipp::Value* first = uri->first();
        printer.uri = first ? first->text_form() : std::string();
    }
    if (const ipp::Attribute* name = group.find("printer-name")) {
        printer.name = name->text_form();
    } else {
        const std::size_t slash = printer.uri.rfind('/');
        printer.name = slash == std::string::npos ? printer.uri : printer.uri.substr(slash + 1);
    }
    // print_quality is never read from the group; every printer gets the built-in default.
    printer.properties = PrinterProperties{
        .media = attribute_text(group, "media-default", kDefaultMedia),
        .media_source = attribute_text(group, "media-source-default", kDefaultMediaSource),
        .orientation = attribute_text(group, "orientation-requested-default", kDefaultOrientation),
        .print_quality = std::string(kDefaultPrintQuality),
        .sides = attribute_text(group, "sides-default", kDefaultSides),
    };
    printer.color_mode = stated_color_mode(group).value_or(ColorMode::Color);
    printer.paused = false;
    return printer;
}

PrinterList read_printer_list(const ipp::Response& response) {
    PrinterList printers;
    for (const ipp::Group& group : response.groups) {
        if (group.tag == ipp::GroupTag::Printer) {
            printers.push_back(read_printer_group(group));
        }
    }
    return printers;
}

asio::awaitable<std::expected<PrinterList, std::string>> cups_get_printers(
    HttpClient& http, std::optional<ipp::CupsCredentials> credentials, std::string origin) {
    // The resource is empty, so the request goes to the server root, not to a printer path.
    const std::string url = ipp::cups_url(credentials, "", origin);
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        co_return std::unexpected(parsed.error().message());
    }
    auto response = co_await ipp::send_ipp(
        http, url, ipp::make_request(ipp::Operation::CupsGetPrinters, {1, 1}));
    if (!response) {
        co_return std::unexpected(std::move(response.error()));
    }
    co_return read_printer_list(*response);
}

asio::awaitable<std::expected<PrinterList, std::string>> list_cups_printers(HttpClient& http,
                                                                            const Config& config,
                                                                            std::string origin) {
    // Not a coroutine: the credentials are copied now, so `config` need not outlive the call.
    return cups_get_printers(http, ipp::cups_credentials(config), std::move(origin));
}

asio::awaitable<std::expected<PrinterList, std::string>> get_printers(CupsAdmin admin) {
    // The credentials are read once and reused for the listing and for every printer query that
    // follows.
    const std::optional<ipp::CupsCredentials> credentials = ipp::cups_credentials(*admin.config);
    auto listed = co_await cups_get_printers(*admin.http, credentials, admin.origin);
    if (!listed) {
        co_return std::unexpected(std::move(listed.error()));
    }

    PrinterList known;
    {
        // The registry's printers are copied, so the lock is released before the long chain of
        // queries.
        auto registry = co_await admin.printers->lock();
        if (registry->has_value()) {
            known = (*registry)->printers;
        }
    }
    PrinterList result = std::move(*listed);
    std::vector<bool> answered(result.size(), false);
    for (std::size_t i = 0; i < result.size(); ++i) {
        PrinterInfo& printer = result[i];
        auto reply =
            co_await query_printer_properties(*admin.http, printer.name, credentials, admin.origin);
        // A printer counts as answered only when it was sent a query, the reply was read and the
        // status is below 0x0400. With 0x0406, for example, the printer is not answered, and its
        // registry entry is used if one exists.
        answered[i] = reply && reply->status_code < 0x0400;
        const PrinterInfo* entry = answered[i] ? nullptr : registry_entry(known, printer.name);
        if (entry) {
            // A passing CUPS failure must not move a printer into the other colour pool.
            printer.properties = entry->properties;
            printer.color_mode = entry->color_mode;
        } else {
            // A printer that failed and has no registry entry still takes whatever the error
            // reply's groups held. Only a query that was never sent or never read gives the
            // default answer, with monochrome false, which means Color.
            PrinterPropertiesAnswer answer =
                reply ? std::move(reply->answer) : PrinterPropertiesAnswer{};
            printer.properties = std::move(answer.properties);
            printer.color_mode = color_mode_of(answer.monochrome);
        }
    }

    {
        auto registry = co_await admin.printers->lock();
        // Another refresh may have created the registry while the queries ran, so this is checked
        // again under the lock.
        if (!registry->has_value()) {
            *registry = PrinterManager{.printers = result};
        } else {
            // The flags as they are now: a pause made while the printers were asked must not be
            // shown undone by this older answer.
            const auto paused = paused_by_name((*registry)->printers);
            // Printers the registry does not know keep the paused false set by read_printer_group.
            for (PrinterInfo& printer : result) {
                if (const auto flag = paused.find(printer.name); flag != paused.end()) {
                    printer.paused = flag->second;
                }
            }
            for (std::size_t i = 0; i < result.size(); ++i) {
                // Unanswered printers are skipped, so their registry entries keep the values they
                // had.
                if (answered[i]) {
                    update_printer_record((*registry)->printers, result[i].name,
                                          *result[i].properties, result[i].color_mode);
                }
            }
        }
    }
    co_return result;
}

}  // namespace tavlo

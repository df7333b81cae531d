/*
 * Asks one CUPS printer for its default settings with Get-Printer-Attributes and reduces the reply
 * to a PrinterPropertiesAnswer. The answer starts default-initialised. apply_group then overwrites
 * only the fields a non-empty printer group carries, so a later group wins over an earlier one.
 * query_printer_properties returns the status beside the answer, while get_printer_properties
 * keeps only the answer.
 */
#include "admin/printer_properties.hpp"

#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "admin/cups_admin.hpp"
#include "base/text.hpp"
#include "ipp/ipp_client.hpp"

namespace tavlo {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// ASCII lower-casing is enough for the "landscape" test below: no character outside ASCII
// lower-cases to one of its letters (the Kelvin sign gives "k", the dotted capital I gives "i"),
// so a Unicode lower-casing would find exactly the same ones.
void apply_group(const ipp::Group& group, PrinterPropertiesAnswer& answer) {
    PrinterProperties& properties = answer.properties;
    if (const ipp::Attribute* media = group.find("media-default")) {
        properties.media = media->text_form();
    }
    if (const ipp::Attribute* source = group.find("media-source-default")) {
        properties.media_source = source->text_form();
    }
    if (const ipp::Attribute* orientation = group.find("orientation-requested-default")) {
        const std::string text = orientation->text_form();
        // The text "4" or any text containing "landscape" in any case gives "landscape". "3",
        // "portrait" and any other text give "portrait".
        const bool landscape = text == "4" || contains(ascii_lower(text), "landscape");
        properties.orientation = landscape ? "landscape" : "portrait";
    }
    if (const ipp::Attribute* sides = group.find("sides-default")) {
        properties.sides = sides->text_form();
    }
    // When the group states no mode, monochrome keeps its earlier value: the value set by a
    // previous group, or the initial one.
    if (const std::optional<ColorMode> mode = stated_color_mode(group)) {
        answer.monochrome = *mode == ColorMode::Monochrome;
    }
}

}  // namespace

PrinterPropertiesAnswer read_printer_properties(const ipp::Response& response) {
    PrinterPropertiesAnswer answer;
    for (const ipp::Group& group : response.groups) {
        // Empty printer groups are skipped, so they leave the answer unchanged.
        if (group.tag == ipp::GroupTag::Printer && !group.attributes.empty()) {
            apply_group(group, answer);
        }
    }
    return answer;
}

asio::awaitable<std::expected<PrinterPropertiesReply, std::string>> query_printer_properties(
    HttpClient& http, std::string name, std::optional<ipp::CupsCredentials> credentials,
    std::string origin) {
    const std::string url = ipp::cups_url(credentials, ipp::printer_resource(name), origin);
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        co_return std::unexpected(parsed.error().message());
    }
    ipp::Request request = ipp::make_request(ipp::Operation::GetPrinterAttributes, {1, 1}, *parsed);
    // Each keyword in kRequestedPrinterDefaults becomes one value of this single attribute, in
    // that order.
    ipp::Attribute requested{"requested-attributes", {}};
    for (std::string_view keyword : kRequestedPrinterDefaults) {
        requested.values.push_back(ipp::Value::keyword(std::string(keyword)));
    }
    request.add(ipp::GroupTag::Operation, std::move(requested));

    auto response = co_await ipp::send_ipp(http, url, std::move(request));
    if (!response) {
        co_return std::unexpected(std::move(response.error()));
    }
    // An IPP error status is not treated as a failure here. The caller judges it, as get_printers
    // does with its 0x0400 bound.
    co_return PrinterPropertiesReply{read_printer_properties(*response), response->status_code};
}

asio::awaitable<PrinterPropertiesAnswer> get_printer_properties(std::string name, CupsAdmin admin) {
    auto reply = co_await query_printer_properties(*admin.http, std::move(name),
                                                   ipp::cups_credentials(*admin.config),
                                                   std::move(admin.origin));
    // A query that was never sent or never read gives the default answer. A reply with an error
    // status still returns what its groups held.
    if (!reply) {
        co_return PrinterPropertiesAnswer{};
    }
    co_return std::move(reply->answer);
}

}  // namespace tavlo

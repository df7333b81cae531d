/*
 * Builds and sends the print-completed notification. notify_webhook reads the address and key from
 * the shared Config, builds the request with webhook_request and hands it to the shared
 * HttpClient, turning a transport error or a status outside 2xx into a BoxedError. loggable_url
 * trims the address to what a log line may show.
 */
#include "print/webhook.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "http/http_status.hpp"

namespace tavlo {

std::string loggable_url(std::string_view url) {
    if (url.empty()) {
        return {};
    }
    // parse_uri takes only an absolute URI with a scheme, so a relative address fails here and is
    // logged as the placeholder.
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        return "<unparsable address>";
    }
    boost::urls::url shown(*parsed);
    shown.remove_userinfo();
    shown.remove_query();
    shown.remove_fragment();
    return std::string(shown.buffer());
}

HttpRequest webhook_request(const std::string& webhook_url, const std::string& file_id,
                            const std::string& printer_name,
                            const std::optional<std::string>& tavlo_key,
                            std::chrono::milliseconds total) {
    HttpRequest request;
    request.method = "POST";
    request.url = webhook_url;
    // An object keeps its keys in byte order: event, id, printerName.
    nlohmann::json body = nlohmann::json::object();
    body["event"] = "print.completed";
    body["id"] = file_id;
    body["printerName"] = printer_name;
    set_json_body(request, body);
    if (tavlo_key) {
        request.headers.push_back({"X-Tavlo-Key", *tavlo_key});
    }
    request.connect_timeout = std::chrono::seconds(10);
    request.total_timeout = total;
    return request;
}

asio::awaitable<std::expected<void, BoxedError>> notify_webhook(
    std::string file_id, std::string printer_name, std::shared_ptr<const Config> config,
    std::shared_ptr<HttpClient> http_client, std::chrono::milliseconds total) {
    if (!config->webhook_url) {
        log::info(log::ipp, "No webhook URL configured; skipping notification.");
        // A missing address counts as success, so a caller treats an unconfigured webhook like a
        // delivered one.
        co_return std::expected<void, BoxedError>{};
    }
    // Refers into the Config, which `config` keeps alive across the co_await below.
    const std::string& url = *config->webhook_url;
    log::info(log::ipp, "Notifying webhook: {} for file: {}", loggable_url(url), file_id);

    auto response = co_await http_client->request(
        webhook_request(url, file_id, printer_name, config->tavlo_key, total));
    if (!response) {
        // The client's error text goes into the BoxedError unchanged.
        co_return std::unexpected(BoxedError(std::move(response.error().message)));
    }
    // Only the status is tested, so a 2xx answer counts as delivered whatever its body holds.
    if (!is_success_status(response->status)) {
        co_return std::unexpected(BoxedError(
            fmt::format("Webhook returned status code: {}", http_status_text(response->status))));
    }
    log::info(log::ipp, "Webhook notified successfully");
    co_return std::expected<void, BoxedError>{};
}

}  // namespace tavlo

#pragma once

// The notification that tells the service's webhook a file has printed.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/boxed_error.hpp"
#include "core/config.hpp"
#include "http/http_client.hpp"

namespace tavlo {

namespace asio = boost::asio;

// `url` as it may go into a log line: without user name, password, query and fragment, which can
// carry the webhook's secrets. "<unparsable address>" when it does not parse; an empty text stays
// empty.
std::string loggable_url(std::string_view url);

// The notification is best effort: a webhook that keeps the task waiting is just a failed one.
inline constexpr std::chrono::seconds kWebhookLimit{30};

// The POST to `webhook_url` with the compact JSON body {"event":"print.completed","id":…,
// "printerName":…}, Content-Type "application/json", then "X-Tavlo-Key" when `tavlo_key` is set
// (an empty key goes as an empty header). A connect limit of 10 s and the limit `total` on the
// whole exchange.
HttpRequest webhook_request(const std::string& webhook_url, const std::string& file_id,
                            const std::string& printer_name,
                            const std::optional<std::string>& tavlo_key,
                            std::chrono::milliseconds total = kWebhookLimit);

// Without `webhook_url`: logs "No webhook URL configured; skipping notification." and succeeds.
// Otherwise logs "Notifying webhook: {} for file: {}" (the address through loggable_url), sends
// webhook_request (with `total`) once and logs "Webhook notified successfully" for a status in
// 200..299. Errors: the HTTP client's text; "Webhook returned status code: {}" (e.g. "500 Internal
// Server Error") for any other status. A status that arrived decides, even when a limit then cut
// the body short; a request that a limit ends before its status fails with the client's text. The
// response body is not read. Target kelvaro::ipp.
asio::awaitable<std::expected<void, BoxedError>> notify_webhook(
    std::string file_id, std::string printer_name, std::shared_ptr<const Config> config,
    std::shared_ptr<HttpClient> http_client, std::chrono::milliseconds total = kWebhookLimit);

}  // namespace tavlo

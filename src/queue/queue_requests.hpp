#pragma once

// The two requests of the queue REST API: pull a batch of messages, and acknowledge or retry
// leased messages. Both POST compact JSON with "Authorization: Bearer {token}" and
// "Content-Type: application/json", turn every outcome into a result or one error text, and
// neither log, pause nor try again: the caller does. The API token never appears in an error
// text.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.hpp"
#include "json/json.hpp"
#include "queue/queue_records.hpp"

namespace tavlo {

// The queue settings a loop resolves once, when it starts pulling. Copies, owned by whoever holds
// them; the token is a secret: never log it.
struct QueueSettings {
    std::string account_id;
    std::string queue_id;
    std::string api_token;
    bool operator==(const QueueSettings&) const = default;
};

// A queue that accepts a request and never answers must not hold the loop or a message task.
inline constexpr std::chrono::seconds kQueueRequestLimit{60};

// Where the queue requests go and how long each may take.
struct QueueApi {
    std::shared_ptr<HttpClient> http;
    // The queue REST API's origin without a trailing slash (Origins::queue_api).
    std::string origin;
    // The whole exchange of one pull or ack/retry.
    std::chrono::milliseconds total = kQueueRequestLimit;
};

// The body of every pull.
struct CfQueuePullRequest {
    std::uint32_t visibility_timeout_ms = 180000;  // how long pulled messages stay leased to us
    std::uint32_t batch_size = 10;                 // the most messages one pull asks for
};

// One lease to acknowledge or retry.
struct CfQueueAckEntry {
    std::string lease_id;
    std::optional<std::uint32_t> delay_seconds;  // retries only; left out of the JSON when absent
    bool operator==(const CfQueueAckEntry&) const = default;
};

// The body of an acknowledge/retry request.
struct CfQueueAckRequest {
    std::vector<CfQueueAckEntry> acks;     // done: the queue drops these messages
    std::vector<CfQueueAckEntry> retries;  // the queue delivers these again
};

// Compact JSON: {"visibility_timeout_ms":180000,"batch_size":10}.
std::string write_pull_request(const CfQueuePullRequest& request);
// Compact JSON: {"acks":[...],"retries":[...]}, both always written, each an array of entries
// [{"lease_id":"a"},{"lease_id":"b","delay_seconds":60}].
std::string write_ack_request(const CfQueueAckRequest& request);

// Set the request's body to the record's JSON and add "Content-Type: application/json" when the
// request has no Content-Type header yet.
void set_pull_request_body(HttpRequest& request, const CfQueuePullRequest& body);
void set_ack_request_body(HttpRequest& request, const CfQueueAckRequest& body);

// `{origin}/client/v4/accounts/{account}/queues/{queue}/messages/{action}`, the two ids
// percent-encoded as single path segments ("." and ".." included), so no id can change the path.
std::string queue_messages_url(std::string_view origin, std::string_view account_id,
                               std::string_view queue_id, std::string_view action);

// The POST to `action` ("pull" or "ack") with its two headers, no body yet.
HttpRequest queue_request(std::string_view origin, std::string_view account_id,
                          std::string_view queue_id, std::string_view api_token,
                          std::string_view action);

// The `errors` of a pull answer in debug notation: [String("x"), Object {"code": Number(1)}].
std::string errors_debug_text(const std::vector<json::Value>& errors);
std::string debug_text(const json::Value& value);

// Pulls up to 10 messages, leased for 180000 ms (`body`'s, which a test may shorten); the
// messages in answer order (possibly none).
// Errors: "Failed to send pull request to Cloudflare Queue: {}", "Cloudflare Queue pull error
// ({body text})", "Failed to parse Cloudflare Queue pull response: {}", "Cloudflare Queue pull
// reported failure: {errors}". The exchange ends after `api.total`; a pull that ends so, with or
// without the status, fails with the "Failed to send" text. Dropping the awaiting coroutine (as
// the losing side of `||`) abandons the request.
asio::awaitable<std::expected<std::vector<CfQueueMessage>, std::string>> pull_queue_messages(
    QueueApi api, QueueSettings queue, CfQueuePullRequest body = {});

// Acknowledges `acks` and asks for `retries` to be delivered again, in one request. A status from
// 200 to 299 is success, whatever the body. The exchange ends after `api.total`.
// Errors: "Failed to send ack request to Cloudflare Queue: {}", "Cloudflare Queue ack error
// ({body text})".
asio::awaitable<std::expected<void, std::string>> send_queue_ack(
    QueueApi api, QueueSettings queue, std::vector<CfQueueAckEntry> acks,
    std::vector<CfQueueAckEntry> retries);

}  // namespace tavlo

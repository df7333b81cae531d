/*
 * Builds, sends and reads the queue API's two calls, pull and ack, as JSON POST requests.
 * queue_request sets the URL and the authorization and JSON headers, the set_*_body helpers write
 * the body, and send_to_queue applies the API's overall timeout. read_pull_answer checks the
 * status, then body arrival, then the parsed fields, in that order. Every error text that leaves
 * pull_queue_messages or send_queue_ack has the API token masked out. The debug writers render
 * JSON values in a tagged form for error messages.
 */
#include "queue/queue_requests.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "http/http_status.hpp"
#include "http/url_text.hpp"

namespace tavlo {

namespace {

void add_json_content_type(HttpRequest& request) {
    // The match ignores case, so a Content-Type that is already present, which queue_request
    // always adds, is not doubled.
    for (const auto& h : request.headers) {
        if (ascii_iequals(h.name, "Content-Type")) {
            return;
        }
    }
    request.headers.push_back({"Content-Type", "application/json"});
}

// A server may echo what it was sent; the token must not travel on in an error text.
std::string without_token(std::string text, std::string_view token) {
    mask_secret(text, token);
    return text;
}

// The body of an answer as text, or the empty text when it did not arrive whole.
std::string answer_text(const HttpResponse& response) {
    return response.body_error ? std::string() : response.text();
}

void append_debug(std::string& out, const json::Value& value);

void append_debug_list(std::string& out, const json::Value& array) {
    out += '[';
    bool first = true;
    for (const auto& element : array) {
        if (!first) {
            out += ", ";
        }
        first = false;
        append_debug(out, element);
    }
    out += ']';
}

// Writes each JSON kind as a tag with its content, e.g. [true, null, 2] becomes Array [Bool(true),
// Null, Number(2)].
void append_debug(std::string& out, const json::Value& value) {
    switch (value.type()) {
        case json::Value::value_t::null:
            out += "Null";
            break;
        case json::Value::value_t::boolean:
            out += value.get<bool>() ? "Bool(true)" : "Bool(false)";
            break;
        case json::Value::value_t::number_integer:
        case json::Value::value_t::number_unsigned:
        case json::Value::value_t::number_float:
            out += "Number(" + json::to_text(value) + ")";
            break;
        case json::Value::value_t::string:
            out += "String(";
            append_quoted(out, value.get_ref<const std::string&>(), Escape::Debug);
            out += ')';
            break;
        case json::Value::value_t::array:
            out += "Array ";
            append_debug_list(out, value);
            break;
        case json::Value::value_t::object: {
            out += "Object {";
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                append_quoted(out, key, Escape::Debug);
                out += ": ";
                append_debug(out, member);
            }
            out += '}';
            break;
        }
        default:  // binary and discarded values never come out of the reader
            out += json::to_text(value);
            break;
    }
}

// Request bodies keep their members in the order written, as the exact bytes on the wire are
// part of what the queue API is sent.
using BodyJson = nlohmann::ordered_json;

std::string body_text(const BodyJson& body) {
    // Compact output, no indent and no spaces, with non-ASCII left unescaped. Invalid UTF-8 is
    // replaced instead of throwing.
    return body.dump(-1, ' ', false, BodyJson::error_handler_t::replace);
}

BodyJson ack_entries_json(const std::vector<CfQueueAckEntry>& entries) {
    BodyJson list = BodyJson::array();
    for (const CfQueueAckEntry& entry : entries) {
        BodyJson item = BodyJson::object();
        item["lease_id"] = entry.lease_id;
        // An entry without a delay gets no delay_seconds key at all, not a null.
        if (entry.delay_seconds) {
            item["delay_seconds"] = *entry.delay_seconds;
        }
        list.push_back(std::move(item));
    }
    return list;
}

using PullResult = std::expected<std::vector<CfQueueMessage>, std::string>;

// A queue that accepts and never answers must not hold the loop or a message task.
asio::awaitable<std::expected<HttpResponse, HttpError>> send_to_queue(const QueueApi& api,
                                                                      HttpRequest request) {
    // The API's limit overwrites any timeout the request already carried.
    request.total_timeout = api.total;
    co_return co_await api.http->request(std::move(request));
}

// The pull's answer, in the order the checks must run: the status before the body.
PullResult read_pull_answer(const HttpResponse& response) {
    constexpr std::string_view parse_failure = "Failed to parse Cloudflare Queue pull response: ";
    // A failing status is reported first, even when the body arrived whole; the message then
    // carries the body text, or nothing if the body did not arrive whole.
    if (!is_success_status(response.status)) {
        return std::unexpected(
            fmt::format("Cloudflare Queue pull error ({})", answer_text(response)));
    }
    // The status was a success but the body was cut short; this counts as a parse failure with the
    // transport's error text.
    if (response.body_error) {
        return std::unexpected(std::string(parse_failure) + *response.body_error);
    }
    // Any std::exception thrown while reading becomes a parse failure instead of escaping the
    // coroutine.
    try {
        auto parsed = read_cf_queue_pull_response(response.body);
        if (!parsed) {
            return std::unexpected(std::string(parse_failure) + parsed.error());
        }
        if (!parsed->success) {
            return std::unexpected("Cloudflare Queue pull reported failure: " +
                                   errors_debug_text(parsed->errors));
        }
        // A successful answer with an absent or null result means no messages, not an error.
        if (!parsed->result) {
            return std::vector<CfQueueMessage>{};
        }
        return std::move(parsed->result->messages);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(parse_failure) + e.what());
    }
}

}  // namespace

std::string write_pull_request(const CfQueuePullRequest& request) {
    BodyJson body = BodyJson::object();
    // ordered_json keeps this key order, e.g. {"visibility_timeout_ms":30000,"batch_size":10}.
    body["visibility_timeout_ms"] = request.visibility_timeout_ms;
    body["batch_size"] = request.batch_size;
    return body_text(body);
}

std::string write_ack_request(const CfQueueAckRequest& request) {
    BodyJson body = BodyJson::object();
    // Both keys are always written, so an empty side still appears as [].
    body["acks"] = ack_entries_json(request.acks);
    body["retries"] = ack_entries_json(request.retries);
    return body_text(body);
}

void set_pull_request_body(HttpRequest& request, const CfQueuePullRequest& body) {
    request.body = write_pull_request(body);
    add_json_content_type(request);
}

void set_ack_request_body(HttpRequest& request, const CfQueueAckRequest& body) {
    request.body = write_ack_request(body);
    add_json_content_type(request);
}

std::string queue_messages_url(std::string_view origin, std::string_view account_id,
                               std::string_view queue_id, std::string_view action) {
    // Trailing slashes are stripped, so an origin ending in one or more slashes gives no doubled
    // slash before client/v4.
    while (!origin.empty() && origin.back() == '/') {
        origin.remove_suffix(1);
    }
    // Each segment is percent-encoded so that a reserved character in an id cannot change the
    // path.
    return fmt::format("{}/client/v4/accounts/{}/queues/{}/messages/{}", origin,
                       percent_encode_segment(account_id), percent_encode_segment(queue_id),
                       percent_encode_segment(action));
}

HttpRequest queue_request(std::string_view origin, std::string_view account_id,
                          std::string_view queue_id, std::string_view api_token,
                          std::string_view action) {
    HttpRequest request;
    request.method = "POST";
    request.url = queue_messages_url(origin, account_id, queue_id, action);
    // The token goes in as a Bearer credential. The Content-Type set here makes the later
    // add_json_content_type add nothing.
    request.headers.push_back({"Authorization", "Bearer " + std::string(api_token)});
    request.headers.push_back({"Content-Type", "application/json"});
    return request;
}

std::string debug_text(const json::Value& value) {
    std::string out;
    append_debug(out, value);
    return out;
}

std::string errors_debug_text(const std::vector<json::Value>& errors) {
    std::string out = "[";
    // Same layout as append_debug_list, but over a vector, e.g. two errors null and true give
    // [Null, Bool(true)].
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        append_debug(out, errors[i]);
    }
    out += ']';
    return out;
}

asio::awaitable<std::expected<std::vector<CfQueueMessage>, std::string>> pull_queue_messages(
    QueueApi api, QueueSettings queue, CfQueuePullRequest body) {
    HttpRequest request =
        queue_request(api.origin, queue.account_id, queue.queue_id, queue.api_token, "pull");
    set_pull_request_body(request, body);
    // The request is fully built first. Without an HTTP client the call fails at once and sends
    // nothing.
    if (!api.http) {
        co_return std::unexpected(
            std::string("Failed to send pull request to Cloudflare Queue: no HTTP client"));
    }
    // A pull cut off by its limit is no answer: its messages stay leased and come again.
    auto answer = timed_out_as_no_answer(co_await send_to_queue(api, std::move(request)));
    auto result =
        answer ? read_pull_answer(*answer)
               : PullResult(std::unexpect, "Failed to send pull request to Cloudflare Queue: " +
                                               answer.error().message);
    if (!result) {
        // Both send failures and answer failures go through masking, since a server may echo the
        // token back.
        co_return std::unexpected(without_token(std::move(result.error()), queue.api_token));
    }
    co_return result;
}

asio::awaitable<std::expected<void, std::string>> send_queue_ack(
    QueueApi api, QueueSettings queue, std::vector<CfQueueAckEntry> acks,
    std::vector<CfQueueAckEntry> retries) {
    HttpRequest request =
        queue_request(api.origin, queue.account_id, queue.queue_id, queue.api_token, "ack");
    set_ack_request_body(request, CfQueueAckRequest{std::move(acks), std::move(retries)});
    if (!api.http) {
        co_return std::unexpected(
            std::string("Failed to send ack request to Cloudflare Queue: no HTTP client"));
    }
    // Unlike the pull, the result does not go through timed_out_as_no_answer, so every send error
    // becomes the failure text.
    auto answer = co_await send_to_queue(api, std::move(request));
    if (!answer) {
        co_return std::unexpected(without_token(
            "Failed to send ack request to Cloudflare Queue: " + answer.error().message,
            queue.api_token));
    }
    // Any success status is enough; the body of the answer is not read.
    if (is_success_status(answer->status)) {
        co_return std::expected<void, std::string>();
    }
    co_return std::unexpected(without_token(
        fmt::format("Cloudflare Queue ack error ({})", answer_text(*answer)), queue.api_token));
}

}  // namespace tavlo

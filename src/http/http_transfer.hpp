#pragma once

// One libcurl easy transfer as the shared HTTP client runs it: the request turned into options,
// the response collected from libcurl's callbacks. Internal to the HTTP client.

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.hpp"

namespace tavlo::http_detail {

using Result = std::expected<HttpResponse, HttpError>;

inline constexpr std::string_view cancelled_text = "request cancelled";
inline constexpr std::string_view closed_text = "HTTP client closed";

inline HttpError error(std::string message) {
    return HttpError{std::move(message), false};
}

// Completion of one awaiting operation, erased so the transfer table holds any handler. The
// handler always runs through its own executor, never inside a libcurl call.
struct Completion {
    virtual ~Completion() = default;
    virtual void complete(Result result) = 0;
};

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;                             // libcurl reads the request body from here
    std::shared_ptr<const BodySource> body_rest;  // then from here, through on_read
    std::uint64_t read_offset = 0;                // where on_read goes on, over both
    std::shared_ptr<BodySink> sink;               // the response body goes here when set
    // Why a callback of ours ended the transfer: a better text than libcurl's own.
    std::optional<std::string> callback_error;
    std::vector<std::string> secrets;  // cut out of every error text
    HttpResponse response;
    long parsed_status = 0;
    bool headers_complete = false;  // the final response's headers ended
    bool added = false;
    bool finished = false;
    bool cancel_requested = false;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::unique_ptr<Completion> completion;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();

    // Hands `result` to the awaiting side, after dropping the body source and sink; at most once.
    void complete(Result result);
    // libcurl's text for a failed transfer (or the callback's, when one ended it), without the
    // request's credentials.
    std::string error_text(CURLcode code) const;
};

// Checks `req` (method, header names and values) and builds its easy handle with the client's
// low-speed limit; nothing is sent. Safe on any thread.
std::expected<std::shared_ptr<Transfer>, HttpError> prepare(HttpRequest req,
                                                            const HttpLimits& limits);

}  // namespace tavlo::http_detail

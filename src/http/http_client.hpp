#pragma once

// An asynchronous HTTP client for the program's peers, with time limits per request.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

namespace asio = boost::asio;

struct HttpHeader {
    std::string name;
    std::string value;
};

// The part of a request body that is read as it goes out (a file, as a rule), so that a large
// body is never copied into the request. Read on the client's thread, from any offset (a transfer
// that starts over reads again); it must not change while a request holds it.
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies up to `out.size()` bytes from `offset` (below size()) into `out`: how many, at least
    // one, or why none could be read.
    virtual std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                            std::span<char> out) const = 0;
};

// Takes a response body piece by piece as it arrives, in place of HttpResponse::body (a file, so
// that a large body is never held in memory). Written on the client's thread, in order.
class BodySink {
  public:
    virtual ~BodySink() = default;
    // An error ends the transfer; its text becomes the response's body error.
    virtual std::expected<void, std::string> write(std::string_view piece) = 0;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order after the headers the transfer adds itself (Host, Authorization, Accept,
    // Content-Length). An empty value is sent as an empty header.
    std::vector<HttpHeader> headers;
    std::string body;  // bytes; no Content-Type is added for it
    // Sent after `body`: the rest of the body, read while it goes out.
    std::shared_ptr<const BodySource> body_rest;
    // When set, the body of the final response goes here and HttpResponse::body stays empty.
    std::shared_ptr<BodySink> response_sink;
    // Basic credentials passed apart from the URL, so any byte of them needs no escaping.
    // Credentials in the URL's userinfo are used as Basic as well.
    std::optional<std::string> username, password;
    std::chrono::milliseconds connect_timeout{0};  // 0: the transfer library's default (300 s)
    std::chrono::milliseconds total_timeout{0};    // 0: no total limit
    // A low-speed abort of its own instead of the client's (both 0: the client's).
    std::size_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    // A connection of its own, closed after the exchange, instead of one from the shared pool.
    bool fresh_connection = false;
};

// Sets `body` to the compact JSON text of `value` and adds "Content-Type: application/json"
// unless the request already names a content type.
void set_json_body(HttpRequest& request, const nlohmann::json& value);

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;  // of the final response, in the order received
    std::string body;                 // bytes
    // Set when the status and headers arrived but the body did not arrive whole (or the request's
    // response sink refused it); `body` then holds what did arrive.
    std::optional<std::string> body_error;
    // The body broke off because a time limit of the request ran out.
    bool timed_out = false;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    // The body decoded by the charset named in Content-Type (UTF-8 when it names none or one
    // that is unknown); bytes that do not decode become U+FFFD.
    std::string text() const;
};

struct HttpError {
    std::string message;  // never holds the credentials of the request
    bool cancelled = false;
};

// For a caller that needs the whole answer: a response whose body a time limit cut off counts as
// no answer at all, with the body error's text.
std::expected<HttpResponse, HttpError> timed_out_as_no_answer(
    std::expected<HttpResponse, HttpError> result);

// Every wait on a peer ends. The defaults are the production limits; tests make them small. The
// whole-exchange limit of a kind of peer lives with the code that talks to it.
struct HttpLimits {
    // Any request is aborted when fewer than `low_speed_bytes` per second move, either way, for
    // `low_speed_time`; a large upload or download that keeps moving is never cut off.
    std::size_t low_speed_bytes = 1;
    std::chrono::seconds low_speed_time{60};
};

// The one shared HTTP(S) client. Safe to use from any thread; requests run concurrently and share
// connections. The execution context of the executor given to `create` must outlive the client.
// Destroying the client fails the requests still running with an HttpError.
class HttpClient {
  public:
    // `io` runs the transfers (a strand is made over it); `limits.low_speed_*` applies to every
    // request. Fails when the transfer library cannot be initialised.
    static std::expected<std::shared_ptr<HttpClient>, std::string> create(asio::any_io_executor io,
                                                                          HttpLimits limits = {});

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends `req` and reads the whole response. Resumes on the caller's executor. Cancellation
    // through the awaiting coroutine's cancellation slot (e.g. the losing side of `||`) removes
    // the transfer at once and completes with HttpError{cancelled = true}. A header with a
    // control character in its name or value (horizontal tab allowed in values) or a name that
    // is no HTTP token is refused before anything is sent.
    asio::awaitable<std::expected<HttpResponse, HttpError>> request(HttpRequest req);

    // Ends every transfer in flight with an error, refuses later requests, and returns once
    // that is done. A task waiting on a request can hold its client alive (through the state it
    // carries), so its owner closes the client before the executors go away. Blocks: never call
    // it from the executor the client runs on.
    void close();

    struct Impl;

  private:
    HttpClient(std::shared_ptr<Impl> impl, HttpLimits limits);
    std::shared_ptr<Impl> impl_;
    HttpLimits limits_;
};

}  // namespace tavlo

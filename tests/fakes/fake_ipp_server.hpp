#pragma once

// An in-process IPP printer/CUPS stand-in for tests: a cpp-httplib server on 127.0.0.1 with an
// ephemeral port that decodes every POSTed IPP request with our codec, records it, and answers
// with scripted replies: IPP responses (job states, status codes, printer groups), HTTP errors,
// bodies that are no IPP, and delays.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipp/ipp_message.hpp"

namespace tavlo::testing {

struct FakeIppReply {
    int http_status = 200;
    // Encoded as the body when set; otherwise `body` is sent as it is.
    std::optional<ipp::Response> response;
    std::string body;
    std::string content_type = "application/ipp";
    std::vector<std::pair<std::string, std::string>> headers;
    // Waited before answering; cut short when the server stops, so a long one is a hang.
    std::chrono::milliseconds delay{0};

    static FakeIppReply ipp(ipp::Response response);
    static FakeIppReply http_error(int status, std::string body = {});
    // A 200 answer whose body is no IPP message.
    static FakeIppReply raw(std::string body, std::string content_type = "text/html");
};

struct FakeIppRequest {
    std::string method;
    std::string path;  // the request target's path, as sent (percent escapes kept)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::expected<ipp::Request, std::string> ipp;  // the body decoded
    int remote_port = 0;                           // tells connections apart

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // User and password of a "Basic" Authorization header.
    std::optional<std::pair<std::string, std::string>> basic_credentials() const;
};

class FakeIppServer {
  public:
    // Called for a request when no pushed reply is left; may run on several threads at once.
    using Handler = std::function<FakeIppReply(const FakeIppRequest&)>;

    // Listens at once. Without a handler, requests beyond the pushed replies get
    // successful_response().
    explicit FakeIppServer(Handler handler = {});
    ~FakeIppServer();
    FakeIppServer(const FakeIppServer&) = delete;
    FakeIppServer& operator=(const FakeIppServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" and "ipp://127.0.0.1:<port>", followed by `path`.
    std::string url(std::string_view path = "") const;
    std::string ipp_url(std::string_view path = "") const;

    // Replies used in this order, one per request, before the handler is asked.
    void push_reply(FakeIppReply reply);
    void set_handler(Handler handler);

    std::vector<FakeIppRequest> requests() const;
    std::size_t request_count() const;

    // A Get-Printer-Attributes that asks only for "printer-state" (the print pipeline asks it
    // while a job is pending, to tell waiting from stalling) is answered with this state (3,
    // idle, unless set; 4 is processing another job), apart from the pushed replies and the
    // recorded requests.
    void set_printer_state(std::int32_t state);
    std::size_t printer_state_queries() const;

    // Create-Printer-Subscriptions, Get-Notifications and Cancel-Subscription are answered
    // client-error-operation-not-supported, apart from the pushed replies and the recorded
    // requests: the pipeline subscribes to job events around every job it sends.

    // Ends delayed replies and closes the listener; idempotent.
    void stop();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Version 1.1, request-id 1, `status`, an operation group with attributes-charset "utf-8" and
// attributes-natural-language "en".
ipp::Response successful_response(std::uint16_t status = 0x0000);
// successful_response() with a job group holding the integer job-id and job-state pending.
ipp::Response print_job_response(std::int32_t job_id);
// successful_response() with a job group holding job-state (an enum), job-state-reasons
// (keywords; left out when empty) and job-state-message (text, when given).
ipp::Response job_state_response(std::int32_t state, std::vector<std::string> reasons = {},
                                 std::optional<std::string> message = std::nullopt);
// successful_response() with one printer group per entry.
ipp::Response printers_response(std::vector<std::vector<ipp::Attribute>> printers);

}  // namespace tavlo::testing

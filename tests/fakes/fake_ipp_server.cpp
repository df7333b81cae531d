/*
 * Runs a cpp-httplib server on a background thread that sends every POST to State::serve, which
 * decodes the body and picks an answer. Subscription operations and printer-state-only queries are
 * answered first from fixed data and are not recorded. Every other request is recorded, then takes
 * the next pushed reply, or else the handler's answer or a plain successful response. All shared
 * data sits in State behind one mutex, used by both the server's lambda and the public methods.
 * stop() sets a flag that wakes delayed replies before it stops the server and joins its thread.
 */
#include "fakes/fake_ipp_server.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/text.hpp"
#include "ipp/ipp_codec.hpp"

namespace tavlo::testing {

namespace {

// Decodes standard base64 and drops trailing '=' padding; any other character, whitespace
// included, makes the whole result nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = sextet(c);
        if (v < 0) {
            return std::nullopt;
        }
        // Each character adds six bits, and a byte is emitted once eight are pending. Four
        // characters give 24 bits and three bytes; two give 12 bits, one byte, and the four
        // left-over bits are dropped.
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace

FakeIppReply FakeIppReply::ipp(ipp::Response response) {
    FakeIppReply reply;
    reply.response = std::move(response);
    return reply;
}

FakeIppReply FakeIppReply::http_error(int status, std::string body) {
    FakeIppReply reply;
    reply.http_status = status;
    reply.body = std::move(body);
    reply.content_type = "text/html";
    return reply;
}

FakeIppReply FakeIppReply::raw(std::string body, std::string content_type) {
    FakeIppReply reply;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

std::optional<std::string> FakeIppRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (ascii_iequals(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> FakeIppRequest::basic_credentials() const {
    const auto value = header("Authorization");
    // The scheme is compared without regard to case, so "basic " also matches, but exactly one
    // space must follow it.
    if (!value || value->size() < 6 ||
        !ascii_iequals(std::string_view(*value).substr(0, 6), "Basic ")) {
        return std::nullopt;
    }
    const auto decoded = base64_decode(std::string_view(*value).substr(6));
    if (!decoded) {
        return std::nullopt;
    }
    // Split at the first colon: the user cannot contain one but the password can, e.g. "u:a:b"
    // gives user "u" and password "a:b".
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return std::pair{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

// port and thread are written only in the constructor; the fields from mutex down are read and
// written under mutex.
struct FakeIppServer::State {
    httplib::Server server;
    std::thread thread;
    std::uint16_t port = 0;

    std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopped = false;
    std::deque<FakeIppReply> replies;
    Handler handler;
    std::vector<FakeIppRequest> requests;
    std::int32_t printer_state = 3;
    std::size_t printer_state_queries = 0;

    // Only the first operation group is examined. A request with more than one requested value, or
    // none, falls through to the scripted path.
    static bool asks_printer_state_only(const FakeIppRequest& request) {
        if (!request.ipp || request.ipp->operation != ipp::Operation::GetPrinterAttributes) {
            return false;
        }
        for (const ipp::Group& group : request.ipp->groups) {
            if (group.tag != ipp::GroupTag::Operation) {
                continue;
            }
            const ipp::Attribute* asked = group.find("requested-attributes");
            return asked && asked->values.size() == 1 &&
                   asked->values[0].text_form() == "printer-state";
        }
        return false;
    }

    static bool is_subscription_operation(const FakeIppRequest& request) {
        if (!request.ipp) {
            return false;
        }
        const ipp::Operation operation = request.ipp->operation;
        return operation == ipp::Operation::CreatePrinterSubscriptions ||
               operation == ipp::Operation::GetNotifications ||
               operation == ipp::Operation::CancelSubscription;
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        FakeIppRequest recorded;
        recorded.method = req.method;
        // The query string is cut off, so "/printers/a?x=1" is recorded as "/printers/a".
        recorded.path = req.target.substr(0, req.target.find('?'));
        for (const auto& [name, value] : req.headers) {
            recorded.headers.emplace_back(name, value);
        }
        recorded.body = req.body;
        recorded.ipp = ipp::decode_request(req.body);
        recorded.remote_port = req.remote_port;

        // Answered before recording or taking a pushed reply, so request_count() and the reply
        // queue are untouched by these operations.
        if (is_subscription_operation(recorded)) {
            // A stand-in printer keeps no events: the pipeline goes on without them.
            res.status = 200;
            res.set_content(ipp::encode(successful_response(0x0501)).value(), "application/ipp");
            return;
        }
        if (asks_printer_state_only(recorded)) {
            ipp::Response answer = successful_response();
            std::int32_t state = 3;
            {
                std::lock_guard lock(mutex);
                // The count rises for every such query, and the state is copied under the lock so
                // set_printer_state() can run at the same time.
                state = printer_state;
                ++printer_state_queries;
            }
            ipp::Group printer{ipp::GroupTag::Printer, {}};
            printer.attributes.push_back({"printer-state", {ipp::Value::enumeration(state)}});
            answer.groups.push_back(std::move(printer));
            res.status = 200;
            res.set_content(ipp::encode(answer).value(), "application/ipp");
            return;
        }
        std::optional<FakeIppReply> reply;
        Handler current_handler;
        {
            // Recording and popping share one lock, so the n-th recorded request is the one that
            // got the n-th pushed reply.
            std::lock_guard lock(mutex);
            requests.push_back(recorded);
            if (!replies.empty()) {
                reply = std::move(replies.front());
                replies.pop_front();
            } else {
                // The handler is copied and called after the lock is released, so it may call
                // set_handler or push_reply without deadlock, and several calls may overlap.
                current_handler = handler;
            }
        }
        if (!reply) {
            reply = current_handler ? current_handler(recorded)
                                    : FakeIppReply::ipp(successful_response());
        }
        // The stopped predicate makes wait_for return as soon as stop() has set the flag and
        // notified, so a long delay cannot keep stop() from joining.
        if (reply->delay.count() > 0) {
            std::unique_lock lock(mutex);
            stopped_cv.wait_for(lock, reply->delay, [this] { return stopped; });
        }

        res.status = reply->http_status;
        for (const auto& [name, value] : reply->headers) {
            res.set_header(name, value);
        }
        std::string body = reply->body;
        // An IPP response replaces body; an encoding failure throws instead of sending the plain
        // body.
        if (reply->response) {
            auto encoded = ipp::encode(*reply->response);
            if (!encoded) {
                throw std::runtime_error("fake IPP server cannot encode its reply: " +
                                         encoded.error());
            }
            body = std::move(*encoded);
        }
        res.set_content(body, reply->content_type);
    }
};

// The lambda captures the raw State pointer; state_ keeps State alive until the destructor's
// stop() has joined the server thread.
FakeIppServer::FakeIppServer(Handler handler) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    State* state = state_.get();
    state->server.set_keep_alive_timeout(1);
    state->server.Post(".*", [state](const httplib::Request& req, httplib::Response& res) {
        state->serve(req, res);
    });
    // The result is the port that was bound; a non-positive value means binding failed.
    const int port = state->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        throw std::runtime_error("fake IPP server could not bind a loopback port");
    }
    state->port = static_cast<std::uint16_t>(port);
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    // stop() before the accept loop runs would be lost; wait for it (bounded, not a timing test).
    for (int i = 0; i < 5000 && !state->server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeIppServer::~FakeIppServer() {
    stop();
}

std::uint16_t FakeIppServer::port() const {
    return state_->port;
}

std::string FakeIppServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::string FakeIppServer::ipp_url(std::string_view path) const {
    return "ipp://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

void FakeIppServer::push_reply(FakeIppReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->replies.push_back(std::move(reply));
}

void FakeIppServer::set_handler(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void FakeIppServer::set_printer_state(std::int32_t state) {
    std::lock_guard lock(state_->mutex);
    state_->printer_state = state;
}

std::size_t FakeIppServer::printer_state_queries() const {
    std::lock_guard lock(state_->mutex);
    return state_->printer_state_queries;
}

std::vector<FakeIppRequest> FakeIppServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t FakeIppServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

void FakeIppServer::stop() {
    {
        std::lock_guard lock(state_->mutex);
        // The flag is set under the mutex before notifying, so a serve() thread about to wait sees
        // it through the predicate and cannot miss the wakeup.
        state_->stopped = true;
    }
    state_->stopped_cv.notify_all();
    // Woken delays finish first, so the listen loop can end and join returns; a second call skips
    // the join because the thread is no longer joinable.
    state_->server.stop();
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

ipp::Response successful_response(std::uint16_t status) {
    ipp::Response response;
    response.version = {1, 1};
    response.status_code = status;
    response.request_id = 1;
    response.groups.push_back(
        {ipp::GroupTag::Operation,
         {{"attributes-charset", {ipp::Value::charset("utf-8")}},
          {"attributes-natural-language", {ipp::Value::natural_language("en")}}}});
    return response;
}

ipp::Response print_job_response(std::int32_t job_id) {
    ipp::Response response = successful_response();
    response.groups.push_back(
        {ipp::GroupTag::Job,
         {{"job-id", {ipp::Value::integer(job_id)}}, {"job-state", {ipp::Value::enumeration(3)}}}});
    return response;
}

ipp::Response job_state_response(std::int32_t state, std::vector<std::string> reasons,
                                 std::optional<std::string> message) {
    ipp::Response response = successful_response();
    ipp::Group job{ipp::GroupTag::Job, {{"job-state", {ipp::Value::enumeration(state)}}}};
    if (!reasons.empty()) {
        ipp::Attribute attribute{"job-state-reasons", {}};
        for (std::string& reason : reasons) {
            attribute.values.push_back(ipp::Value::keyword(std::move(reason)));
        }
        job.attributes.push_back(std::move(attribute));
    }
    if (message) {
        job.attributes.push_back({"job-state-message", {ipp::Value::text(std::move(*message))}});
    }
    response.groups.push_back(std::move(job));
    return response;
}

// Printer groups follow the operation group in input order; an empty list yields just the
// successful response.
ipp::Response printers_response(std::vector<std::vector<ipp::Attribute>> printers) {
    ipp::Response response = successful_response();
    for (auto& attributes : printers) {
        response.groups.push_back({ipp::GroupTag::Printer, std::move(attributes)});
    }
    return response;
}

}  // namespace tavlo::testing

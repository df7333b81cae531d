#pragma once

// An in-process order service for tests (and the local demo): a loopback server on 127.0.0.1 with
// an ephemeral port that speaks GET /client/orders, GET /client/stats[?month=...] and
// POST /client/collect, records every request as it went over the wire, and answers from its own
// state unless a scripted reply was pushed for that endpoint.
//
// State answers: the orders as set (a JSON array); the statistics set for the requested month
// (the decoded query value, "" without a query; `{}` when none was set); a collect with a JSON
// object body holding a string `orderId` marks that order `status` 3 and answers 204, an unknown
// id 404, a malformed body 400 and
// another content type 415. With a required key, a request without exactly that
// "x-tavlo-key" is answered 401 with `{}`. Any other path is 404, another method 405.
//
// Thread-safe: requests are served on connection threads while the test scripts and reads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/loopback_server.hpp"
#include "json/json.hpp"

namespace tavlo::testing {

enum class OrderEndpoint { Orders, Stats, Collect };

struct OrderReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Announce this many bytes and close after `body`: a body cut short.
    std::optional<std::size_t> truncate_to_length;

    static OrderReply json(int status, std::string body);
    static OrderReply html(int status, std::string body);
    // No body and no Content-Type.
    static OrderReply empty(int status);
    // The first `sent` bytes of `body` while announcing all of it.
    static OrderReply truncated(std::string body, std::size_t sent);
};

class FakeOrderService {
  public:
    FakeOrderService();
    // On a fixed `port` (0: ephemeral); throws std::runtime_error when it is taken.
    explicit FakeOrderService(std::uint16_t port);
    ~FakeOrderService();
    FakeOrderService(const FakeOrderService&) = delete;
    FakeOrderService& operator=(const FakeOrderService&) = delete;

    std::uint16_t port() const { return server_.port(); }
    // "http://127.0.0.1:<port>", no trailing slash: the origin the client appends its paths to.
    std::string base_url() const;

    void set_orders(json::Value orders);
    json::Value orders() const;
    void set_stats(std::string month, json::Value document);
    void require_key(std::optional<std::string> key);

    // Used in order, one per request to `endpoint`, before the state answers.
    void push_reply(OrderEndpoint endpoint, OrderReply reply);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::size_t request_count() const { return server_.requests().size(); }
    // Requests whose target path (before any query) is `path`.
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    // The order ids the state accepted as collected, in order.
    std::vector<std::string> collected() const;
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        return server_.wait_for_requests(count, limit);
    }

    void stop() { server_.stop(); }

  private:
    ScriptedReply handle(const RecordedRequest& req);
    ScriptedReply answer_collect(const RecordedRequest& req);

    mutable std::mutex mutex_;
    json::Value orders_ = json::Value::array();
    std::map<std::string, json::Value> stats_;
    std::optional<std::string> required_key_;
    std::map<OrderEndpoint, std::deque<OrderReply>> scripted_;
    std::vector<std::string> collected_;
    // Last: it starts serving once the state above exists and stops before it goes.
    LoopbackServer server_;
};

// The decoded value of `name` in the query of a request target; nullopt without one.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

}  // namespace tavlo::testing

/*
 * Emulates the order endpoints over a loopback server. handle() maps each request path to an
 * endpoint and checks the method. It then answers from a per-endpoint queue of pushed replies, or
 * else from the orders and stats documents the test set. Collect edits the orders document in
 * place, so a later orders request shows the change. One mutex guards the documents, queues,
 * required key and collected list.
 */
#include "fakes/fake_order_service.hpp"

#include <utility>

namespace tavlo::testing {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// '%' with two hex digits becomes one byte and '+' becomes a space, so "a%2Bb+c%zz" becomes "a+b
// c%zz".
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit(text[i + 1]);
            const int lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

ScriptedReply to_scripted(const OrderReply& reply) {
    ScriptedReply out;
    out.status = reply.status;
    if (!reply.content_type.empty()) {
        out.headers.emplace_back("Content-Type", reply.content_type);
    }
    out.body = reply.body;
    // The Content-Length is the untruncated size while the body is shorter, and the connection is
    // closed after it.
    if (reply.truncate_to_length) {
        out.content_length = *reply.truncate_to_length;
        out.close = true;
    }
    return out;
}

ScriptedReply json_reply(int status, const json::Value& value) {
    return to_scripted(OrderReply::json(status, json::to_text(value)));
}

}  // namespace

OrderReply OrderReply::json(int status, std::string body) {
    OrderReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

OrderReply OrderReply::html(int status, std::string body) {
    OrderReply reply = json(status, std::move(body));
    reply.content_type = "text/html";
    return reply;
}

OrderReply OrderReply::empty(int status) {
    OrderReply reply = json(status, "");
    // With no content type, to_scripted adds no Content-Type header.
    reply.content_type.clear();
    return reply;
}

OrderReply OrderReply::truncated(std::string body, std::size_t sent) {
    OrderReply reply;
    // The full size is kept before cutting: a 10-byte body with sent 4 keeps 4 bytes but announces
    // 10; a sent beyond the size keeps the whole body.
    reply.truncate_to_length = body.size();
    body.resize(sent < body.size() ? sent : body.size());
    reply.body = std::move(body);
    return reply;
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        // Names are compared after decoding and the first match wins, so "?x&month=a%20b" gives "a
        // b" for month and "" for x.
        if (percent_decode(pair.substr(0, eq)) == name) {
            return eq == std::string_view::npos ? std::string()
                                                : percent_decode(pair.substr(eq + 1));
        }
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return std::nullopt;
}

FakeOrderService::FakeOrderService() : FakeOrderService(0) {}

FakeOrderService::FakeOrderService(std::uint16_t port)
    : server_([this](const RecordedRequest& req) { return handle(req); }, port) {}

FakeOrderService::~FakeOrderService() {
    // Stopped before the maps and mutex that handle() uses are destroyed, since the server's
    // callback captures this.
    server_.stop();
}

std::string FakeOrderService::base_url() const {
    return server_.url("");
}

void FakeOrderService::set_orders(json::Value orders) {
    std::lock_guard lock(mutex_);
    orders_ = std::move(orders);
}

json::Value FakeOrderService::orders() const {
    std::lock_guard lock(mutex_);
    return orders_;
}

void FakeOrderService::set_stats(std::string month, json::Value document) {
    std::lock_guard lock(mutex_);
    stats_[std::move(month)] = std::move(document);
}

void FakeOrderService::require_key(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    required_key_ = std::move(key);
}

void FakeOrderService::push_reply(OrderEndpoint endpoint, OrderReply reply) {
    std::lock_guard lock(mutex_);
    scripted_[endpoint].push_back(std::move(reply));
}

std::vector<RecordedRequest> FakeOrderService::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    // Only the path is compared, so "/client/stats?month=x" matches "/client/stats".
    for (auto& req : server_.requests()) {
        if (path_of(req.target) == path) {
            out.push_back(std::move(req));
        }
    }
    return out;
}

std::vector<std::string> FakeOrderService::collected() const {
    std::lock_guard lock(mutex_);
    return collected_;
}

ScriptedReply FakeOrderService::handle(const RecordedRequest& req) {
    const std::string_view path = path_of(req.target);
    std::optional<OrderEndpoint> endpoint;
    std::string_view method;
    if (path == "/client/orders") {
        endpoint = OrderEndpoint::Orders;
        method = "GET";
    } else if (path == "/client/stats") {
        endpoint = OrderEndpoint::Stats;
        method = "GET";
    } else if (path == "/client/collect") {
        endpoint = OrderEndpoint::Collect;
        method = "POST";
    }
    // Unknown paths and wrong methods are refused before any pushed reply is taken, so they never
    // use up the queue.
    if (!endpoint) {
        return json_reply(404, {{"error", "not found"}});
    }
    if (req.method != method) {
        return json_reply(405, {{"error", "method not allowed"}});
    }

    std::lock_guard lock(mutex_);
    // Pushed replies come before the key check, so they are returned even to requests without the
    // required key.
    if (auto& queue = scripted_[*endpoint]; !queue.empty()) {
        OrderReply reply = std::move(queue.front());
        queue.pop_front();
        return to_scripted(reply);
    }
    if (required_key_ &&
        (req.header_count("x-tavlo-key") != 1 || req.header("x-tavlo-key") != *required_key_)) {
        return json_reply(401, json::Value::object());
    }
    switch (*endpoint) {
        case OrderEndpoint::Orders:
            return json_reply(200, orders_);
        case OrderEndpoint::Stats: {
            // A missing month parameter looks up ""; an unknown month answers 200 with an empty
            // object.
            const std::string month = query_value(req.target, "month").value_or("");
            auto it = stats_.find(month);
            return json_reply(200, it == stats_.end() ? json::Value::object() : it->second);
        }
        case OrderEndpoint::Collect:
            return answer_collect(req);
    }
    return json_reply(500, json::Value::object());
}

// Called with the lock held.
ScriptedReply FakeOrderService::answer_collect(const RecordedRequest& req) {
    const std::string type = req.header("content-type").value_or("");
    // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" passes.
    if (type.rfind("application/json", 0) != 0) {
        return json_reply(415, {{"error", "expected application/json"}});
    }
    auto body = json::parse(req.body);
    if (!body || !body->is_object() || !body->contains("orderId") ||
        !(*body)["orderId"].is_string()) {
        return json_reply(400, {{"error", "orderId required"}});
    }
    const std::string id = (*body)["orderId"].get<std::string>();
    // Only the first order with that id is marked. Collecting it again sets status 3 again and
    // lists the id twice.
    if (orders_.is_array()) {
        for (auto& order : orders_) {
            if (order.is_object() && order.contains("id") && order["id"] == id) {
                order["status"] = 3;
                collected_.push_back(id);
                return to_scripted(OrderReply::empty(204));
            }
        }
    }
    return json_reply(404, {{"error", "order not found"}});
}

}  // namespace tavlo::testing

#include "orders/order_service.hpp"

#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/http_client.hpp"
#include "http/url_text.hpp"

namespace tavlo {

namespace {

HttpRequest service_request(const OrderClient& client, std::string method,
                            const std::string& path) {
    HttpRequest req;
    req.method = std::move(method);
    req.url = client.origin + path;
    // An answer that never comes must not keep a page task waiting for good.
    req.total_timeout = client.total;
    if (client.key) {
        req.headers.push_back(HttpHeader{"x-tavlo-key", *client.key});
    }
    return req;
}

// GET `path` and read the answer's body with `read` (text -> json::Result<T>); the error texts
// name `what`: "Failed to fetch {what}: ..." and "Failed to parse {what}: ...".
template <typename T, typename Read>
asio::awaitable<std::expected<T, std::string>> fetch_and_read(const OrderClient& client,
                                                              std::string path,
                                                              std::string_view what, Read read) {
    HttpRequest req = service_request(client, "GET", path);
    auto response = timed_out_as_no_answer(co_await client.http->request(std::move(req)));
    if (!response) {
        co_return std::unexpected(
            fmt::format("Failed to fetch {}: {}", what, response.error().message));
    }
    // An error answer is no document, even with a JSON body: a 500 with [] must not empty the
    // shop's list, nor one with {} read as a month without any printing.
    if (!is_success_status(response->status)) {
        co_return std::unexpected(fmt::format("Failed to fetch {}: HTTP status {}", what,
                                              http_status_text(response->status)));
    }
    if (response->body_error) {
        co_return std::unexpected(
            fmt::format("Failed to parse {}: {}", what, *response->body_error));
    }
    json::Result<T> document = read(response->body);
    if (!document) {
        co_return std::unexpected(fmt::format("Failed to parse {}: {}", what, document.error()));
    }
    co_return std::move(*document);
}

}  // namespace

std::vector<ApiOrder> filter_fetched_orders(std::vector<ApiOrder> orders) {
    std::erase_if(orders, [](const ApiOrder& order) {
        const bool status_kept = order.status == 1 || order.status == 3;
        const bool paid = order.paid == true;
        return !status_kept && !paid;
    });
    return orders;
}

asio::awaitable<std::expected<std::vector<ApiOrder>, std::string>> fetch_orders(
    OrderClient client) {
    auto orders = co_await fetch_and_read<std::vector<ApiOrder>>(
        client, "/client/orders", "orders",
        [](std::string_view body) { return read_api_order_list(body); });
    if (!orders) {
        co_return std::unexpected(std::move(orders.error()));
    }
    co_return filter_fetched_orders(std::move(*orders));
}

asio::awaitable<std::expected<StatsDocument, std::string>> fetch_stats(
    std::optional<std::string> month, OrderClient client) {
    std::string path = "/client/stats";
    if (month && !month->empty() && *month != "all") {
        // One query value: a key can never add parameters or change the path.
        path += "?month=" + percent_encode(*month);
    }
    co_return co_await fetch_and_read<StatsDocument>(
        client, std::move(path), "stats", [](std::string_view body) { return json::parse(body); });
}

asio::awaitable<std::expected<void, std::string>> collect_order(std::string order_id,
                                                                OrderClient client) {
    HttpRequest req = service_request(client, "POST", "/client/collect");
    nlohmann::json body = nlohmann::json::object();
    body["orderId"] = std::move(order_id);
    set_json_body(req, body);
    auto response = co_await client.http->request(std::move(req));
    if (!response) {
        co_return std::unexpected(
            fmt::format("Failed to mark collected: {}", response.error().message));
    }
    if (!is_success_status(response->status)) {
        co_return std::unexpected(
            fmt::format("Failed with status: {}", http_status_text(response->status)));
    }
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<std::vector<ApiOrder>, std::string>> mark_order_collected(
    std::string order_id, OrderClient client) {
    auto collected = co_await collect_order(std::move(order_id), client);
    if (!collected) {
        co_return std::unexpected(std::move(collected.error()));
    }
    co_return co_await fetch_orders(std::move(client));
}

}  // namespace tavlo

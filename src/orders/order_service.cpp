#include "orders/order_service.hpp"

#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/http_client.hpp"

namespace tavlo {

namespace {

struct Reason {
    long status;
    std::string_view phrase;
};

// The standard phrases of the registered codes.
constexpr Reason reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view reason_phrase(long status) {
    for (const Reason& r : reasons) {
        if (r.status == status) {
            return r.phrase;
        }
    }
    return "<unknown status code>";
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// The period goes into the query as one value: anything but the unreserved characters is escaped,
// so a key can never add parameters or change the path.
std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                                b == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

HttpRequest service_request(const AppState& state, std::string method, std::string url) {
    HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    if (state.config->tavlo_key) {
        req.headers.push_back(HttpHeader{"x-tavlo-key", *state.config->tavlo_key});
    }
    return req;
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

std::string http_status_text(long status) {
    return fmt::format("{} {}", status, reason_phrase(status));
}

asio::awaitable<std::expected<std::vector<ApiOrder>, std::string>> fetch_orders(
    std::shared_ptr<const AppState> state, std::string base_url) {
    HttpRequest req = service_request(*state, "GET", base_url + "/client/orders");
    auto response = co_await state->http_client->request(std::move(req));
    if (!response) {
        co_return std::unexpected(
            fmt::format("Failed to fetch orders: {}", response.error().message));
    }
    // An error answer is no order list, even with a JSON body: a 500 with [] must not empty the
    // shop's list.
    if (!is_success(response->status)) {
        co_return std::unexpected(fmt::format("Failed to fetch orders: HTTP status {}",
                                              http_status_text(response->status)));
    }
    if (response->body_error) {
        co_return std::unexpected(fmt::format("Failed to parse orders: {}", *response->body_error));
    }
    auto orders = read_api_order_list(response->body);
    if (!orders) {
        co_return std::unexpected(fmt::format("Failed to parse orders: {}", orders.error()));
    }
    co_return filter_fetched_orders(std::move(*orders));
}

asio::awaitable<std::expected<StatsDocument, std::string>> fetch_stats(
    std::optional<std::string> month, std::shared_ptr<const AppState> state, std::string base_url) {
    std::string url = base_url + "/client/stats";
    if (month && !month->empty() && *month != "all") {
        url += "?month=" + percent_encode(*month);
    }
    HttpRequest req = service_request(*state, "GET", std::move(url));
    auto response = co_await state->http_client->request(std::move(req));
    if (!response) {
        co_return std::unexpected(
            fmt::format("Failed to fetch stats: {}", response.error().message));
    }
    // A refused request answered with {} would otherwise read as a month without any printing.
    if (!is_success(response->status)) {
        co_return std::unexpected(fmt::format("Failed to fetch stats: HTTP status {}",
                                              http_status_text(response->status)));
    }
    if (response->body_error) {
        co_return std::unexpected(fmt::format("Failed to parse stats: {}", *response->body_error));
    }
    auto document = json::parse(response->body);
    if (!document) {
        co_return std::unexpected(fmt::format("Failed to parse stats: {}", document.error()));
    }
    co_return std::move(*document);
}

asio::awaitable<std::expected<void, std::string>> collect_order(
    std::string order_id, std::shared_ptr<const AppState> state, std::string base_url) {
    HttpRequest req = service_request(*state, "POST", base_url + "/client/collect");
    nlohmann::json body = nlohmann::json::object();
    body["orderId"] = std::move(order_id);
    set_json_body(req, body);
    auto response = co_await state->http_client->request(std::move(req));
    if (!response) {
        co_return std::unexpected(
            fmt::format("Failed to mark collected: {}", response.error().message));
    }
    if (!is_success(response->status)) {
        co_return std::unexpected(
            fmt::format("Failed with status: {}", http_status_text(response->status)));
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace tavlo

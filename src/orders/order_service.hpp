#pragma once

// The client side of the order service: the shop's orders, its print statistics and marking an
// order collected. Every request goes through the HTTP client of the OrderClient to its origin
// (the program's order service, or a test's fake) and carries "x-tavlo-key" with its key whenever
// that is present, also when it is empty. Nothing here logs; the page discards the error texts.
// Each request ends after the OrderClient's `total`; a fetch whose body that limit cut off counts
// as no answer.
//
// The operations resume on the executor of the coroutine that awaits them.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/services.hpp"
#include "http/http_status.hpp"
#include "json/json.hpp"
#include "orders/order_records.hpp"

namespace tavlo {

namespace asio = boost::asio;

// The statistics answer exactly as parsed; any JSON value. The page looks up per category key
// ("b/w single sided", ...) an object with a numeric "pages".
using StatsDocument = json::Value;

// The orders the completed list shows: `status` 1 or 3, or `paid` true; in the answer's order.
std::vector<ApiOrder> filter_fetched_orders(std::vector<ApiOrder> orders);

// GET {origin}/client/orders, read as a list of ApiOrder and filtered. Errors:
// "Failed to fetch orders: {}" (no answer, or a status outside 200-299),
// "Failed to parse orders: {}" (body cut short or not a list of orders).
asio::awaitable<std::expected<std::vector<ApiOrder>, std::string>> fetch_orders(OrderClient client);

// GET {origin}/client/stats, or /client/stats?month={month percent-encoded} unless the month is
// absent, empty or exactly "all". Errors: "Failed to fetch stats: {}", "Failed to parse stats: {}".
asio::awaitable<std::expected<StatsDocument, std::string>> fetch_stats(
    std::optional<std::string> month, OrderClient client);

// POST {origin}/client/collect with {"orderId":"{order_id}"}; a status from 200 to 299 is
// success and the body is not read. Errors: "Failed to mark collected: {}" (no answer),
// "Failed with status: {}" (http_status_text).
asio::awaitable<std::expected<void, std::string>> collect_order(std::string order_id,
                                                                OrderClient client);

// Mark Collected: collect_order, then on success fetch_orders; the list for the page, or the
// first failure's text.
asio::awaitable<std::expected<std::vector<ApiOrder>, std::string>> mark_order_collected(
    std::string order_id, OrderClient client);

}  // namespace tavlo

#pragma once
// The completed orders page: the orders of `completed_orders` narrowed by the order-id search,
// Refresh, and Mark Collected per order. The page keeps no state of its own: the search text and
// the list are page signals and the filter is applied anew on every render.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/services.hpp"
#include "orders/order_records.hpp"
#include "ui/page_state.hpp"
#include "view/element.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;

view::Element completed_page(const PageContext& page);

// Refresh: fetch_orders, and a returned list replaces `completed_orders`; a failure changes
// nothing. Runs on the UI thread (it writes the signal).
asio::awaitable<void> refresh_orders_task(OrderClient client,
                                          Signal<std::vector<ApiOrder>> completed_orders);

}  // namespace tavlo::ui

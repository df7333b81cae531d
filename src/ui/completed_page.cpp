/*
 * Renders the completed-orders page and runs its two actions. On each render the search text is
 * lower-cased and the stored orders are filtered by id; either the matching rows or an empty-state
 * message are drawn. Refresh and Mark Collected each spawn a task that awaits the order service
 * and, on success, replaces the whole completed_orders list with the one returned; a failure
 * leaves the list as it was. A row shows "Collected" without a button when its status is 3,
 * otherwise a Mark Collected button.
 */
#include "ui/completed_page.hpp"

#include <utility>

#include "base/logging.hpp"
#include "core/app_state.hpp"
#include "core/log_targets.hpp"
#include "orders/order_service.hpp"
#include "ui/page_parts.hpp"
#include "ui/unicode_case.hpp"

namespace tavlo::ui {

using view::el;
using view::Element;

namespace {

// The orders whose id, lower-cased by the full Unicode mapping, contains `lowered_query` (already
// lower-cased the same way) as a contiguous substring; an empty query passes every order. Order
// kept, nothing trimmed.
std::vector<ApiOrder> filter_orders_by_search(std::vector<ApiOrder> orders,
                                              std::string_view lowered_query);

// Taking the list by value lets erase_if work on a copy, leaving the signal's own list untouched;
// erase_if keeps the survivors in their order.
std::vector<ApiOrder> filter_orders_by_search(std::vector<ApiOrder> orders,
                                              std::string_view lowered_query) {
    // With an empty query no id is lower-cased at all.
    if (lowered_query.empty()) {
        return orders;
    }
    std::erase_if(orders, [&](const ApiOrder& order) {
        // Each id is lower-cased again on every render. For example, the query "ab12" keeps the id
        // "XAB123", because that id becomes "xab123".
        return to_lower_unicode(order.id).find(lowered_query) == std::string::npos;
    });
    return orders;
}

}  // namespace

asio::awaitable<void> refresh_orders_task(OrderClient client,
                                          Signal<std::vector<ApiOrder>> completed_orders) {
    auto orders = co_await fetch_orders(std::move(client));
    // Only a fetched list is written; an error result is dropped without a log or a change.
    if (orders) {
        completed_orders.set(std::move(*orders));
    }
}

namespace {

// Collected means `status` present and 3.
bool is_order_collected(const ApiOrder& order) {
    // An absent status or any value other than 3, e.g. 2, counts as not collected and shows "Ready
    // for pickup".
    return order.status && *order.status == 3;
}

asio::awaitable<void> mark_collected_task(std::string order_id, OrderClient client,
                                          Signal<std::vector<ApiOrder>> completed_orders) {
    // On success the row re-renders as collected from the returned list; on failure the button
    // stays.
    if (auto orders = co_await mark_order_collected(std::move(order_id), std::move(client))) {
        completed_orders.set(std::move(*orders));
    }
}

// One row, keyed by the order's id; its Mark Collected button holds a copy of the id.
Element render_completed_order_row(const PageContext& page, const ApiOrder& order) {
    const bool collected = is_order_collected(order);
    Element actions = el("div").cls("job-actions");
    if (collected) {
        actions.add(el("span")
                        .style("color: #10b981; font-size: 0.85rem; font-weight: 600;")
                        .text("\u2713 Collected"));
    } else {
        // The handler captures copies of the id, the AppState pointer, the spawner and the signal,
        // so it does not refer to the order or the page it was built from.
        auto on_mark_collected_click = [id = order.id, app = page.app, tasks = page.tasks,
                                        completed_orders = page.state.completed_orders] {
            log::info(log::app, "Mark Collected clicked for {}", id);
            // Nothing marks the row as busy, so each click spawns another task, and each
            // successful one rewrites the whole list.
            tasks.spawn("mark_order_collected",
                        mark_collected_task(id, order_client(*app), completed_orders));
        };
        actions.add(el("button")
                        .cls("btn btn-primary btn-sm")
                        .on_click(std::move(on_mark_collected_click))
                        .text("Mark Collected"));
    }
    // Keying by the order id lets a row keep its identity when filtering or a refresh moves it.
    return el("div")
        .cls("completed-order-row")
        .with_key(order.id)
        .add(el("div")
                 .cls("job-info")
                 .add(el("div").cls("job-id").text("Order #" + order.id))
                 .add(el("div").cls("job-meta").text(collected ? "Collected" : "Ready for pickup")))
        .add(std::move(actions));
}

}  // namespace

Element completed_page(const PageContext& page) {
    const auto& state = page.state;
    // The query is lower-cased with the same mapping as the ids, so the match ignores case under
    // full Unicode rules.
    const std::string query = to_lower_unicode(state.order_search.get());
    const auto shown = filter_orders_by_search(state.completed_orders.get(), query);

    auto on_order_search_input = [order_search = state.order_search](std::string value) {
        order_search.set(std::move(value));
    };
    auto on_refresh_orders_click = [app = page.app, tasks = page.tasks,
                                    completed_orders = state.completed_orders] {
        log::info(log::app, "Refresh Completed Orders clicked");
        tasks.spawn("refresh_orders_task",
                    refresh_orders_task(order_client(*app), completed_orders));
    };

    Element list = el("div").cls("jobs-list");
    if (!shown.empty()) {
        for (const auto& order : shown) {
            list.add(render_completed_order_row(page, order));
        }
    } else {
        // The message tells apart an empty stored list from a search that filtered every order
        // away.
        const bool no_orders = state.completed_orders.get().empty();
        list.add(el("div")
                     .cls("empty-state")
                     .add(el("p").text(no_orders ? "No completed orders found."
                                                 : "No orders match your search.")));
    }

    return el("div")
        .cls("page-view active")
        .add(el("section")
                 .cls("section-jobs")
                 .add(el("div")
                          .cls("completed-orders-section")
                          .add(section_header(
                                   "Completed Orders",
                                   el("div")
                                       .style("display: flex; gap: 0.5rem; align-items: "
                                              "center;")
                                       .add(el("input")
                                                .attr("type", "text")
                                                .attr("placeholder", "Search Order ID...")
                                                .style("padding: 0.35rem 0.75rem; border: 1px "
                                                       "solid var(--border); border-radius: "
                                                       "0.375rem; font-size: 0.875rem; "
                                                       "outline: none; width: 200px;")
                                                .with_value(state.order_search.get())
                                                .on_input(std::move(on_order_search_input)))
                                       .add(el("button")
                                                .cls("btn btn-primary btn-sm")
                                                .attr("title", "Refresh Completed Orders")
                                                .on_click(std::move(on_refresh_orders_click))
                                                .text("Refresh")))
                                   .style("margin-bottom: 1rem;"))
                          .add(el("div").cls("jobs-list-container").add(std::move(list)))));
}

}  // namespace tavlo::ui

/*
 * Checks that make_app_state starts from a blank state. It keeps the given config and origins,
 * marks the client as not running and binds the worker to the given executor. It leaves the
 * printer registry, the job records and the stop sender empty.
 */
#include "core/app_state.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tavlo {
namespace {

TEST(AppState, StartsStoppedWithoutRegistryJobsOrStopSender) {
    asio::io_context io;
    auto config = std::make_shared<const Config>();
    const Origins origins{.cups = "http://localhost:6310",
                          .queue_api = "https://queue.example",
                          .order_service = "https://orders.example"};
    auto state = make_app_state(config, origins, nullptr, io.get_executor());

    EXPECT_EQ(state->config, config);
    EXPECT_EQ(state->origins, origins);
    EXPECT_FALSE(state->client_running->load());
    EXPECT_TRUE(state->worker == io.get_executor());

    // The guarded members can only be read through co_awaited locks, so the checks run as a
    // coroutine on io. io.run() drives it to the end, and done.get() rethrows any failure raised
    // inside it.
    auto done = asio::co_spawn(
        io,
        [state]() -> asio::awaitable<void> {
            {
                auto registry = co_await state->printer_manager->lock();
                EXPECT_FALSE(registry->has_value());
            }
            {
                auto jobs = co_await state->job_store.records->lock();
                EXPECT_TRUE(jobs->empty());
            }
            auto sender = co_await state->stop_sender.lock();
            EXPECT_FALSE(sender->has_value());
        },
        asio::use_future);
    io.run();
    done.get();
}

}  // namespace
}  // namespace tavlo

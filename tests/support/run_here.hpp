#pragma once

// Runs a coroutine to its end on the test's own thread.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace tavlo::test {

// Runs `task` on an io_context of the calling thread until it ends and returns what it gave;
// what escaped the task is thrown again here. Work the task hands to other executors (the HTTP
// client's pool, say) is awaited like any other suspension.
template <class T>
T run_here(boost::asio::awaitable<T> task) {
    boost::asio::io_context ctx;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) { failure = e; });
        ctx.run();
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        std::optional<T> result;
        boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T value) {
            failure = e;
            if (!e) {
                result.emplace(std::move(value));
            }
        });
        ctx.run();
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*result);
    }
}

}  // namespace tavlo::test

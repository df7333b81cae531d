/*
 * Tests the async runtime: ui_executor, whose work the MainLoop runs on the main thread,
 * WorkerRuntime's thread pool, spawn_detached and sleep_for. The checks cover waking an idle loop
 * from other threads, never running work inline, and keeping one thread's posts in order. Others
 * cover resuming a main-thread coroutine on the main thread after every wait on the pool, logging
 * a task's escaping exception, and running pool work on the requested number of threads.
 */
#include "async/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "async/stop_channel.hpp"
#include "base/logging.hpp"
#include "support/main_loop.hpp"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::MainLoop;

// A named way of posting work from a thread other than the main one.
struct Submitter {
    const char* name;
    void (*submit)(WorkerRuntime& pool, std::function<void()> work);
};

const Submitter submitters[] = {
    {"pool thread",
     [](WorkerRuntime& pool, std::function<void()> work) {
         asio::post(pool.executor(), std::move(work));
     }},
    {"plain thread",
     [](WorkerRuntime&, std::function<void()> work) { std::thread(std::move(work)).join(); }},
};

// Both senders must wake an idle loop and land on the main thread; the printed figure is the time
// from the post to the start of the work.
TEST(UiExecutor, WorkPostedFromAnotherThreadRunsOnTheIdleMainLoop) {
    const auto main_thread = std::this_thread::get_id();
    WorkerRuntime pool(2);
    for (const auto& submitter : submitters) {
        SCOPED_TRACE(submitter.name);
        MainLoop loop;
        std::atomic<bool> ran = false;
        std::thread::id ran_on;
        std::chrono::steady_clock::time_point posted, started;
        submitter.submit(pool, [&] {
            posted = std::chrono::steady_clock::now();
            asio::post(ui_executor(), [&] {
                started = std::chrono::steady_clock::now();
                ran_on = std::this_thread::get_id();
                ran = true;
                loop.quit();
            });
        });
        // Nothing else is attached to the context: only the post can wake it.
        ASSERT_TRUE(loop.run());
        EXPECT_TRUE(ran);
        EXPECT_EQ(ran_on, main_thread);
        std::cout << submitter.name << " -> main thread: "
                  << std::chrono::duration_cast<std::chrono::microseconds>(started - posted).count()
                  << " us\n";
    }
}

// Both execute and dispatch queue the work even when called from inside the loop, where
// running_in_this_thread is true and dispatch could otherwise run it inline; so each after line
// must come before its own work.
TEST(UiExecutor, NeverRunsWorkInline) {
    MainLoop loop;
    std::vector<std::string> events;
    auto ui = ui_executor();
    auto submit_all = [&](const std::string& from) {
        ui.execute([&events, from] { events.push_back("execute from " + from); });
        events.push_back("after execute from " + from);
        asio::dispatch(ui, [&events, from] { events.push_back("dispatch from " + from); });
        events.push_back("after dispatch from " + from);
    };
    submit_all("outside the loop");
    asio::post(ui, [&] {
        EXPECT_TRUE(ui.running_in_this_thread());
        submit_all("inside the loop");
        // Posted after the inside submissions, so the loop quits only once they have run.
        asio::post(ui, [&] { loop.quit(); });
    });
    ASSERT_TRUE(loop.run());
    // Once run returns, this thread is no longer running the executor.
    EXPECT_FALSE(ui.running_in_this_thread());
    const std::vector<std::string> expected = {
        "after execute from outside the loop", "after dispatch from outside the loop",
        "execute from outside the loop",       "dispatch from outside the loop",
        "after execute from inside the loop",  "after dispatch from inside the loop",
        "execute from inside the loop",        "dispatch from inside the loop",
    };
    EXPECT_EQ(events, expected);
}

// Five hundred posts from one producer must run in the order sent; the last quits the loop, which
// may start before the producer is done.
TEST(UiExecutor, WorkFromOneThreadRunsInTheOrderPosted) {
    MainLoop loop;
    constexpr int count = 500;
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            asio::post(ui_executor(), [&seen, &loop, i] {
                seen.push_back(i);
                if (i == count - 1) {
                    loop.quit();
                }
            });
        }
    });
    ASSERT_TRUE(loop.run());
    producer.join();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(seen[i], i);
    }
}

// The coroutine starts on the UI executor and then waits in turn on a pool timer, a post through
// the pool, a task spawned on the pool, a channel owned by the pool and a UI timer. After each
// wait it must be back on the main thread.
TEST(UiExecutor, CoroutineResumesOnTheMainThreadAfterEveryPoolWait) {
    const auto main_thread = std::this_thread::get_id();
    WorkerRuntime pool(2);
    MainLoop loop;
    std::vector<std::string> off_main;
    auto check = [&](const char* step) {
        if (std::this_thread::get_id() != main_thread) {
            off_main.push_back(step);
        }
    };
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;
    // Capacity zero, so the pool's send completes only when the main coroutine receives.
    Channel channel(pool.executor(), 0);
    std::thread::id worker_thread;

    auto body = [&]() -> asio::awaitable<void> {
        check("start");
        asio::steady_timer timer(pool.executor(), 5ms);
        co_await timer.async_wait(asio::use_awaitable);
        check("pool timer");

        co_await asio::post(pool.executor(), asio::use_awaitable);
        check("post through the pool");

        auto on_pool = [&]() -> asio::awaitable<int> {
            // Recorded to prove the pool task really ran off the main thread.
            worker_thread = std::this_thread::get_id();
            asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
            co_await t.async_wait(asio::use_awaitable);
            co_return 42;
        };
        EXPECT_EQ(co_await asio::co_spawn(pool.executor(), on_pool(), asio::use_awaitable), 42);
        check("pool task");

        auto send = [&]() -> asio::awaitable<void> {
            co_await channel.async_send(boost::system::error_code{}, 7, asio::use_awaitable);
        };
        asio::co_spawn(pool.executor(), send(), asio::detached);
        EXPECT_EQ(co_await channel.async_receive(asio::use_awaitable), 7);
        check("pool channel");

        // A timer of the main-thread executor itself.
        co_await sleep_for(2ms);
        check("ui timer");
    };
    std::exception_ptr failure;
    asio::co_spawn(ui_executor(), body(), [&](std::exception_ptr e) {
        failure = e;
        loop.quit();
    });
    ASSERT_TRUE(loop.run());
    ASSERT_FALSE(failure);
    EXPECT_NE(worker_thread, main_thread);
    // The streamed message is built only when the check fails, so front() is never read on an
    // empty vector.
    EXPECT_TRUE(off_main.empty()) << "resumed off the main thread after: " << off_main.front();
}

// The failing task yields once so it throws after suspending, not while being spawned. The handler
// must run once, on the main thread for a UI task and off it for a pool task. Exactly one Error
// record must land on the shared target, naming both the task and the exception text.
TEST(SpawnDetached, LogsAnEscapingExceptionAndCallsItsHandler) {
    log::set_shared_target("kelvaro");  // as the program names it at start-up
    const auto main_thread = std::this_thread::get_id();
    WorkerRuntime pool(2);
    struct Case {
        const char* name;
        bool on_ui;
    };
    for (const Case& c : {Case{"pool", false}, Case{"main thread", true}}) {
        SCOPED_TRACE(c.name);
        log::LogCapture capture;
        MainLoop loop;
        std::atomic<int> handler_calls = 0;
        std::thread::id handler_thread;
        auto failing = []() -> asio::awaitable<void> {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            throw std::runtime_error("printer went away");
        };
        auto on_exception = [&] {
            handler_thread = std::this_thread::get_id();
            ++handler_calls;
            loop.quit();
        };
        if (c.on_ui) {
            spawn_detached(ui_executor(), failing(), "print task 7", on_exception);
        } else {
            spawn_detached(pool.executor(), failing(), "print task 7", on_exception);
        }
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(handler_calls, 1);
        if (c.on_ui) {
            EXPECT_EQ(handler_thread, main_thread);
        } else {
            EXPECT_NE(handler_thread, main_thread);
        }
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Error);
        EXPECT_EQ(records[0].target, "kelvaro");
        EXPECT_NE(records[0].message.find("print task 7"), std::string::npos) << records[0];
        EXPECT_NE(records[0].message.find("printer went away"), std::string::npos) << records[0];
    }
}

// The capture takes Debug level, so even low-level records would show; a task that ends normally
// must log nothing and skip the handler.
TEST(SpawnDetached, TaskThatEndsNormallyLogsNothing) {
    log::LogCapture capture(log::Level::Debug);
    MainLoop loop;
    bool handler_called = false;
    auto fine = [&]() -> asio::awaitable<void> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        asio::post(ui_executor(), [&] { loop.quit(); });
    };
    spawn_detached(ui_executor(), fine(), "refresher", [&] { handler_called = true; });
    ASSERT_TRUE(loop.run());
    // The completion handler runs after the body: let it.
    asio::post(ui_executor(), [&] { loop.quit(); });
    ASSERT_TRUE(loop.run());
    EXPECT_FALSE(handler_called);
    EXPECT_TRUE(capture.records().empty());
}

// Three tasks each wait up to 30 seconds until all three have arrived, which happens only if three
// distinct threads run them at once. The pool is joined before the counts are read, and none of
// the threads may be the main one.
TEST(WorkerRuntime, RunsWorkOnAsManyThreadsAsAsked) {
    const auto main_thread = std::this_thread::get_id();
    constexpr int threads = 3;
    WorkerRuntime pool(threads);
    std::mutex mutex;
    std::condition_variable all_arrived;
    std::vector<std::thread::id> seen;
    std::atomic<int> met_all = 0;
    for (int i = 0; i < threads; ++i) {
        asio::post(pool.executor(), [&] {
            std::unique_lock lock(mutex);
            seen.push_back(std::this_thread::get_id());
            all_arrived.notify_all();
            // Every task waits for the others: only tasks on separate threads all get past.
            if (all_arrived.wait_for(lock, 30s, [&] { return seen.size() == threads; })) {
                ++met_all;
            }
        });
    }
    pool.join();
    EXPECT_EQ(met_all, threads);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(threads));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), main_thread), 0);
}

}  // namespace
}  // namespace tavlo

/*
 * Tests AsyncMutex, a lock that guards a value and hands out guards in two ways: at once through
 * try_lock, which gives an empty optional while the lock is held, or by awaiting lock().
 * Coroutines run on the ui_executor, driven by a MainLoop on the test's main thread, and on
 * WorkerRuntime pool threads. The tests check mutual exclusion and that waiters resume on their
 * own executor. They also check that a release hands the lock straight to a queued waiter, and
 * that neither a cancellation nor a racing stop leaves the lock held.
 */
#include "async/async_mutex.hpp"

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "async/runtime.hpp"
#include "async/stop_channel.hpp"
#include "support/main_loop.hpp"

namespace tavlo {
namespace {

using test::MainLoop;

// Reposts the coroutine to its own executor so other ready work runs before it continues.
asio::awaitable<void> yield() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// State shared by all contending tasks. inside counts current holders, so any nonzero value on
// entry is an overlap; running counts unfinished tasks so the last to end can quit the loop.
struct Contention {
    std::shared_ptr<AsyncMutex<int>> mutex = std::make_shared<AsyncMutex<int>>(0);
    std::thread::id main_thread = std::this_thread::get_id();
    std::atomic<int> inside = 0;
    std::atomic<int> overlaps = 0;
    std::atomic<int> wrong_thread = 0;
    std::atomic<int> failures = 0;
    std::atomic<int> running = 0;
    MainLoop loop;
};

// Increments the counter `rounds` times without atomics, yielding inside the critical section so
// that other holders would interleave if the lock let them.
asio::awaitable<void> increment(Contention& c, int rounds, bool on_main) {
    for (int i = 0; i < rounds; ++i) {
        std::optional<AsyncMutex<int>::Guard> guard;
        // Every third round tries the non-blocking path first, so both ways of taking the lock
        // contend; it falls back to awaiting lock() when the lock is held.
        if (i % 3 == 0) {
            guard = c.mutex->try_lock();
        }
        if (!guard) {
            guard.emplace(co_await c.mutex->lock());
        }
        // A task spawned on the UI executor must run on the main thread and a pool task must not,
        // including after resuming from lock().
        if ((std::this_thread::get_id() == c.main_thread) != on_main) {
            ++c.wrong_thread;
        }
        if (c.inside.fetch_add(1) != 0) {
            ++c.overlaps;
        }
        // Read, yield, write: a non-atomic increment that loses updates if another holder runs
        // during the yield.
        const int seen = **guard;
        co_await yield();
        **guard = seen + 1;
        c.inside.fetch_sub(1);
        // Released before the yield so a waiter can take the lock while this task is suspended.
        guard.reset();
        co_await yield();
    }
}

// Sixteen tasks, every fourth on the main thread, so four there and twelve on four pool threads;
// 150 rounds each must total 2400.
TEST(AsyncMutex, ExcludesPoolAndMainThreadHoldersAlike) {
    WorkerRuntime pool(4);
    Contention c;
    constexpr int pool_tasks = 12, main_tasks = 4, rounds = 150;
    c.running = pool_tasks + main_tasks;
    // Called once per task, whether it failed or not; the last finisher stops the loop.
    auto done = [&c](std::exception_ptr e) {
        if (e) {
            ++c.failures;
        }
        if (--c.running == 0) {
            c.loop.quit();
        }
    };
    for (int i = 0; i < pool_tasks + main_tasks; ++i) {
        const bool on_main = i % 4 == 0;
        if (on_main) {
            asio::co_spawn(ui_executor(), increment(c, rounds, true), done);
        } else {
            asio::co_spawn(pool.executor(), increment(c, rounds, false), done);
        }
    }
    ASSERT_TRUE(c.loop.run());
    EXPECT_EQ(c.failures, 0);
    EXPECT_EQ(c.overlaps, 0);
    EXPECT_EQ(c.wrong_thread, 0) << "a waiter resumed on another executor's thread";
    // All holders are gone, so the lock is free again and shows every increment.
    auto guard = c.mutex->try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, (pool_tasks + main_tasks) * rounds);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndAMovedGuardKeepsTheLock) {
    AsyncMutex<std::string> mutex("idle");
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    EXPECT_FALSE(mutex.try_lock());

    // The move leaves first holding an empty guard and moved holding the lock, and the next
    // try_lock confirms the lock is still taken.
    auto moved = std::move(*first);
    first.reset();  // the moved-from guard releases nothing
    EXPECT_FALSE(mutex.try_lock());
    *moved = "busy";

    // Releases explicitly while moved is still in scope, and the value written through it is what
    // the next holder sees.
    moved.unlock();
    auto again = mutex.try_lock();
    ASSERT_TRUE(again);
    EXPECT_EQ(**again, "busy");
}

// The waiter queues in lock() first; the posted job then releases the holder and calls try_lock at
// once. Because a release passes ownership straight to the queued waiter, try_lock must be
// refused.
TEST(AsyncMutex, ReleaseHandsTheLockToTheWaiterBeforeAnyoneElse) {
    MainLoop loop;
    auto mutex = std::make_shared<AsyncMutex<int>>(0);
    std::vector<std::string> events;
    std::optional<AsyncMutex<int>::Guard> holder = mutex->try_lock();
    ASSERT_TRUE(holder);

    auto waiter = [&]() -> asio::awaitable<void> {
        // Runs once this coroutine is suspended in lock().
        asio::post(ui_executor(), [&] {
            holder.reset();
            events.push_back(mutex->try_lock() ? "barged in" : "try_lock refused");
        });
        auto guard = co_await mutex->lock();
        events.push_back("waiter holds it");
    };
    asio::co_spawn(ui_executor(), waiter(), [&](std::exception_ptr e) {
        events.push_back(e ? "waiter failed" : "waiter done");
        loop.quit();
    });
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(events,
              (std::vector<std::string>{"try_lock refused", "waiter holds it", "waiter done"}));
    // After the waiter's guard is destroyed, the lock is free.
    EXPECT_TRUE(mutex->try_lock());
}

// Two coroutines queue behind a held lock, and the first is cancelled with a terminal signal while
// waiting. It must finish with operation_aborted and no lock, the second must then get the lock,
// and the lock must be free at the end.
TEST(AsyncMutex, CancelledWaiterLeavesTheQueueWithoutTheLock) {
    MainLoop loop;
    auto mutex = std::make_shared<AsyncMutex<int>>(0);
    std::optional<AsyncMutex<int>::Guard> holder = mutex->try_lock();
    ASSERT_TRUE(holder);
    asio::cancellation_signal cancel_first;
    std::vector<std::string> events;
    int finished = 0;

    auto first = [&]() -> asio::awaitable<void> {
        // Runs once this coroutine is suspended in lock().
        asio::post(ui_executor(), [&] { cancel_first.emit(asio::cancellation_type::terminal); });
        auto guard = co_await mutex->lock();
        events.push_back("first got the lock");
    };
    auto second = [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex->lock();
        events.push_back("second got the lock");
    };
    // Builds a completion handler that turns operation_aborted into aborted, records the outcome
    // and releases the holder; only the first reset has an effect.
    auto record = [&](const char* name) {
        return [&, name](std::exception_ptr e) {
            std::string outcome = std::string(name) + " done";
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const boost::system::system_error& error) {
                    outcome =
                        std::string(name) + " " +
                        (error.code() == asio::error::operation_aborted ? "aborted" : "failed");
                }
            }
            events.push_back(outcome);
            // Once the first waiter is out, the holder lets go.
            holder.reset();
            if (++finished == 2) {
                loop.quit();
            }
        };
    };
    asio::co_spawn(ui_executor(), first(),
                   asio::bind_cancellation_slot(cancel_first.slot(), record("first")));
    asio::co_spawn(ui_executor(), second(), record("second"));
    ASSERT_TRUE(loop.run(std::chrono::seconds(10)));
    EXPECT_THAT(events, ::testing::UnorderedElementsAre("first aborted", "second got the lock",
                                                        "second done"));
    EXPECT_TRUE(mutex->try_lock()) << "the lock went to the cancelled waiter";
}

using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

// Waits for the lock unless the stop arrives first; has_value tells which side won. A won lock is
// given back before the result is reported.
asio::awaitable<void> lock_unless_stopped(std::shared_ptr<AsyncMutex<int>> mutex, StopReceiver stop,
                                          Done& done) {
    auto guard = co_await until_stopped(std::move(stop), mutex->lock());
    const bool got = guard.has_value();
    guard.reset();
    co_await done.async_send(boost::system::error_code{}, got, asio::use_awaitable);
}

// Each round holds the lock and starts a contender, then posts the stop and the release in
// alternating order onto the four-thread pool so they land close together. After both have
// happened, try_lock must succeed; a guard left behind by a stopped or finished contender shows up
// as a leak.
TEST(AsyncMutex, LockRacedAgainstAStopNeverStaysTaken) {
    WorkerRuntime pool(4);
    MainLoop loop;
    auto mutex = std::make_shared<AsyncMutex<int>>(0);
    constexpr int rounds = 300;
    int leaked = 0, won = 0, stopped = 0;

    auto race = [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        Done done(ex, 1);
        asio::experimental::concurrent_channel<void(boost::system::error_code)> released(ex, 1);
        for (int i = 0; i < rounds; ++i) {
            auto holder = co_await mutex->lock();
            auto [sender, receiver] = make_stop_channel();
            asio::co_spawn(ex, lock_unless_stopped(mutex, receiver, done), asio::detached);
            // The release and the stop land on different threads at about the same time.
            auto send = [sender = std::move(sender)]() mutable { sender.send(); };
            auto release = [holder = std::move(holder), &released]() mutable {
                holder.unlock();
                released.try_send(boost::system::error_code{});
            };
            if (i % 2 == 0) {
                asio::post(ex, std::move(send));
                asio::post(ex, std::move(release));
            } else {
                asio::post(ex, std::move(release));
                asio::post(ex, std::move(send));
            }
            const bool got = co_await done.async_receive(asio::use_awaitable);
            // Waiting for the release as well ensures the holder has unlocked before try_lock
            // checks.
            co_await released.async_receive(asio::use_awaitable);
            ++(got ? won : stopped);
            // The guard from try_lock is a temporary of the condition and is released right away,
            // leaving the lock free for the next round.
            if (!mutex->try_lock()) {
                ++leaked;

                co_return;
            }
        }
    };
    std::exception_ptr failure;
    asio::co_spawn(pool.executor(), race(), [&](std::exception_ptr e) {
        failure = e;
        loop.quit();
    });
    ASSERT_TRUE(loop.run());
    ASSERT_FALSE(failure);
    EXPECT_EQ(leaked, 0);
    EXPECT_EQ(won + stopped, rounds);
    // Shows how the rounds split, since either side may win.
    std::cout << "lock won " << won << ", stop won " << stopped << "\n";
}

}  // namespace
}  // namespace tavlo

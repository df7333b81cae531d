/*
 * Tests a one-shot stop channel. make_stop_channel returns a sender and a receiver that share one
 * state; a send, or destroying the sender, marks every copy of the receiver stopped and wakes its
 * waiters on the executor each waited on. until_stopped races an awaitable against that stop, and
 * sleep_or_stop races a sleep against it. The fixture holds a worker pool and a main loop. Tests
 * spawn coroutines on either one, drive the loop with run() until something calls quit(), or with
 * run_task, then check results, the resuming thread and whether a cancelled op had ended.
 */
#include "async/stop_channel.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "async/runtime.hpp"
#include "support/main_loop.hpp"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::MainLoop;

// Sets a flag when the frame that owns it goes away: shows a cancelled op was awaited to its end.
struct Finished {
    // Held by reference, so the flag must outlive this object. It turns true only when the
    // coroutine frame holding it is destroyed.
    std::atomic<bool>& flag;
    ~Finished() { flag = true; }
};

// on_exit is declared first, so it is destroyed last, whether the frame ends by co_return or by
// cancellation unwinding out of sleep_for. on_start runs before the first suspension, so a test
// can trigger the stop once the op is known to be running.
asio::awaitable<int> value_after(std::chrono::steady_clock::duration d, int value,
                                 std::atomic<bool>& finished, std::function<void()> on_start = {}) {
    Finished on_exit{finished};
    if (on_start) {
        on_start();
    }
    co_await sleep_for(d);
    co_return value;
}

// Re-posts itself hops times before running f, so f runs on the (hops + 1)-th handler: hops 2
// means three posts in a row. The stress test uses this to move the moment of a send relative to
// its timer.
void post_after_hops(asio::any_io_executor ex, int hops, std::function<void()> f) {
    // The lambda is mutable so f can be moved into the next hop instead of copied.
    asio::post(ex, [ex, hops, f = std::move(f)]() mutable {
        if (hops == 0) {
            f();
        } else {
            post_after_hops(ex, hops - 1, std::move(f));
        }
    });
}

struct Place {
    const char* name;
    bool on_main;
};
// Tests that loop over places run their body once on the main loop's executor and once on the
// pool.
const Place places[] = {{"main thread", true}, {"pool", false}};

class StopChannel : public ::testing::Test {
  protected:
    // Maps a Place to the executor its coroutine body is spawned on.
    asio::any_io_executor executor_of(const Place& place) {
        if (place.on_main) {
            return ui_executor();
        }
        return pool.executor();
    }

    WorkerRuntime pool{3};
    MainLoop loop;
    // Read when the fixture is constructed, on the thread that later runs loop. Tests compare the
    // resuming thread against it.
    std::thread::id main_thread = std::this_thread::get_id();
};

// The first batch of eight waiters is woken by a send. The second batch of four starts after the
// stop, so their wait must finish with no send at all.
TEST_F(StopChannel, SendWakesEveryWaiterNowAndLater) {
    auto [sender, receiver] = make_stop_channel();
    std::atomic<int> woke = 0, woke_unstopped = 0, wrong_thread = 0, left = 0;
    // Each waiter checks three things: it wakes with stopped() already true, it resumes on the
    // executor it was spawned on, and it counts down left.
    auto waiter = [&](StopReceiver stop, bool on_main) -> asio::awaitable<void> {
        co_await stop.wait();
        ++woke;
        if (!stop.stopped()) {
            ++woke_unstopped;
        }
        if ((std::this_thread::get_id() == main_thread) != on_main) {
            ++wrong_thread;
        }
        // Only the last waiter to finish quits the loop, so run() returns once the whole batch has
        // woken.
        if (--left == 0) {
            loop.quit();
        }
    };
    auto spawn_waiters = [&](int count) {
        // left is raised before any waiter is spawned, so no early waiter can bring it to zero
        // while others are still pending.
        left += count * 2;
        for (int i = 0; i < count; ++i) {
            asio::co_spawn(ui_executor(), waiter(receiver, true), asio::detached);
            asio::co_spawn(pool.executor(), waiter(receiver, false), asio::detached);
        }
    };
    spawn_waiters(4);
    // Once the main-thread waiters are suspended, a plain thread sends.
    std::thread sending;
    asio::post(ui_executor(), [&] { sending = std::thread([&] { sender.send(); }); });
    ASSERT_TRUE(loop.run());
    // The sending thread is joined after the loop returns, because destroying a joinable
    // std::thread terminates the program.
    sending.join();
    EXPECT_TRUE(receiver.stopped());

    spawn_waiters(2);
    ASSERT_TRUE(loop.run());
    // 12 = 4 * 2 from the first batch plus 2 * 2 from the second.
    EXPECT_EQ(woke, 12);
    EXPECT_EQ(woke_unstopped, 0);
    EXPECT_EQ(wrong_thread, 0);
}

// A sender that goes away without send() stops its channel exactly as send() would. A move only
// hands the channel over; move-assigning onto a sender drops the channel that sender held.
TEST_F(StopChannel, DroppedSenderCountsAsTheStop) {
    {
        auto [sender, receiver] = make_stop_channel();
        // The copy shares state with receiver, so a stop seen through one is seen through the
        // other.
        auto copy = receiver;
        bool woke = false;
        auto waiter = [&]() -> asio::awaitable<void> {
            co_await copy.wait();
            woke = copy.stopped();
        };
        // The completion handler quits the loop whether or not the waiter threw.
        asio::co_spawn(ui_executor(), waiter(), [&](std::exception_ptr) { loop.quit(); });
        // The sender now lives in the posted handler. It is destroyed once that handler has run
        // and been discarded on the main loop, and that destruction is the stop the waiter sees.
        asio::post(ui_executor(), [s = std::move(sender)] {});  // dropped on the main thread
        ASSERT_TRUE(loop.run());
        EXPECT_TRUE(woke);
        EXPECT_TRUE(receiver.stopped());
    }
    {
        auto [sender, receiver] = make_stop_channel();
        StopSender moved = std::move(sender);
        EXPECT_FALSE(receiver.stopped()) << "moving a sender is not a stop";
        // receiver() on the moved-to sender reaches the same channel, which is still open.
        EXPECT_FALSE(moved.receiver().stopped());
        {
            StopSender gone = std::move(moved);
        }
        EXPECT_TRUE(receiver.stopped());
    }
    {
        auto [first, first_receiver] = make_stop_channel();
        auto [second, second_receiver] = make_stop_channel();
        first = std::move(second);
        // The assignment destroys the channel first held, which stops first_receiver. From here
        // on, first owns the second channel.
        EXPECT_TRUE(first_receiver.stopped()) << "a sender assigned over drops its channel";
        EXPECT_FALSE(second_receiver.stopped());
        first.send();
        EXPECT_TRUE(second_receiver.stopped());
    }
    // A default-constructed receiver belongs to no channel and reports not stopped.
    EXPECT_FALSE(StopReceiver().stopped());
}

TEST_F(StopChannel, UntilStoppedGivesTheValueWhenTheOpWins) {
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        auto [sender, receiver] = make_stop_channel();
        std::atomic<bool> finished = false;
        std::optional<int> result, at_once;
        bool void_result = false;
        auto immediate = []() -> asio::awaitable<int> { co_return 7; };
        auto body = [&]() -> asio::awaitable<void> {
            // The op wins, so the optional holds the op's value.
            result = co_await until_stopped(receiver, value_after(1ms, 42, finished));
            // Ends before the stop side has even begun to wait.
            at_once = co_await until_stopped(receiver, immediate());
            // For a void op the result converts to bool, true when the op finished first.
            void_result = co_await until_stopped(receiver, sleep_for(0ms));
        };
        EXPECT_FALSE(loop.run_task(executor_of(place), body()));
        EXPECT_EQ(result, 42);
        EXPECT_EQ(at_once, 7);
        EXPECT_TRUE(void_result);
        // Winning the race does not mark the receiver stopped.
        EXPECT_FALSE(receiver.stopped());
    }
}

TEST_F(StopChannel, UntilStoppedGivesNulloptWhenTheStopWinsAfterAwaitingTheOp) {
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        auto [sender, receiver] = make_stop_channel();
        std::atomic<bool> finished = false;
        // Starts at -1, so an empty optional afterwards proves until_stopped assigned nullopt.
        std::optional<int> result = -1;
        bool finished_when_returned = false;
        auto body = [&]() -> asio::awaitable<void> {
            // Posting the send to the pool means the stop always comes from another executor than
            // the caller's whenever the body runs on the main loop.
            auto send_soon = [&] { asio::post(pool.executor(), [&sender] { sender.send(); }); };
            // The op sleeps an hour, so only the stop can end it. send_soon fires once the op has
            // started.
            result = co_await until_stopped(receiver, value_after(1h, 42, finished, send_soon));
            // Captured right after until_stopped returns. True means the op's frame was destroyed
            // before until_stopped came back.
            finished_when_returned = finished;
            if ((std::this_thread::get_id() == main_thread) != place.on_main) {
                // Thrown here so that a resume on the wrong executor fails the run_task check
                // instead of passing silently.
                throw std::logic_error("resumed on the wrong thread");
            }
        };
        EXPECT_FALSE(loop.run_task(executor_of(place), body()));
        EXPECT_EQ(result, std::nullopt);
        EXPECT_TRUE(finished_when_returned) << "returned before the cancelled op ended";
    }
}

// The coroutine object op() is created, but its body never runs: the receiver is already stopped,
// so until_stopped gives nullopt without resuming it.
TEST_F(StopChannel, UntilStoppedNeverStartsTheOpOnceStopped) {
    auto [sender, receiver] = make_stop_channel();
    sender.send();
    bool started = false;
    auto op = [&]() -> asio::awaitable<int> {
        started = true;
        co_return 1;
    };
    std::optional<int> result = -1;
    auto body = [&]() -> asio::awaitable<void> { result = co_await until_stopped(receiver, op()); };
    EXPECT_FALSE(loop.run_task(ui_executor(), body()));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_FALSE(started);
}

// The op throws after 1ms. until_stopped must rethrow that same exception instead of swallowing it
// or waiting on for a stop.
TEST_F(StopChannel, ExceptionThatEndsTheOpBeforeTheStopPropagates) {
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        auto [sender, receiver] = make_stop_channel();
        auto failing = []() -> asio::awaitable<int> {
            co_await sleep_for(1ms);
            throw std::runtime_error("queue answered 500");
        };
        std::string caught;
        auto body = [&]() -> asio::awaitable<void> {
            try {
                co_await until_stopped(receiver, failing());
            } catch (const std::runtime_error& e) {
                caught = e.what();
            }
        };
        // The stop never comes: the op's failure alone must end the race.
        EXPECT_FALSE(loop.run_task(executor_of(place), body()));
        EXPECT_EQ(caught, "queue answered 500");
    }
}

// Terminal cancellation of a wait ends it normally, with no exception, and does not count as a
// stop.
TEST_F(StopChannel, CancelledWaitReturnsWithoutThrowing) {
    auto [sender, receiver] = make_stop_channel();
    asio::cancellation_signal cancel;
    std::exception_ptr failure;
    bool returned = false;
    auto waiter = [&]() -> asio::awaitable<void> {
        // Posted from inside the coroutine, so the emit runs only after wait() has suspended and
        // bound its cancellation handler.
        asio::post(ui_executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
        co_await receiver.wait();
        returned = true;
    };
    asio::co_spawn(ui_executor(), waiter(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       failure = e;
                       loop.quit();
                   }));
    ASSERT_TRUE(loop.run());
    // A null exception_ptr here means the coroutine completed without throwing.
    EXPECT_FALSE(failure);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(receiver.stopped());
}

// Cancelling the coroutine around until_stopped cancels the op. The caller gets operation_aborted,
// not an empty optional, and the op's frame is gone by the time the handler runs.
TEST_F(StopChannel, CancellingTheCallerCancelsTheOpInsteadOfReportingAStop) {
    auto [sender, receiver] = make_stop_channel();
    asio::cancellation_signal cancel;
    std::atomic<bool> finished = false;
    std::exception_ptr failure;
    auto caller = [&]() -> asio::awaitable<void> {
        asio::post(ui_executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
        co_await until_stopped(receiver, value_after(1h, 1, finished));
    };
    asio::co_spawn(ui_executor(), caller(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       failure = e;
                       loop.quit();
                   }));
    ASSERT_TRUE(loop.run());
    ASSERT_TRUE(failure);
    try {
        // A different exception type escapes this catch, and gtest then reports the test as
        // failed.
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    EXPECT_TRUE(finished);
}

// Races a fresh channel against a short sleep, round after round. Every outcome must be either a
// sleep or a stop, and every stop result must agree with receiver.stopped().
TEST_F(StopChannel, StopAndTimerRaceManyTimesWithoutFault) {
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        const int rounds = place.on_main ? 200 : 600;
        int slept = 0, stopped = 0, inconsistent = 0;
        auto body = [&]() -> asio::awaitable<void> {
            for (int i = 0; i < rounds; ++i) {
                // A new channel each round, so a late send from an earlier round cannot reach this
                // round's receiver.
                auto [sender, receiver] = make_stop_channel();
                // The stop leaves after a varying number of pool hops, the sleep is short or none.
                post_after_hops(
                    pool.executor(), i % 6,
                    [s = std::make_shared<StopSender>(std::move(sender))] { s->send(); });
                // Every fourth round sleeps 0. Otherwise the sleep is (i % 7) * 20 us: i = 5 gives
                // 100 us, and i = 7 or 14 gives 0 as well.
                const auto d = std::chrono::microseconds(i % 4 == 0 ? 0 : (i % 7) * 20);
                // True means the sleep ran out first; false means the stop won.
                if (co_await sleep_or_stop(receiver, d)) {
                    ++slept;
                } else {
                    ++stopped;
                    inconsistent += receiver.stopped() ? 0 : 1;
                }
            }
        };
        EXPECT_FALSE(loop.run_task(executor_of(place), body()));
        EXPECT_EQ(slept + stopped, rounds);
        EXPECT_EQ(inconsistent, 0);
        // Prints the split between the two outcomes, which changes from run to run.
        std::cout << place.name << ": slept " << slept << ", stopped " << stopped << "\n";
    }
}

// sleep_or_stop sleeps through the Sleeper it is handed. With an instant one it returns true and
// passes on the exact duration. With one that never ends, only the stop can finish it, and the
// pending sleep is cancelled.
TEST_F(StopChannel, SleepOrStopWaitsOnTheSleeperItIsGiven) {
    std::vector<std::chrono::steady_clock::duration> asked;
    Sleeper instant = [&](std::chrono::steady_clock::duration d) -> asio::awaitable<void> {
        asked.push_back(d);
        co_return;
    };
    auto [sender, receiver] = make_stop_channel();
    // second starts true, so false afterwards proves the second call returned false.
    bool first = false, second = true;
    std::atomic<bool> cancelled = false;
    // A clock that never moves: only the stop can end its sleep.
    Sleeper frozen = [&](std::chrono::steady_clock::duration) -> asio::awaitable<void> {
        asio::post(pool.executor(), [&sender] { sender.send(); });
        try {
            co_await sleep_for(24h);
        } catch (const boost::system::system_error&) {
            cancelled = true;
            // Rethrown so that the cancellation still ends the sleeper the way sleep_or_stop
            // expects.
            throw;
        }
    };
    auto body = [&]() -> asio::awaitable<void> {
        first = co_await sleep_or_stop(receiver, 60s, instant);
        second = co_await sleep_or_stop(receiver, 1s, frozen);
    };
    EXPECT_FALSE(loop.run_task(ui_executor(), body()));
    EXPECT_TRUE(first);
    // The instant sleeper saw only the first call, with 60s exactly.
    EXPECT_EQ(asked, std::vector<std::chrono::steady_clock::duration>{60s});
    EXPECT_FALSE(second);
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace tavlo

#pragma once

// The waiting part of AsyncMutex and of the stop channel: coroutines suspended until a condition,
// kept by the owner under the queue's lock, lets them go on.

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution.hpp>
#include <boost/system/error_code.hpp>

namespace tavlo::detail {

namespace asio = boost::asio;

class WaitQueue {
  public:
    struct Waiter;
    using WaiterPtr = std::shared_ptr<Waiter>;

    WaitQueue() = default;
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Suspends the calling coroutine until claim() lets it go on (checked under the lock when it
    // arrives) or an owner hands it a wake-up; true then. False when the wait was cancelled
    // (through the coroutine's cancellation slot) before either: the waiter has left the queue
    // and claimed nothing. Never throws for cancellation. Always resumes through the coroutine's
    // own executor, never inside this call or inside a wake-up.
    asio::awaitable<bool> wait();

    // The same wait as an asynchronous operation completing with void(error_code):
    // operation_aborted when cancelled. Completes on the handler's executor, or on `fallback`
    // when it has none. For parallel groups, where a coroutine would be co_spawned.
    template <class Token>
    auto async_wait(asio::any_io_executor fallback, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler, asio::any_io_executor fallback) {
                asio::any_io_executor executor =
                    asio::prefer(asio::get_associated_executor(handler, fallback),
                                 asio::execution::outstanding_work.tracked);
                start(std::move(handler), std::move(executor));
            },
            token, std::move(fallback));
    }

  protected:
    // Waiters still queued are resumed with false.
    virtual ~WaitQueue();

    // Called under the lock for an arriving waiter: true lets it go on at once (it may take what
    // it claims).
    virtual bool claim() = 0;

    std::mutex& mutex() { return mutex_; }
    // The oldest queued waiter, taken out of the queue; null when none. Call with mutex() held.
    WaiterPtr pop_one_locked();
    // Every queued waiter, oldest first, taken out of the queue. Call with mutex() held.
    std::vector<WaiterPtr> pop_all_locked();
    // Resumes a waiter taken out by pop_*: its wait() returns `woken`. Call without the lock.
    static void resume(WaiterPtr waiter, bool woken);

  private:
    void start(asio::any_completion_handler<void(boost::system::error_code)> handler,
               asio::any_io_executor executor);
    void cancel(const WaiterPtr& waiter);

    std::mutex mutex_;
    std::list<WaiterPtr> waiters_;
};

// One holder at a time; release() hands the lock straight to the oldest waiter, so a try_acquire
// in between cannot barge in.
class LockCore final : public WaitQueue {
  public:
    bool try_acquire() {
        std::lock_guard lock(mutex());
        return claim();
    }

    void release() {
        WaiterPtr next;
        {
            std::lock_guard lock(mutex());
            next = pop_one_locked();
            if (!next) {
                locked_ = false;
            }
        }
        if (next) {
            resume(std::move(next), true);
        }
    }

  private:
    bool claim() override {
        if (locked_) {
            return false;
        }
        locked_ = true;
        return true;
    }

    bool locked_ = false;
};

}  // namespace tavlo::detail

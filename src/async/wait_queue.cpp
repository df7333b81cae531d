#include "async/wait_queue.hpp"

#include <tuple>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace tavlo::detail {

using boost::system::error_code;

struct WaitQueue::Waiter {
    // Built in place: any_completion_handler's move assignment recurses in this Boost version.
    Waiter(asio::any_completion_handler<void(error_code)> h, asio::any_io_executor ex)
        : handler(std::move(h)), executor(std::move(ex)) {}

    asio::any_completion_handler<void(error_code)> handler;
    // The waiter's own executor, counting the suspended wait as outstanding work.
    asio::any_io_executor executor;
    // Guarded by the queue's mutex.
    bool queued = false;
    std::list<WaiterPtr>::iterator position;
};

// Only a failing allocation or mutex throws here, and either ends the program in any case.
// NOLINTNEXTLINE(bugprone-exception-escape)
WaitQueue::~WaitQueue() {
    std::vector<WaiterPtr> left;
    {
        std::lock_guard lock(mutex_);
        left = pop_all_locked();
    }
    for (auto& waiter : left) {
        resume(std::move(waiter), false);
    }
}

asio::awaitable<bool> WaitQueue::wait() {
    try {
        auto [ec] = co_await async_wait(co_await asio::this_coro::executor,
                                        asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    } catch (const boost::system::system_error&) {
        // The coroutine was cancelled before it could wait at all.
        co_return false;
    }
}

void WaitQueue::start(asio::any_completion_handler<void(error_code)> handler,
                      asio::any_io_executor executor) {
    auto waiter = std::make_shared<Waiter>(std::move(handler), std::move(executor));
    // The slot goes in before the waiter is queued: once queued, another thread may resume it at
    // once. A cancellation that comes after the waiter has left the queue finds it gone.
    auto slot = waiter->handler.get_cancellation_slot();
    if (slot.is_connected()) {
        slot.assign([this, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type_t type) {
            if (type == asio::cancellation_type::none) {
                return;
            }
            if (auto waiter = weak.lock()) {
                cancel(waiter);
            }
        });
    }
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        ready = claim();
        if (!ready) {
            waiter->position = waiters_.insert(waiters_.end(), waiter);
            waiter->queued = true;
        }
    }
    if (ready) {
        resume(std::move(waiter), true);
    }
}

void WaitQueue::cancel(const WaiterPtr& waiter) {
    {
        std::lock_guard lock(mutex_);
        if (!waiter->queued) {
            return;
        }
        waiters_.erase(waiter->position);
        waiter->queued = false;
    }
    resume(waiter, false);
}

WaitQueue::WaiterPtr WaitQueue::pop_one_locked() {
    if (waiters_.empty()) {
        return nullptr;
    }
    WaiterPtr waiter = std::move(waiters_.front());
    waiters_.pop_front();
    waiter->queued = false;
    return waiter;
}

std::vector<WaitQueue::WaiterPtr> WaitQueue::pop_all_locked() {
    std::vector<WaiterPtr> all;
    all.reserve(waiters_.size());
    for (auto& waiter : waiters_) {
        waiter->queued = false;
        all.push_back(std::move(waiter));
    }
    waiters_.clear();
    return all;
}

void WaitQueue::resume(WaiterPtr waiter, bool woken) {
    // Only the thread that took the waiter out of the queue gets here, so the handler is ours.
    auto executor = std::move(waiter->executor);
    auto handler = std::move(waiter->handler);
    waiter.reset();
    const error_code ec = woken ? error_code{} : error_code{asio::error::operation_aborted};
    asio::post(executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
}

}  // namespace tavlo::detail

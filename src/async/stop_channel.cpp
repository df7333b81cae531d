#include "async/stop_channel.hpp"

#include <atomic>
#include <exception>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/wait_queue.hpp"

namespace tavlo {

namespace detail {

class StopState final : public WaitQueue {
  public:
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }

    void stop() {
        std::vector<WaiterPtr> waiters;
        {
            std::lock_guard lock(mutex());
            if (stopped_.load(std::memory_order_relaxed)) {
                return;
            }
            stopped_.store(true, std::memory_order_release);
            waiters = pop_all_locked();
        }
        for (auto& waiter : waiters) {
            resume(std::move(waiter), true);
        }
    }

  private:
    bool claim() override { return stopped_.load(std::memory_order_relaxed); }

    std::atomic<bool> stopped_{false};
};

}  // namespace detail

StopReceiver::StopReceiver() : state_(std::make_shared<detail::StopState>()) {}

StopReceiver::StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

bool StopReceiver::stopped() const {
    return state_->stopped();
}

asio::awaitable<void> StopReceiver::wait() const {
    if (state_->stopped()) {
        co_return;
    }
    // Keeps the state alive while suspended even if this receiver goes away.
    auto state = state_;
    co_await state->wait();
}

StopSender::StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        send();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopSender::~StopSender() {
    send();
}

void StopSender::send() {
    if (state_) {
        state_->stop();
    }
}

StopReceiver StopSender::receiver() const {
    return StopReceiver(state_);
}

std::pair<StopSender, StopReceiver> make_stop_channel() {
    StopSender sender(std::make_shared<detail::StopState>());
    StopReceiver receiver = sender.receiver();
    return {std::move(sender), std::move(receiver)};
}

namespace {

// The race itself, run on a strand of the caller's executor so that every cancellation between
// the two sides is serialised with them: Asio's parallel group emits from wherever it completes
// or launches, and a co_spawned op takes cancellations on that thread. The stop side is a plain
// operation, not a coroutine: in Asio 1.81 an exception escapes co_spawn when the coroutine is
// cancelled before its first step, which would happen whenever `op` ends at once.
asio::awaitable<bool> race(std::shared_ptr<detail::StopState> state, asio::awaitable<void> op) {
    auto strand = co_await asio::this_coro::executor;
    auto [order, op_error, stop_ec] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(strand, std::move(op), asio::deferred),
            state->async_wait(strand, asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // The stop side ends without error only for a real stop; when it was cancelled, `op` decides.
    if (order[0] == 1 && !stop_ec) {
        co_return false;
    }
    if (op_error) {
        std::rethrow_exception(op_error);
    }
    co_return true;
}

}  // namespace

asio::awaitable<bool> until_stopped(StopReceiver stop, asio::awaitable<void> op) {
    if (stop.stopped()) {
        co_return false;
    }
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, race(stop.state_, std::move(op)),
                                      asio::use_awaitable);
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

Sleeper real_sleeper() {
    return [](std::chrono::steady_clock::duration d) { return sleep_for(d); };
}

asio::awaitable<bool> sleep_or_stop(StopReceiver stop, std::chrono::steady_clock::duration d) {
    co_return co_await until_stopped(std::move(stop), sleep_for(d));
}

asio::awaitable<bool> sleep_or_stop(StopReceiver stop, std::chrono::steady_clock::duration d,
                                    Sleeper sleeper) {
    co_return co_await until_stopped(std::move(stop), sleeper(d));
}

}  // namespace tavlo

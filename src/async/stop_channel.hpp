#pragma once

// A one-shot stop signal between a controller (the sender) and any number of loops and waits
// (the receivers), on any threads and executors.

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace tavlo {

namespace asio = boost::asio;

namespace detail {
class StopState;
}

class StopReceiver {
  public:
    // A receiver whose stop never comes.
    StopReceiver();

    bool stopped() const;

    // Returns once the stop has been sent; at once when it already was. Also returns, without
    // throwing, when the wait is cancelled: stopped() tells which. Resumes on the caller's
    // executor.
    asio::awaitable<void> wait() const;

  private:
    friend class StopSender;
    friend asio::awaitable<bool> until_stopped(StopReceiver stop, asio::awaitable<void> op);
    explicit StopReceiver(std::shared_ptr<detail::StopState> state);
    std::shared_ptr<detail::StopState> state_;
};

// Sends the stop once. A sender destroyed (or assigned over) without sending sends it then, so a
// dropped controller stops its loops too. Any thread.
class StopSender {
  public:
    StopSender(StopSender&& other) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    ~StopSender();

    // Wakes every waiter, now and later. Sending again does nothing.
    void send();

    // Another receiver of this channel. Not on a moved-from sender.
    StopReceiver receiver() const;

  private:
    friend std::pair<StopSender, StopReceiver> make_stop_channel();
    explicit StopSender(std::shared_ptr<detail::StopState> state);
    std::shared_ptr<detail::StopState> state_;
};

std::pair<StopSender, StopReceiver> make_stop_channel();

// Runs `op` unless the stop comes first. True when `op` ran to its end; false when the stop came
// first (also when it was already there: `op` then never starts), in which case `op` has been
// cancelled and awaited. An exception from `op` that ends it before the stop propagates; after
// the stop it is dropped. When the caller itself is cancelled, `op` sees the cancellation and its
// outcome (usually operation_aborted) is the result. Everything `op` awaits must honour
// cancellation.
asio::awaitable<bool> until_stopped(StopReceiver stop, asio::awaitable<void> op);

namespace detail {
template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> op, std::optional<T>& out) {
    out.emplace(co_await std::move(op));
}
}  // namespace detail

// Like the void form: the value of `op`, or nullopt when the stop came first (a value `op`
// produced after the stop is dropped).
template <class T>
    requires(!std::is_void_v<T>)
asio::awaitable<std::optional<T>> until_stopped(StopReceiver stop, asio::awaitable<T> op) {
    std::optional<T> result;
    if (!co_await until_stopped(std::move(stop), detail::store_result(std::move(op), result))) {
        co_return std::nullopt;
    }
    co_return result;
}

// Sleeps `d` on a timer of the current executor; cancellation ends it with operation_aborted.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

// How loops wait, so tests can hand them a virtual clock. It must honour cancellation.
using Sleeper = std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)>;

// The real one: sleep_for.
Sleeper real_sleeper();

// Sleeps `d` unless the stop comes first; true when it slept the whole time.
asio::awaitable<bool> sleep_or_stop(StopReceiver stop, std::chrono::steady_clock::duration d);
asio::awaitable<bool> sleep_or_stop(StopReceiver stop, std::chrono::steady_clock::duration d,
                                    Sleeper sleeper);

}  // namespace tavlo

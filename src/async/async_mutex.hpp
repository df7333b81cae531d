#pragma once

// A mutex for coroutines: one holder of a value at a time, waiters suspended, not blocked.

#include <concepts>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "async/wait_queue.hpp"

namespace tavlo {

namespace asio = boost::asio;

// A value with one holder at a time, for coroutines on any executor. A waiting lock() suspends
// its coroutine without blocking the thread and resumes it on its own executor; the lock passes
// to waiters in the order they arrived. Shared state keeps it in a std::shared_ptr: the mutex
// must outlive its guards and waiters.
//
// Critical sections stay short: no network request and no second lock inside one. lock() may be
// raced against a stop (until_stopped): a lock handed over to the losing branch is released when
// its guard is dropped.
template <class T>
class AsyncMutex {
  public:
    AsyncMutex()
        requires std::default_initializable<T>
        : value_{} {}
    explicit AsyncMutex(T value) : value_(std::move(value)) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Holds the lock while it lives (unless moved from); gives access to the value.
    class Guard {
      public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }

        T& operator*() const { return mutex_->value_; }
        T* operator->() const { return &mutex_->value_; }

        // Releases the lock early; the guard is empty afterwards.
        void unlock() {
            if (mutex_ != nullptr) {
                std::exchange(mutex_, nullptr)->core_.release();
            }
        }

      private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex& mutex) : mutex_(&mutex) {}
        AsyncMutex* mutex_;
    };

    // Waits until the caller holds the lock. A cancelled wait leaves the queue and throws
    // boost::system::system_error(operation_aborted) without taking the lock.
    asio::awaitable<Guard> lock() {
        if (!core_.try_acquire() && !co_await core_.wait()) {
            throw boost::system::system_error(asio::error::operation_aborted, "AsyncMutex::lock");
        }
        co_return Guard(*this);
    }

    // The lock when nobody holds it or waits for it.
    std::optional<Guard> try_lock() {
        if (!core_.try_acquire()) {
            return std::nullopt;
        }
        return Guard(*this);
    }

  private:
    detail::LockCore core_;
    T value_;
};

}  // namespace tavlo

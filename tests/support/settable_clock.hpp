#pragma once

// A wall clock that stands still until the test moves it.

#include <atomic>
#include <memory>

#include "base/clock.hpp"

namespace tavlo::test {

// Its clock() and every copy of it read the time last set, from any thread, for as long as any
// of them lives.
class SettableClock {
  public:
    explicit SettableClock(Clock::time_point start = {})
        : now_(std::make_shared<std::atomic<Clock::time_point>>(start)) {}

    Clock clock() const {
        return Clock([now = now_] { return now->load(); });
    }
    Clock::time_point now() const { return now_->load(); }
    void set(Clock::time_point at) { now_->store(at); }
    void advance(Clock::duration by) { now_->store(now_->load() + by); }

  private:
    std::shared_ptr<std::atomic<Clock::time_point>> now_;
};

}  // namespace tavlo::test

#pragma once

// A wall clock and a steady clock that stand still until the test moves them.

#include <atomic>
#include <memory>

#include "base/clock.hpp"

namespace tavlo::test {

// Its clock() and every copy of it read the time last set, from any thread, for as long as any
// of them lives.
template <class ClockType>
class SettableOf {
  public:
    using time_point = typename ClockType::time_point;
    using duration = typename ClockType::duration;

    explicit SettableOf(time_point start = {})
        : now_(std::make_shared<std::atomic<time_point>>(start)) {}

    ClockType clock() const {
        return ClockType([now = now_] { return now->load(); });
    }
    time_point now() const { return now_->load(); }
    void set(time_point at) { now_->store(at); }
    void advance(duration by) { now_->store(now_->load() + by); }

  private:
    std::shared_ptr<std::atomic<time_point>> now_;
};

using SettableClock = SettableOf<Clock>;
using SettableSteadyClock = SettableOf<SteadyClock>;

}  // namespace tavlo::test

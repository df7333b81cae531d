#pragma once

// Wakes whoever waits for some shared state to change, on any thread: a waiter takes the
// receiver of the next change before it looks at the state, so a change between its look and
// its wait is not missed.

#include <mutex>
#include <utility>

#include "async/stop_channel.hpp"

namespace tavlo {

class ChangeSignal {
  public:
    ChangeSignal();
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    // Stops at the first notify() after this call.
    StopReceiver next() const;
    // Wakes every receiver handed out so far.
    void notify();

  private:
    explicit ChangeSignal(std::pair<StopSender, StopReceiver> channel);

    mutable std::mutex mutex_;
    StopSender sender_;
    StopReceiver receiver_;
    // Whether a receiver of the current channel is out: a change nobody waits for costs nothing.
    mutable bool taken_ = false;
};

}  // namespace tavlo

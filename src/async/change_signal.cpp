/*
 * Hands each waiter the receiver of the current stop channel; notify() swaps in a fresh channel
 * only once a receiver has been taken, then stops the old one, so every receiver handed out before
 * the swap wakes once.
 */
#include "async/change_signal.hpp"

#include <optional>
#include <utility>

namespace tavlo {

ChangeSignal::ChangeSignal() : ChangeSignal(make_stop_channel()) {}

ChangeSignal::ChangeSignal(std::pair<StopSender, StopReceiver> channel)
    : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

StopReceiver ChangeSignal::next() const {
    std::lock_guard lock(mutex_);
    taken_ = true;
    return receiver_;
}

void ChangeSignal::notify() {
    std::optional<StopSender> woken;
    {
        std::lock_guard lock(mutex_);
        // No receiver is out, so the current channel is kept and nothing is sent.
        if (!taken_) {
            return;
        }
        taken_ = false;
        auto [sender, receiver] = make_stop_channel();
        woken.emplace(std::exchange(sender_, std::move(sender)));
        receiver_ = std::move(receiver);
    }
    // Sent outside the lock: waking a waiter may run it here.
    woken->send();
}

}  // namespace tavlo

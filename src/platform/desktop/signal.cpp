/*
 * Tracks which observers read which cells and marks them dirty when those cells change, on the
 * thread that built the Reactor only. Observer ids index a vector, and freed ids are reused;
 * track, is_dirty, mark_dirty and remove_observer treat id 0 as no observer. Each observer has an
 * epoch, bumped at every tracked run and at removal. A subscription records the epoch it was made
 * under, so notify drops entries from older runs. A dirty mark climbs to parent observers and asks
 * the scheduler for one pass while pass_pending_ is unset.
 */
#include "platform/desktop/signal.hpp"

#include <cstdio>
#include <cstdlib>

namespace tavlo::desktop {

Reactor::Reactor(std::function<void()> schedule_pass)
    : owner_(std::this_thread::get_id()), schedule_pass_(std::move(schedule_pass)) {}

void Reactor::set_scheduler(std::function<void()> schedule_pass) {
    assert_ui_thread();
    schedule_pass_ = std::move(schedule_pass);
}

void Reactor::assert_ui_thread() const {
    if (std::this_thread::get_id() != owner_) {
        std::fputs("tavlo: a UI signal was touched off the UI thread\n", stderr);
        std::abort();
    }
}

ObserverId Reactor::add_observer(ObserverId parent) {
    assert_ui_thread();
    ObserverId id;
    if (!free_ids_.empty()) {
        id = free_ids_.back();
        free_ids_.pop_back();
    } else {
        id = static_cast<ObserverId>(observers_.size());
        observers_.emplace_back();
    }
    ObserverState& o = observers_[id];
    // The epoch keeps counting across reuse, so subscriptions of a removed observer never match.
    ++o.epoch;
    o.parent = parent;
    o.dirty = false;
    o.alive = true;
    return id;
}

void Reactor::remove_observer(ObserverId id) {
    assert_ui_thread();
    // An unknown or already removed id does nothing, so removing an observer twice is harmless.
    if (id == 0 || id >= observers_.size() || !observers_[id].alive) {
        return;
    }
    observers_[id].alive = false;
    // The bump makes every subscription made under the old epoch lapse at the next notify.
    ++observers_[id].epoch;
    free_ids_.push_back(id);
}

bool Reactor::is_dirty(ObserverId id) const {
    return id != 0 && id < observers_.size() && observers_[id].alive && observers_[id].dirty;
}

void Reactor::mark_dirty(ObserverId id) {
    assert_ui_thread();
    bool any = false;
    // Bounded walk: parents are created before their children, and a cycle cannot be built.
    for (int hops = 0; id != 0 && id < observers_.size() && hops < 64; ++hops) {
        ObserverState& o = observers_[id];
        // A dead ancestor ends the climb, and a chain deeper than 64 stops marking there.
        if (!o.alive) {
            break;
        }
        o.dirty = true;
        any = true;
        id = o.parent;
    }
    if (any) {
        request_pass();
    }
}

Reactor::Tracking::Tracking(Reactor& reactor, ObserverId id)
    : reactor_(reactor), previous_(reactor.current_) {
    reactor_.assert_ui_thread();
    ObserverState& o = reactor_.observers_[id];
    // For example, an observer at epoch 4 runs again: its epoch becomes 5, its reads refresh or
    // add entries stamped 5, and a cell it no longer reads still holds 4 and is dropped at that
    // cell's next notify.
    ++o.epoch;
    o.dirty = false;
    reactor_.current_ = id;
}

// Restores the previous observer, so tracked runs can nest.
Reactor::Tracking::~Tracking() {
    reactor_.current_ = previous_;
}

void Reactor::track(std::vector<Subscription>& subscribers) {
    if (current_ == 0) {
        return;
    }
    const std::uint64_t epoch = observers_[current_].epoch;
    // One entry per observer, refreshed in place, so a cell read by every render for hours
    // does not pile up entries.
    for (Subscription& s : subscribers) {
        if (s.observer == current_) {
            s.epoch = epoch;
            return;
        }
    }
    subscribers.push_back(Subscription{current_, epoch});
}

void Reactor::notify(std::vector<Subscription>& subscribers) {
    std::size_t kept = 0;
    for (const Subscription& s : subscribers) {
        if (s.observer >= observers_.size()) {
            continue;
        }
        const ObserverState& o = observers_[s.observer];
        if (!o.alive || o.epoch != s.epoch) {
            continue;  // a lapsed read: that observer no longer depends on this cell
        }
        // Live entries are compacted to the front and the vector is cut to their count, so each
        // notify also prunes lapsed entries.
        subscribers[kept++] = s;
        mark_dirty(s.observer);
    }
    subscribers.resize(kept);
}

void Reactor::request_pass() {
    // Many marks before a pass runs give one scheduled call; with no scheduler set, only the flag
    // is raised.
    if (pass_pending_) {
        return;
    }
    pass_pending_ = true;
    if (schedule_pass_) {
        schedule_pass_();
    }
}

}  // namespace tavlo::desktop

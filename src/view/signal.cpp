#include "view/signal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tavlo::view {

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
    if (id == 0 || id >= observers_.size() || !observers_[id].alive) {
        return;
    }
    observers_[id].alive = false;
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
    ++o.epoch;
    o.dirty = false;
    reactor_.current_ = id;
}

Reactor::Tracking::~Tracking() {
    reactor_.current_ = previous_;
}

bool Reactor::current_entry(const Subscription& s) const {
    if (s.observer >= observers_.size()) {
        return false;
    }
    const ObserverState& o = observers_[s.observer];
    return o.alive && o.epoch == s.epoch;
}

void Reactor::track(Subscribers& subscribers) {
    if (current_ == 0) {
        return;
    }
    const std::uint64_t epoch = observers_[current_].epoch;
    std::vector<Subscription>& list = subscribers.list;
    // Reads of one run usually come together: refresh the last entry instead of adding one.
    if (!list.empty() && list.back().observer == current_) {
        list.back().epoch = epoch;
        return;
    }
    list.push_back(Subscription{current_, epoch});
    if (list.size() >= subscribers.tidy_at) {
        tidy(subscribers);
    }
}

void Reactor::tidy(Subscribers& subscribers) {
    // Keeps one entry per observer whose current run read the cell, so a cell read by every
    // render for hours, or by many observers, does not pile up entries.
    ++tidies_;
    std::vector<Subscription>& list = subscribers.list;
    std::size_t kept = 0;
    for (const Subscription& s : list) {
        if (!current_entry(s)) {
            continue;
        }
        ObserverState& o = observers_[s.observer];
        if (o.seen == tidies_) {
            continue;
        }
        o.seen = tidies_;
        list[kept++] = s;
    }
    list.resize(kept);
    subscribers.tidy_at = std::max<std::size_t>(8, 2 * kept);
}

void Reactor::notify(Subscribers& subscribers) {
    // Lapsed and repeated entries go first: each current reader is marked once.
    tidy(subscribers);
    for (const Subscription& s : subscribers.list) {
        mark_dirty(s.observer);
    }
}

void Reactor::request_pass() {
    if (pass_pending_) {
        return;
    }
    pass_pending_ = true;
    if (schedule_pass_) {
        schedule_pass_();
    }
}

}  // namespace tavlo::view

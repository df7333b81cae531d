/*
 * Keeps shared job-event subscription bookkeeping per printer URI, under one mutex: each printer's
 * entry holds its subscriptions with their user counts and, while one is being made, the receiver
 * of its maker's stop channel. take() joins a young subscription, or hands back that receiver to
 * wait on, or makes the caller the maker. The maker reports through made(); waiters then call
 * join(). leave() drops a subscription at its last user, and the printer's entry once it has none
 * and no maker.
 */
#include "core/event_subscriptions.hpp"

#include <algorithm>
#include <utility>

namespace tavlo {

std::optional<std::int32_t> EventSubscriptions::join_locked(Printer& printer, TimePoint now) {
    // The youngest joinable one, so older ones empty out and go.
    Shared* best = nullptr;
    for (Shared& shared : printer.subscriptions) {
        // Joinable only while younger than kSubscriptionJoinableFor: one made 59 minutes ago takes
        // the file, one made 61 minutes ago does not.
        if (now - shared.made_at < kSubscriptionJoinableFor &&
            (best == nullptr || shared.made_at > best->made_at)) {
            best = &shared;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    ++best->users;
    return best->id;
}

EventSubscriptions::Turn EventSubscriptions::take(const std::string& printer, TimePoint now) {
    std::lock_guard lock(mutex_);
    // operator[] creates an empty entry for a printer seen first here.
    Printer& at = printers_[printer];
    if (std::optional<std::int32_t> id = join_locked(at, now)) {
        return Turn{.joined = id};
    }
    // A maker that went away without an answer has sent its stop.
    if (at.making && !at.making->stopped()) {
        return Turn{.wait = at.making};
    }
    auto [sender, receiver] = make_stop_channel();
    // Replaces any stopped receiver; later callers wait on this one.
    at.making = std::move(receiver);
    return Turn{.make = std::move(sender)};
}

std::optional<std::int32_t> EventSubscriptions::join(const std::string& printer, TimePoint now) {
    std::lock_guard lock(mutex_);
    return join_locked(printers_[printer], now);
}

void EventSubscriptions::made(const std::string& printer, std::optional<std::int32_t> id,
                              TimePoint now) {
    std::lock_guard lock(mutex_);
    Printer& at = printers_[printer];
    // Cleared even when `id` is nullopt, so the next take() makes a new one.
    at.making.reset();
    if (id) {
        at.subscriptions.push_back(Shared{.id = *id, .users = 1, .made_at = now});
    }
}

bool EventSubscriptions::leave(const std::string& printer, std::int32_t id) {
    std::lock_guard lock(mutex_);
    const auto at = printers_.find(printer);
    if (at == printers_.end()) {
        return false;
    }
    auto& subscriptions = at->second.subscriptions;
    const auto it = std::ranges::find(subscriptions, id, &Shared::id);
    // False for an unknown id as well, so only the last user is told to cancel.
    if (it == subscriptions.end() || --it->users > 0) {
        return false;
    }
    subscriptions.erase(it);
    // An entry with a pending maker stays, so take() still finds its receiver.
    if (subscriptions.empty() && !at->second.making) {
        printers_.erase(at);
    }
    return true;
}

std::size_t EventSubscriptions::held() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [uri, printer] : printers_) {
        count += printer.subscriptions.size();
    }
    return count;
}

}  // namespace tavlo

#include "core/message_ledger.hpp"

#include <utility>

namespace tavlo {

MessageLedger::MessageLedger(Options options) : options_(std::move(options)) {}

MessageLedger::Clock::time_point MessageLedger::now() const {
    return options_.now ? options_.now() : Clock::now();
}

MessageLedger::Admission MessageLedger::admit(const std::string& id, std::string lease_id) {
    const Clock::time_point at = now();
    std::lock_guard lock(mutex_);
    prune_locked(at);
    if (auto it = leases_.find(id); it != leases_.end()) {
        it->second = std::move(lease_id);
        return Admission::Renewed;
    }
    if (latest_.contains(id)) {
        remember_locked(id);
        return Admission::AcknowledgedBefore;
    }
    leases_.emplace(id, std::move(lease_id));
    return Admission::Start;
}

std::optional<std::string> MessageLedger::lease(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = leases_.find(id);
    return it == leases_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::string> MessageLedger::finish(const std::string& id, bool acknowledged) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> lease;
    if (auto it = leases_.find(id); it != leases_.end()) {
        lease = std::move(it->second);
        leases_.erase(it);
    }
    if (acknowledged) {
        remember_locked(id);
    }
    return lease;
}

std::size_t MessageLedger::handling() const {
    std::lock_guard lock(mutex_);
    return leases_.size();
}

std::size_t MessageLedger::remembered() const {
    std::lock_guard lock(mutex_);
    return latest_.size();
}

void MessageLedger::remember_locked(const std::string& id) {
    const Clock::time_point at = now();
    const std::uint64_t number = next_number_++;
    acknowledged_.push_back(Acknowledged{.id = id, .at = at, .number = number});
    latest_[id] = number;
    prune_locked(at);
}

void MessageLedger::prune_locked(Clock::time_point now) {
    while (!acknowledged_.empty() && (acknowledged_.size() > options_.max_remembered ||
                                      now - acknowledged_.front().at >= options_.remember)) {
        const Acknowledged& oldest = acknowledged_.front();
        const auto it = latest_.find(oldest.id);
        if (it != latest_.end() && it->second == oldest.number) {
            latest_.erase(it);
        }
        acknowledged_.pop_front();
    }
}

}  // namespace tavlo

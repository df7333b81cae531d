#include "core/print_schedule.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tavlo {

namespace {

// Wakes the schedule's waiters once the lock that guards a change is released: declared before
// the lock, it ends after it.
class NotifyAfter {
  public:
    explicit NotifyAfter(ChangeSignal& signal) : signal_(signal) {}
    ~NotifyAfter() {
        if (armed_) {
            signal_.notify();
        }
    }
    NotifyAfter(const NotifyAfter&) = delete;
    NotifyAfter& operator=(const NotifyAfter&) = delete;

    // Nothing anybody waits for changed.
    void cancel() { armed_ = false; }

  private:
    ChangeSignal& signal_;
    bool armed_ = true;
};

}  // namespace

PrintSchedule::PrintSchedule(Options options) : options_(options) {}

PrintSchedule::TimePoint PrintSchedule::deadline_locked(const Message& message) const {
    return message.leased_at + options_.lease - options_.reserve;
}

PrintSchedule::Duration PrintSchedule::job_time_locked(const std::string& printer) const {
    const auto it = printers_.find(printer);
    if (it == printers_.end() || it->second.recent.empty()) {
        // Nothing known yet: as if a job took the whole lease.
        return options_.lease;
    }
    return *std::ranges::max_element(it->second.recent);
}

bool PrintSchedule::fits_locked(const std::string& id, const Message& message,
                                TimePoint now) const {
    const TimePoint deadline = deadline_locked(message);
    if (now >= deadline) {
        return false;
    }
    auto booked = [&](const std::string& printer) -> std::size_t {
        const auto it = printers_.find(printer);
        return it == printers_.end() ? 0 : it->second.booked;
    };
    if (std::ranges::all_of(message.plan,
                            [&](const auto& entry) { return booked(entry.first) == 0; })) {
        return true;
    }
    if (std::ranges::any_of(message.plan, [&](const auto& entry) {
            return booked(entry.first) > 0 &&
                   booked(entry.first) + entry.second > options_.most_at_printer;
        })) {
        return false;
    }
    Duration total{};
    for (const auto& [printer, files] : message.plan) {
        const Duration until_done =
            job_time_locked(printer) * static_cast<Duration::rep>(booked(printer) + files);
        total += until_done;
        // A message booked here with a file not yet at CUPS would queue that file behind ours.
        for (const auto& [other_id, other] : messages_) {
            if (other_id == id || other.state != State::Sent) {
                continue;
            }
            const auto work = other.work.find(printer);
            if (work == other.work.end()) {
                continue;
            }
            const std::size_t not_begun = work->second.remaining - (work->second.begun ? 1 : 0);
            if (not_begun > 0 && now + until_done > deadline_locked(other)) {
                return false;
            }
        }
    }
    return now + total <= deadline;
}

bool PrintSchedule::earlier_waiter_fits_locked(const std::string& id, const Message& message,
                                               TimePoint now) const {
    for (const auto& [other_id, other] : messages_) {
        if (other_id == id || other.state != State::Unsent ||
            other.waiting_since >= message.waiting_since) {
            continue;
        }
        const bool shares = std::ranges::any_of(
            other.plan, [&](const auto& entry) { return message.plan.contains(entry.first); });
        if (shares && fits_locked(other_id, other, now)) {
            return true;
        }
    }
    return false;
}

void PrintSchedule::prune_locked(TimePoint now) {
    std::erase_if(messages_, [&](const auto& entry) {
        return entry.second.state == State::Leased && now - entry.second.leased_at > options_.lease;
    });
}

void PrintSchedule::leased(const std::string& id, TimePoint pulled_at) {
    const NotifyAfter notify(changed_);
    std::lock_guard lock(mutex_);
    prune_locked(pulled_at);
    messages_[id].leased_at = pulled_at;
}

PrintSchedule::Turn PrintSchedule::turn(const std::string& id, const Plan& plan, TimePoint now) {
    NotifyAfter notify(changed_);
    std::lock_guard lock(mutex_);
    auto [it, added] = messages_.try_emplace(id);
    Message& message = it->second;
    if (added) {
        message.leased_at = now;
    }
    if (message.state == State::Sent) {
        notify.cancel();
        return Turn::Send;
    }
    message.plan = plan;
    if (message.state != State::Unsent) {
        message.state = State::Unsent;
        message.waiting_since = next_waiter_++;
    }
    if (now >= deadline_locked(message)) {
        // Letting it go would spend one of the message's deliveries and print nothing.
        book_locked(message);
        return Turn::Late;
    }
    if (!send_waiters_locked(now)) {
        // Only waiters asking again: waking them would have them ask again, and so on.
        notify.cancel();
    }
    return message.state == State::Sent ? Turn::Send : Turn::Wait;
}

std::optional<PrintSchedule::TimePoint> PrintSchedule::deadline(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    if (it == messages_.end()) {
        return std::nullopt;
    }
    return deadline_locked(it->second);
}

void PrintSchedule::book_locked(Message& message) {
    message.state = State::Sent;
    for (const auto& [printer, files] : message.plan) {
        printers_[printer].booked += files;
        message.work[printer].remaining = files;
    }
}

// Books every waiting message that fits now, in the order they began waiting, so that one whose
// turn has come goes at once, not only when it next asks; a booked message is sent when it asks.
// Whether it booked any.
bool PrintSchedule::send_waiters_locked(TimePoint now) {
    std::vector<std::pair<std::uint64_t, std::string>> waiting;
    for (const auto& [id, message] : messages_) {
        if (message.state == State::Unsent) {
            waiting.emplace_back(message.waiting_since, id);
        }
    }
    std::ranges::sort(waiting);
    bool booked = false;
    for (const auto& [since, id] : waiting) {
        Message& message = messages_.at(id);
        if (!earlier_waiter_fits_locked(id, message, now) && fits_locked(id, message, now)) {
            book_locked(message);
            booked = true;
        }
    }
    return booked;
}

void PrintSchedule::file_began(const std::string& id, const std::string& printer, TimePoint now) {
    const NotifyAfter notify(changed_);
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    if (it == messages_.end()) {
        return;
    }
    const auto work = it->second.work.find(printer);
    if (work != it->second.work.end() && work->second.remaining > 0) {
        work->second.begun = true;
        work->second.began_at = now;
    }
}

void PrintSchedule::file_at_cups(const std::string& id, const std::string& printer,
                                 std::int32_t job_id) {
    const NotifyAfter notify(changed_);
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    if (it == messages_.end()) {
        return;
    }
    const auto work = it->second.work.find(printer);
    if (work != it->second.work.end() && work->second.begun) {
        work->second.at_cups = job_id;
    }
}

void PrintSchedule::file_ended(const std::string& id, const std::string& printer, bool completed,
                               TimePoint now) {
    const NotifyAfter notify(changed_);
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    if (it == messages_.end()) {
        return;
    }
    it->second.behind = false;
    const auto work = it->second.work.find(printer);
    if (work == it->second.work.end() || work->second.remaining == 0) {
        return;
    }
    Printer& at = printers_[printer];
    --work->second.remaining;
    --at.booked;
    if (completed && work->second.begun) {
        // Behind a job of ours the printer was busy until that one ended: only the rest is this
        // job's.
        const TimePoint from =
            at.last_end ? std::max(work->second.began_at, *at.last_end) : work->second.began_at;
        at.recent.push_back(now - from);
        while (at.recent.size() > options_.recent) {
            at.recent.pop_front();
        }
        at.last_end = now;
    }
    work->second.begun = false;
    work->second.at_cups.reset();
}

void PrintSchedule::behind(const std::string& id, bool waiting) {
    NotifyAfter notify(changed_);
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    if (it != messages_.end() && it->second.state == State::Sent && it->second.behind != waiting) {
        it->second.behind = waiting;
        return;
    }
    // Told at every poll: only a change is news.
    notify.cancel();
}

void PrintSchedule::release(const std::string& id) {
    const NotifyAfter notify(changed_);
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(id);
    if (it == messages_.end()) {
        return;
    }
    for (const auto& [printer, work] : it->second.work) {
        printers_[printer].booked -= work.remaining;
    }
    messages_.erase(it);
}

// Whether every begun file of `message` is at CUPS behind an open job of ours that CUPS took
// before it at the same printer; `first` holds the earliest such job of each printer.
bool PrintSchedule::waits_behind_ours_locked(
    const Message& message, const std::map<std::string, std::int32_t>& first) const {
    bool any = false;
    for (const auto& [printer, work] : message.work) {
        if (!work.begun) {
            continue;
        }
        if (!work.at_cups || *work.at_cups == first.at(printer)) {
            return false;
        }
        any = true;
    }
    return any;
}

std::size_t PrintSchedule::without_place() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::int32_t> first;
    for (const auto& [id, message] : messages_) {
        for (const auto& [printer, work] : message.work) {
            if (work.begun && work.at_cups) {
                auto [it, added] = first.try_emplace(printer, *work.at_cups);
                it->second = std::min(it->second, *work.at_cups);
            }
        }
    }
    return static_cast<std::size_t>(std::ranges::count_if(messages_, [&](const auto& entry) {
        const Message& message = entry.second;
        return message.state == State::Unsent ||
               (message.state == State::Sent &&
                (message.behind || waits_behind_ours_locked(message, first)));
    }));
}

std::size_t PrintSchedule::unsent() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(
        messages_, [](const auto& entry) { return entry.second.state == State::Unsent; }));
}

// How long the open files of `message` can be expected to take from `now`: at each printer, the
// jobs of ours CUPS prints before its own, its own and its files still to send, each at the
// printer's job time, less what the job printing there has already had.
PrintSchedule::Duration PrintSchedule::time_to_finish_locked(const Message& message,
                                                             TimePoint now) const {
    Duration total{};
    for (const auto& [printer, work] : message.work) {
        if (work.remaining == 0) {
            continue;
        }
        const auto at = printers_.find(printer);
        const std::size_t booked = at == printers_.end() ? 0 : at->second.booked;
        // Not yet at CUPS: whatever is booked there may come first.
        std::size_t ahead = booked;
        std::optional<TimePoint> printing_since;
        if (work.begun) {
            ahead = work.remaining;
            for (const auto& [other_id, other] : messages_) {
                const auto theirs = other.work.find(printer);
                if (&other == &message || theirs == other.work.end() || !theirs->second.begun) {
                    continue;
                }
                const bool before = theirs->second.at_cups &&
                                    (!work.at_cups || *theirs->second.at_cups < *work.at_cups);
                if (before) {
                    ++ahead;
                    const TimePoint from = theirs->second.began_at;
                    printing_since = printing_since ? std::min(*printing_since, from) : from;
                }
            }
            if (!printing_since) {
                printing_since = work.began_at;
            }
        }
        const Duration each = job_time_locked(printer);
        Duration here = each * static_cast<Duration::rep>(ahead);
        if (printing_since) {
            // The printer works on the first of them since that one went, or since its last end.
            TimePoint from = *printing_since;
            if (at != printers_.end() && at->second.last_end) {
                from = std::max(from, *at->second.last_end);
            }
            here -= std::min(each, std::max(Duration{}, now - from));
        }
        total += here;
    }
    return total;
}

bool PrintSchedule::outlived_lease(TimePoint now) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(messages_, [&](const auto& entry) {
        const Message& message = entry.second;
        return message.state == State::Sent && now - message.leased_at > options_.lease &&
               time_to_finish_locked(message, now) > options_.lease - options_.reserve;
    });
}

PrintSchedule::Duration PrintSchedule::job_time(const std::string& printer) const {
    std::lock_guard lock(mutex_);
    return job_time_locked(printer);
}

}  // namespace tavlo

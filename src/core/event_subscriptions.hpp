#pragma once

// The pull subscriptions to a printer's job-completed events that the desk's files share: while
// files of ours are followed at a printer they use one subscription, so CUPS keeps one (it keeps
// at most 100 for all programs by default) and records each event once, however many files of
// ours wait there. Only the bookkeeping; the requests are the caller's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/stop_channel.hpp"

namespace tavlo {

// How long after it was made a subscription still takes new files: well inside its lease at
// CUPS (8 hours), with room for the longest a file is followed.
inline constexpr std::chrono::hours kSubscriptionJoinableFor{1};

// Thread-safe; its lock is held only for in-memory work. Times are of the steady clock, given by
// the caller.
class EventSubscriptions {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // What a file that needs a subscription to its printer does.
    struct Turn {
        // A subscription it now shares ...
        std::optional<std::int32_t> joined = {};
        // ... or it makes one, says made() when the answer came, and then sends `make` ...
        std::optional<StopSender> make = {};
        // ... or it waits for the one being made, then joins it if it came.
        std::optional<StopReceiver> wait = {};
    };

    EventSubscriptions() = default;
    EventSubscriptions(const EventSubscriptions&) = delete;
    EventSubscriptions& operator=(const EventSubscriptions&) = delete;

    Turn take(const std::string& printer, TimePoint now);
    // After a wait: the subscription now to be had, counting one more user; nullopt when the one
    // being made did not come.
    std::optional<std::int32_t> join(const std::string& printer, TimePoint now);
    // The answer to the maker: the subscription it made, with the maker as its one user, or none;
    // then `make.send()` wakes those that wait.
    void made(const std::string& printer, std::optional<std::int32_t> id, TimePoint now);
    // A user is done with subscription `id`; true when it was the last: the caller cancels it at
    // CUPS (nobody joins it any more).
    bool leave(const std::string& printer, std::int32_t id);

    // Subscriptions held now, for tests.
    std::size_t held() const;

  private:
    struct Shared {
        std::int32_t id = 0;
        std::size_t users = 0;
        TimePoint made_at{};
    };
    struct Printer {
        std::vector<Shared> subscriptions;
        std::optional<StopReceiver> making;
    };

    std::optional<std::int32_t> join_locked(Printer& printer, TimePoint now);

    mutable std::mutex mutex_;
    std::map<std::string, Printer> printers_;
};

}  // namespace tavlo

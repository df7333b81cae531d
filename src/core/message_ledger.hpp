#pragma once

// The queue messages this desk is printing, with the newest lease each was delivered with, and
// the ids of those it acknowledged lately. The queue delivers a message again when its lease runs
// out, also while our own task still prints it; the ledger keeps that delivery from printing the
// files a second time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavlo {

// How long, and how many, acknowledged ids are remembered: an ack that reached the queue after
// the lease ran out comes back as a delivery, and that delivery must not print.
inline constexpr std::chrono::hours kRememberAcknowledged{1};
inline constexpr std::size_t kMaxRememberedAcknowledged = 10'000;

// Thread-safe: the client loop admits deliveries while message tasks end on other threads. Its
// lock is held only for in-memory work, never across a wait.
class MessageLedger {
  public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::chrono::steady_clock::duration remember = kRememberAcknowledged;
        std::size_t max_remembered = kMaxRememberedAcknowledged;
        // The clock of the remembered ids; empty: the steady clock.
        std::function<Clock::time_point()> now = {};
    };

    enum class Admission {
        Start,              // new to this desk: print it
        Renewed,            // being printed here: its newest lease replaced the old one
        AcknowledgedBefore  // acknowledged lately: acknowledge it again, print nothing
    };

    MessageLedger() : MessageLedger(Options{}) {}
    explicit MessageLedger(Options options);

    // Takes one delivery of message `id` with lease `lease_id`.
    Admission admit(const std::string& id, std::string lease_id);

    // The newest lease of a message being handled; nullopt for one that is not.
    std::optional<std::string> lease(const std::string& id) const;

    // Ends the handling of `id` just before its answer goes out and returns the lease to answer
    // with: the newest one (nullopt when `id` is not being handled). `acknowledged` remembers the
    // id. A delivery that comes while the answer is on its way is then a delivery of its own: one
    // of an acknowledged message is acknowledged again, one of a retried message prints.
    std::optional<std::string> finish(const std::string& id, bool acknowledged);

    std::size_t handling() const;
    std::size_t remembered() const;

  private:
    struct Acknowledged {
        std::string id;
        Clock::time_point at;
        std::uint64_t number;
    };

    Clock::time_point now() const;
    void remember_locked(const std::string& id);
    void prune_locked(Clock::time_point now);

    Options options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> leases_;  // id -> newest lease
    // Acknowledged ids, oldest first; `latest_` holds the number of each id's latest entry, so an
    // older entry of an id acknowledged again leaves the front without forgetting the id.
    std::deque<Acknowledged> acknowledged_;
    std::unordered_map<std::string, std::uint64_t> latest_;
    std::uint64_t next_number_ = 0;
};

}  // namespace tavlo

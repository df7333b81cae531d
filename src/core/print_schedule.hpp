#pragma once

// When the queue messages in hand go to their printers. A message is sent to a printer when it
// can be expected to be done there within what is left of its lease, so that its answer reaches
// the queue before the queue could hand it to another desk; until then it waits unsent, and when
// its lease is about to run out it goes all the same: CUPS keeps it until its turn, and the desk
// follows it past the lease. A printer with nothing of ours booked takes the next message however
// long it prints. The expectation is the jobs of ours booked at the printer and the message's
// own, each at the longest of that printer's recent job times; a printer without one yet counts a
// whole lease a job, so it takes one message at a time until its first job has ended. However
// quick a printer, at most `most_at_printer` files of ours are booked at it at once (CUPS refuses
// every job beyond its limit of active jobs, 500 by default, for all printers together), unless
// a message's lease is running out.
//
// Also says which messages take none of the client loop's places: those waiting unsent, and those
// whose open job waits at CUPS behind another job: as the poll of that job last said, or because
// a job of ours that CUPS took before it at the same printer (a lower job id) has not ended yet.
// And whether a pull now would only spend a delivery: while a message in hand has outlived its
// lease and cannot be expected to be done within a fresh one, the queue would hand it to us again
// only to count that lease as failed too, and drop it at its limit of deliveries.
//
// Every change wakes whoever waits on changes(): the client loop for a free place, and messages
// waiting for their turn.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "async/change_signal.hpp"
#include "async/stop_channel.hpp"

namespace tavlo {

// How long a pull leases its messages to us.
inline constexpr std::chrono::milliseconds kQueueLease{180'000};
// Kept back from every lease: the last poll, the webhook and the acknowledgement after a job.
inline constexpr std::chrono::seconds kLeaseReserve{20};
// How many of a printer's latest job times its estimate looks at.
inline constexpr std::size_t kRecentJobTimes = 8;
// How many files of ours are booked at one printer at most.
inline constexpr std::size_t kMostJobsAtPrinter = 100;

// Thread-safe; its lock is held only for in-memory work. Times are of the steady clock, given by
// the caller.
class PrintSchedule {
  public:
    using SteadyClock = std::chrono::steady_clock;
    using TimePoint = SteadyClock::time_point;
    using Duration = SteadyClock::duration;

    struct Options {
        Duration lease = kQueueLease;
        Duration reserve = kLeaseReserve;
        std::size_t recent = kRecentJobTimes;
        std::size_t most_at_printer = kMostJobsAtPrinter;
    };

    enum class Turn {
        Send,  // booked: print it now
        Late,  // its lease is running out: booked all the same, to wait at CUPS for its turn
        Wait,  // not yet: ask again at the next change, or at deadline() at the latest
    };

    // Files of one message by printer URI.
    using Plan = std::map<std::string, std::size_t>;

    PrintSchedule() : PrintSchedule(Options{}) {}
    explicit PrintSchedule(Options options);

    Duration lease() const { return options_.lease; }

    // A delivery of `id` by a pull that went out at `pulled_at`: its lease ends no earlier than a
    // lease after that. A delivery while the message is in hand renews it.
    void leased(const std::string& id, TimePoint pulled_at);

    // Whether message `id`, whose files go to the printers of `plan`, is sent now; when so, its
    // files are booked at those printers until they end or the message is released. Messages
    // that wait go in the order they began waiting, where they share a printer; each asking also
    // books every other waiting message whose turn has come, which is sent when it next asks.
    // From deadline() on a message is sent whatever is booked ahead of it.
    Turn turn(const std::string& id, const Plan& plan, TimePoint now);
    // When the lease of message `id` is about to run out: the last moment it waits unsent.
    std::optional<TimePoint> deadline(const std::string& id) const;

    // A booked file of `id` went to `printer` (its job is at CUPS, or about to be) ...
    void file_began(const std::string& id, const std::string& printer, TimePoint now);
    // ... CUPS holds its job `job_id`, and prints a printer's jobs in the order of their ids ...
    void file_at_cups(const std::string& id, const std::string& printer, std::int32_t job_id);
    // ... and ended; a completed job's time goes into the printer's estimate.
    void file_ended(const std::string& id, const std::string& printer, bool completed,
                    TimePoint now);
    // Whether the open job of `id` waits at CUPS behind another job (pending on a busy printer).
    void behind(const std::string& id, bool waiting);
    // The message is done here (answered, or its task ended): its bookings go.
    void release(const std::string& id);

    // Messages in hand that take no place: unsent ones and those waiting behind another job.
    std::size_t without_place() const;
    std::size_t unsent() const;
    // Whether a message in hand has outlived its lease and cannot be expected to be done within
    // a fresh one at `now`. The estimate shrinks while a job prints, so a waiter looks again
    // after `recheck` at the latest.
    bool outlived_lease(TimePoint now) const;
    static constexpr Duration recheck = std::chrono::seconds(1);
    // The time one more job of ours is expected to take at `printer`.
    Duration job_time(const std::string& printer) const;

    // Stops at the next change of the schedule; take it before looking, then wait on it.
    StopReceiver changes() const { return changed_.next(); }
    // Something the client loop counts changed outside the schedule (a message left the ledger).
    void notify() { changed_.notify(); }

  private:
    struct Work {
        std::size_t remaining = 0;
        bool begun = false;
        TimePoint began_at{};
        // The job's id at CUPS; unset until CUPS holds it.
        std::optional<std::int32_t> at_cups;
    };
    enum class State { Leased, Unsent, Sent };
    struct Message {
        TimePoint leased_at{};
        State state = State::Leased;
        std::uint64_t waiting_since = 0;
        Plan plan;
        std::map<std::string, Work> work;
        bool behind = false;
    };
    struct Printer {
        std::deque<Duration> recent;
        std::optional<TimePoint> last_end;
        std::size_t booked = 0;
    };

    TimePoint deadline_locked(const Message& message) const;
    Duration job_time_locked(const std::string& printer) const;
    bool fits_locked(const std::string& id, const Message& message, TimePoint now) const;
    bool earlier_waiter_fits_locked(const std::string& id, const Message& message,
                                    TimePoint now) const;
    void prune_locked(TimePoint now);
    void book_locked(Message& message);
    bool send_waiters_locked(TimePoint now);
    Duration time_to_finish_locked(const Message& message, TimePoint now) const;
    bool waits_behind_ours_locked(const Message& message,
                                  const std::map<std::string, std::int32_t>& first) const;

    Options options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Message> messages_;
    std::unordered_map<std::string, Printer> printers_;
    std::uint64_t next_waiter_ = 0;
    ChangeSignal changed_;
};

}  // namespace tavlo

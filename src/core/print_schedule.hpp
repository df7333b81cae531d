#pragma once

// When the queue messages in hand go to their printers. A message is sent to a printer only when
// it can be expected to be done there within what is left of its lease, so that its answer reaches
// the queue before the queue could hand it to another desk; until then it waits unsent. A printer
// with nothing of ours booked takes the next message however long it prints. The expectation is
// the jobs of ours booked at the printer and the message's own, each at the longest of that
// printer's recent job times; a printer without one yet counts a whole lease a job, so it takes
// one message at a time until its first job has ended. However quick a printer, at most
// `most_at_printer` files of ours are booked at it at once: CUPS refuses every job beyond its
// limit of active jobs (500 by default, for all printers together).
//
// Also says which messages take none of the client loop's places: those waiting unsent, and those
// whose open job waits at CUPS behind another job: as the poll of that job last said, or because
// a job of ours that CUPS took before it at the same printer (a lower job id) has not ended yet.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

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
        Send,   // booked: print it now
        Wait,   // not yet: ask again shortly
        LetGo,  // its lease ran out unsent: neither acknowledge nor retry it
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
    Turn turn(const std::string& id, const Plan& plan, TimePoint now);

    // A booked file of `id` went to `printer` (its job is at CUPS, or about to be) ...
    void file_began(const std::string& id, const std::string& printer, TimePoint now);
    // ... CUPS holds its job `job_id`, and prints a printer's jobs in the order of their ids ...
    void file_at_cups(const std::string& id, const std::string& printer, std::int32_t job_id);
    // ... and ended; a completed job's time goes into the printer's estimate.
    void file_ended(const std::string& id, const std::string& printer, bool completed,
                    TimePoint now);
    // Whether the open job of `id` waits at CUPS behind another job (pending on a busy printer).
    void behind(const std::string& id, bool waiting);
    // The message is done here (answered, let go, or its task ended): its bookings go.
    void release(const std::string& id);

    // Messages in hand that take no place: unsent ones and those waiting behind another job.
    std::size_t without_place() const;
    std::size_t unsent() const;
    // The time one more job of ours is expected to take at `printer`.
    Duration job_time(const std::string& printer) const;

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
    void send_waiters_locked(TimePoint now);
    bool waits_behind_ours_locked(const Message& message,
                                  const std::map<std::string, std::int32_t>& first) const;

    Options options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Message> messages_;
    std::unordered_map<std::string, Printer> printers_;
    std::uint64_t next_waiter_ = 0;
};

}  // namespace tavlo

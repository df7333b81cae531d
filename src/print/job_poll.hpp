#pragma once

// Reading one Get-Job-Attributes answer and deciding, poll by poll, what becomes of the job.
// No requests here: print_and_poll sends them and acts on the decisions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_ledger.hpp"
#include "ipp/ipp_message.hpp"

namespace tavlo {

// What one answer says about the job, from its first job group (later ones are ignored; where
// the group names an attribute twice, the first occurrence counts).
struct JobSnapshot {
    // "job-state" when it is an enum; an integer or any other kind counts as absent.
    std::optional<std::int32_t> state;
    // "job-state-reasons", each value's text form, in order; empty when absent.
    std::vector<std::string> reasons;
    // "job-state-message" as text, whatever its kind, when present.
    std::optional<std::string> message;
    // "job-originating-user-name": the owner the server recorded; absent when not given or empty.
    std::optional<std::string> owner;
    // "job-name" as text, when present.
    std::optional<std::string> name;
    // The answer's IPP status code.
    std::uint16_t status = 0;
    // How far the job has got: "job-impressions-completed", "job-media-sheets-completed" and
    // "job-k-octets-processed" when given as integers.
    std::optional<std::int32_t> impressions;
    std::optional<std::int32_t> sheets;
    std::optional<std::int32_t> k_octets;
    // Set by the caller for a pending job: the printer is printing another job, so this one is
    // waiting its turn (Get-Printer-Attributes "printer-state" 4).
    bool printer_busy = false;
};

JobSnapshot read_job_snapshot(const ipp::Response& answer);

// `text` as a debug literal: "None" when absent, else Some("…") with \" \\ \n \r \t \0 and
// \u{…} for the other control characters.
std::string debug_text(const std::optional<std::string>& text);

// Poll limits: the poll that brings a count to its limit ends the job. Tests shorten them; the
// failure texts of the first three keep naming the defaults.
struct PollLimits {
    std::int32_t pending = 30;
    std::int32_t stopped = 15;
    std::int32_t processing = 120;
    // Polls in a row without a state of 3 to 9 (no job group, no enum job-state, or another
    // number): a job whose history the server purged would otherwise be followed for ever.
    std::int32_t unusable = 30;
    // Get-Job-Attributes requests in a row that got no answer (refused, an HTTP error status,
    // no IPP in the body, an IPP error status, the IPP time limit), and for how long at least: a
    // CUPS that restarts (a package upgrade) must not make us give up a job it goes on to print.
    // Any answer starts both again.
    std::int32_t failed = 5;
    std::chrono::steady_clock::duration failed_for = std::chrono::minutes(2);
    // Polls in all, answered or not, since the job last showed progress. States that take turns
    // reset each other's counts, so without this a job could be followed for ever.
    std::int32_t total = 300;
    // Polls in all, whatever the job showed: a printer whose counters rise for ever still ends
    // (six hours at one poll a second).
    std::int32_t absolute = 6 * 3600;
};

// Requests in a row that got no answer, and since when: the desk gives up only once
// `limits.failed` of them have come over at least `limits.failed_for`.
class FailedInARow {
  public:
    // Counts one at `at`; true when the limits are reached.
    bool add(std::chrono::steady_clock::time_point at, const PollLimits& limits);
    void reset() { count_ = 0; }

  private:
    std::int32_t count_ = 0;
    std::chrono::steady_clock::time_point first_{};
};

struct PollDecision {
    enum class Action {
        Continue,       // pause, then poll again
        Completed,      // state 9: notify the webhook, then succeed
        Failed,         // fail without Cancel-Job: canceled or aborted at the printer, or CUPS
                        // gave no answer for long (the job may still print: `job_open`)
        CancelAndFail,  // send Cancel-Job, then fail
        Vanished,       // CUPS no longer knows the job: find out what it can tell (VanishedJob)
                        // and hand that to JobPoller::vanished
    };
    Action action = Action::Continue;
    std::string failure;  // the failure text for Failed and CancelAndFail
    // Failed and CancelAndFail: how the file's row shows it. A job given up at a limit, or ended
    // at the printer, stalled there (Stuck); one CUPS stopped answering about failed.
    FileOutcome outcome = FileOutcome::Stuck;
    // Failed only: CUPS may still print the job, so a later delivery follows it again.
    bool job_open = false;
    // Failed only: the job was seen canceled or aborted, as CUPS also shows a job whose printer
    // is being deleted; the caller asks whether the printer is still there (went_with_printer).
    bool ended_at_cups = false;
};

// What CUPS could tell of a job it answered client-error-not-found for.
struct VanishedJob {
    // CUPS no longer knows the job's printer either: the job went with its queue.
    bool printer_gone = false;
    // The job's end as CUPS announced it (JobEvents), when that was on record.
    std::optional<JobSnapshot> end;
};

// The counters of one job's polling, all 0 at the start. Every failure it decides is
// CancelAndFail but the printer's own cancel or abort (Failed), so a job we give up on never
// prints later.
class JobPoller {
  public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // `now` times the failed polls in a row; empty: the steady clock.
    explicit JobPoller(std::int32_t job_id, PollLimits limits = {}, Now now = {})
        : job_id_(job_id), limits_(limits), now_(std::move(now)) {}

    // Takes one answered poll's snapshot and decides. A job whose progress counters rose since
    // the last poll starts its processing, stopped and total counts again; a pending job whose
    // printer is busy with another is waiting its turn and counts toward no limit but the
    // absolute one. Logs, target kelvaro::ipp: the warning
    // "Could not retrieve job state for job {}" for a snapshot without state, otherwise the line
    // "Job {} state: {} | reasons: [{}] | msg: {}", then the decision's own line (the warning of a
    // failure, or "Job {} completed successfully"). An answer "client-error-not-found" for the job
    // CUPS accepted is Vanished: CUPS forgot it, printed or not. Any other error status is a
    // failed poll.
    PollDecision step(const JobSnapshot& snapshot);

    // Decides on a Vanished job from what CUPS could tell. Its printer gone: Failed (the row
    // Failed, the job not open). Its end on record: decided as a poll showing that end would be
    // (completed, canceled or aborted). Nothing on record: it ended and its history is gone, so it
    // counts as printed (Completed), with the warning of that and one that the end is
    // unconfirmed: a job that never printed looks the same there.
    PollDecision vanished(const VanishedJob& what);

    // The job's printer is no longer known to CUPS: the job went with its queue and did not
    // print. Failed (the row Failed, the job not open), with a warning.
    PollDecision went_with_printer();

    // Takes a poll that got no answer, `error` being the IPP client's text. Until `limits.failed`
    // failures in a row have come over at least `limits.failed_for` it logs the warning "Polling
    // job {} failed, asking again: {}" and goes on; then it fails with "Error polling job status
    // for job {}: {}" and this last error, without Cancel-Job (it would not arrive either), the
    // job left open.
    PollDecision failed(std::string_view error);

  private:
    PollDecision decide(const JobSnapshot& snapshot);
    // A job that names no error and has not ended: the count of its state (pending, processing or
    // stopped) against that state's limit; any other state counts as unusable.
    PollDecision wait_in(std::int32_t state, const JobSnapshot& snapshot);
    // True when a progress counter rose above the highest value it showed before.
    bool progressed(const JobSnapshot& snapshot);
    PollDecision count_unusable();
    // Counts the poll against the total and turns a Continue at the total into the end.
    PollDecision counted(PollDecision decision);

    std::chrono::steady_clock::time_point now() const;

    std::int32_t job_id_;
    PollLimits limits_;
    Now now_;
    FailedInARow failed_;
    std::int32_t pending_ = 0;
    std::int32_t stopped_ = 0;
    std::int32_t processing_ = 0;
    std::int32_t unusable_ = 0;
    std::int32_t polls_ = 0;
    std::int32_t all_polls_ = 0;
    std::optional<std::int32_t> impressions_;
    std::optional<std::int32_t> sheets_;
    std::optional<std::int32_t> k_octets_;
};

// True when a reason, lower-cased, contains "error", "aborted", "canceled", "failed", "stopped",
// "media-jam", "offline", "tray-missing", "toner-empty" or "door-open".
bool names_explicit_error(const std::vector<std::string>& reasons);

}  // namespace tavlo

#pragma once

// Reading one Get-Job-Attributes answer and deciding, poll by poll, what becomes of the job.
// No requests here: print_and_poll sends them and acts on the decisions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // no IPP in the body, the IPP time limit). A server that stalls for a moment must not make us
    // give up a job it goes on to print; any answer starts the count again.
    std::int32_t failed = 5;
    // Polls in all, answered or not. States that take turns reset each other's counts, so
    // without this a job could be followed for ever.
    std::int32_t total = 300;
};

struct PollDecision {
    enum class Action {
        Continue,       // pause, then poll again
        Completed,      // state 9: notify the webhook, then succeed
        Failed,         // canceled or aborted at the printer: fail without Cancel-Job
        CancelAndFail,  // send Cancel-Job, then fail
    };
    Action action = Action::Continue;
    std::string failure;  // the failure text for Failed and CancelAndFail
};

// The counters of one job's polling, all 0 at the start. Every failure it decides is
// CancelAndFail but the printer's own cancel or abort (Failed), so a job we give up on never
// prints later.
class JobPoller {
  public:
    explicit JobPoller(std::int32_t job_id, PollLimits limits = {})
        : job_id_(job_id), limits_(limits) {}

    // Takes one answered poll's snapshot and decides. Logs, target kelvaro::ipp: the warning
    // "Could not retrieve job state for job {}" for a snapshot without state, otherwise the line
    // "Job {} state: {} | reasons: [{}] | msg: {}", then the decision's own line (the warning of a
    // failure, or "Job {} completed successfully").
    PollDecision step(const JobSnapshot& snapshot);

    // Takes a poll that got no answer, `error` being the IPP client's text. Below the limit of
    // failures in a row it logs the warning "Polling job {} failed, asking again: {}" and goes
    // on; at the limit it gives "Error polling job status for job {}: {}" with this last error.
    PollDecision failed(std::string_view error);

  private:
    PollDecision decide(const JobSnapshot& snapshot);
    PollDecision count_unusable();
    // Counts the poll against the total and turns a Continue at the total into the end.
    PollDecision counted(PollDecision decision);

    std::int32_t job_id_;
    PollLimits limits_;
    std::int32_t pending_ = 0;
    std::int32_t stopped_ = 0;
    std::int32_t processing_ = 0;
    std::int32_t unusable_ = 0;
    std::int32_t failed_ = 0;
    std::int32_t polls_ = 0;
};

// True when a reason, lower-cased, contains "error", "aborted", "canceled", "failed", "stopped",
// "media-jam", "offline", "tray-missing", "toner-empty" or "door-open".
bool names_explicit_error(const std::vector<std::string>& reasons);

}  // namespace tavlo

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

// Poll limits: the poll that brings a count to its limit ends the job.
inline constexpr std::int32_t kPendingPollLimit = 30;
inline constexpr std::int32_t kStoppedPollLimit = 15;
inline constexpr std::int32_t kProcessingPollLimit = 120;
// Polls in a row without a state of 3 to 9 (no job group, no enum job-state, or another number):
// a job whose history the server purged would otherwise be followed for ever.
inline constexpr std::int32_t kUnusablePollLimit = 30;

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

// The counters of one job's polling, all 0 at the start.
class JobPoller {
  public:
    explicit JobPoller(std::int32_t job_id) : job_id_(job_id) {}

    // Takes one poll's snapshot and decides. Logs, target kelvaro::ipp: the warning "Could not
    // retrieve job state for job {}" for a snapshot without state, otherwise the line "Job {}
    // state: {} | reasons: [{}] | msg: {}", then the decision's own line (the warning of a failure,
    // or "Job {} completed successfully").
    PollDecision step(const JobSnapshot& snapshot);

  private:
    PollDecision count_unusable();

    std::int32_t job_id_;
    std::int32_t pending_ = 0;
    std::int32_t stopped_ = 0;
    std::int32_t processing_ = 0;
    std::int32_t unusable_ = 0;
};

// True when a reason, lower-cased, contains "error", "aborted", "canceled", "failed", "stopped",
// "media-jam", "offline", "tray-missing", "toner-empty" or "door-open".
bool names_explicit_error(const std::vector<std::string>& reasons);

}  // namespace tavlo

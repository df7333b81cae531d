/*
 * Turns each Get-Job-Attributes answer into a JobSnapshot and feeds it to one JobPoller, whose
 * counters persist across polls and pick between polling again, completing, failing, or cancelling
 * and failing. step takes answered polls, failed takes polls with no answer, and vanished settles
 * a job CUPS no longer knows. decide and wait_in apply the state rules, while counted bounds the
 * total and absolute number of polls behind step and failed.
 */
#include "print/job_poll.hpp"

#include <fmt/format.h>

#include <array>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

namespace {

// Matched as substrings, not whole keywords: "printer-stopped" and "media-jam-warning" both count
// as errors.
constexpr std::array<std::string_view, 10> kErrorKeywords = {
    "error",     "aborted", "canceled",     "failed",      "stopped",
    "media-jam", "offline", "tray-missing", "toner-empty", "door-open",
};

// Reasons {"a", "b"} give "a, b"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& reasons) {
    return fmt::format("{}", fmt::join(reasons, ", "));
}

constexpr std::uint16_t kLastSuccessfulStatus = 0x00FF;
constexpr std::uint16_t kClientErrorNotFound = 0x0406;

// The outcome stays the default Stuck and the job is not left open, since the caller cancels it.
PollDecision cancel_and_fail(std::string failure) {
    return {PollDecision::Action::CancelAndFail, std::move(failure)};
}

}  // namespace

// The status is copied even when the answer has no job group; then every other field stays empty
// or absent.
JobSnapshot read_job_snapshot(const ipp::Response& answer) {
    JobSnapshot snapshot;
    snapshot.status = answer.status_code;
    const ipp::Group* job = answer.find_group(ipp::GroupTag::Job);
    if (!job) {
        return snapshot;
    }
    if (const ipp::Attribute* state = job->find("job-state")) {
        const ipp::Value* value = state->first();
        if (value && value->tag() == ipp::ValueTag::Enum) {
            snapshot.state = value->as_integer();
        }
    }
    if (const ipp::Attribute* reasons = job->find("job-state-reasons")) {
        for (const ipp::Value& value : reasons->values) {
            snapshot.reasons.push_back(value.text_form());
        }
    }
    if (const ipp::Attribute* message = job->find("job-state-message")) {
        snapshot.message = message->text_form();
    }
    auto counter = [&](const char* name) -> std::optional<std::int32_t> {
        const ipp::Attribute* attribute = job->find(name);
        const ipp::Value* value = attribute ? attribute->first() : nullptr;
        if (!value || value->tag() != ipp::ValueTag::Integer) {
            return std::nullopt;
        }
        return value->as_integer();
    };
    snapshot.impressions = counter("job-impressions-completed");
    snapshot.sheets = counter("job-media-sheets-completed");
    snapshot.k_octets = counter("job-k-octets-processed");
    if (const ipp::Attribute* name = job->find("job-name")) {
        snapshot.name = name->text_form();
    }
    if (const ipp::Attribute* owner = job->find("job-originating-user-name")) {
        // Only the first value is read, and an empty name counts as no owner.
        std::string name = owner->first() ? owner->first()->text_form() : std::string();
        if (!name.empty()) {
            snapshot.owner = std::move(name);
        }
    }
    return snapshot;
}

std::string debug_text(const std::optional<std::string>& text) {
    if (!text) {
        return "None";
    }
    return "Some(" + quoted(*text, Escape::Debug) + ")";
}

bool names_explicit_error(const std::vector<std::string>& reasons) {
    for (const std::string& reason : reasons) {
        // Keywords are ASCII; no other character lower-cases into one of them.
        const std::string lower = ascii_lower(reason);
        for (std::string_view keyword : kErrorKeywords) {
            if (lower.find(keyword) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// Below the limit this returns Continue. decide clears the count for states 3 to 6, so with the
// default of 30 only 30 unusable polls in a row end the job.
PollDecision JobPoller::count_unusable() {
    ++unusable_;
    if (unusable_ >= limits_.unusable) {
        log::warn(log::ipp, "Job {} gave no usable state for {} polls, returning PendingTimeout",
                  job_id_, limits_.unusable);
        return cancel_and_fail(
            fmt::format("PendingTimeout: No usable job state for {} polls", limits_.unusable));
    }
    return {};
}

// Every decision counts as a poll, but only a Continue becomes CancelAndFail, so a real end on the
// limiting poll is kept. The absolute limit is checked first and wins when both are reached
// together; step may zero polls_ on progress, never all_polls_.
PollDecision JobPoller::counted(PollDecision decision) {
    ++polls_;
    ++all_polls_;
    if (decision.action == PollDecision::Action::Continue && all_polls_ >= limits_.absolute) {
        log::warn(log::ipp, "Job {} not finished after {} polls in all, returning PendingTimeout",
                  job_id_, limits_.absolute);
        return cancel_and_fail(fmt::format("PendingTimeout: Job not finished after {} polls in all",
                                           limits_.absolute));
    }
    if (decision.action == PollDecision::Action::Continue && polls_ >= limits_.total) {
        log::warn(log::ipp, "Job {} not finished after {} polls, returning PendingTimeout", job_id_,
                  limits_.total);
        return cancel_and_fail(
            fmt::format("PendingTimeout: Job not finished after {} polls", limits_.total));
    }
    return decision;
}

std::chrono::steady_clock::time_point JobPoller::now() const {
    return now_ ? now_() : std::chrono::steady_clock::now();
}

// The first failure of a run fixes its start, and both the count and the span must reach their
// limits. With the defaults, five failures within 30 seconds go on, and the next one two minutes
// or more after the first ends the job; reset zeroes only the count, so first_ is set again at the
// next failure.
bool FailedInARow::add(std::chrono::steady_clock::time_point at, const PollLimits& limits) {
    if (count_ == 0) {
        first_ = at;
    }
    ++count_;
    return count_ >= limits.failed && at - first_ >= limits.failed_for;
}

PollDecision JobPoller::failed(std::string_view error) {
    if (failed_.add(now(), limits_)) {
        return counted(PollDecision{
            .action = PollDecision::Action::Failed,
            .failure = fmt::format("Error polling job status for job {}: {}", job_id_, error),
            .outcome = FileOutcome::Failed,
            .job_open = true});
    }
    log::warn(log::ipp, "Polling job {} failed, asking again: {}", job_id_, error);
    // A failed poll still counts toward the total and absolute limits, so a long outage can also
    // end in CancelAndFail through counted.
    return counted({});
}

PollDecision JobPoller::step(const JobSnapshot& snapshot) {
    // Not-found is returned without counting the poll; the caller gathers what CUPS still knows
    // and passes it to vanished.
    if (snapshot.status == kClientErrorNotFound) {
        failed_.reset();
        return {PollDecision::Action::Vanished, {}};
    }
    if (snapshot.status > kLastSuccessfulStatus) {
        return failed(fmt::format("IPP status 0x{:04x}", snapshot.status));
    }
    failed_.reset();
    // Progress clears the processing, stopped and total counts, but not pending_, unusable_ or the
    // absolute count.
    if (progressed(snapshot)) {
        processing_ = 0;
        stopped_ = 0;
        polls_ = 0;
    }
    return counted(decide(snapshot));
}

PollDecision JobPoller::went_with_printer() {
    log::warn(log::ipp,
              "Job {} went with its printer, which CUPS no longer knows: it did not print",
              job_id_);
    return {.action = PollDecision::Action::Failed,
            .failure = fmt::format("Job {} was removed from CUPS with its printer", job_id_),
            .outcome = FileOutcome::Failed};
}

PollDecision JobPoller::vanished(const VanishedJob& what) {
    if (what.printer_gone) {
        return went_with_printer();
    }
    // Only a recorded end in state 7, 8 or 9 is used; an event with another state or none falls
    // through to counting the job as printed.
    if (what.end && what.end->state && *what.end->state >= 7 && *what.end->state <= 9) {
        log::info(log::ipp,
                  "Job {} is no longer known to CUPS (client-error-not-found); its end is read "
                  "from CUPS's job-completed event",
                  job_id_);
        return decide(*what.end);
    }
    log::warn(log::ipp,
              "Job {} is no longer known to CUPS (client-error-not-found); it ended and its "
              "history is gone, so it counts as printed",
              job_id_);
    log::warn(log::ipp,
              "Job {}: CUPS kept no record of how it ended, so that it printed is not confirmed",
              job_id_);
    return {PollDecision::Action::Completed, {}};
}

// A counter's first reading is not progress; only a rise above the highest value seen is.
// Impressions absent, then 5, 7, 3, 6 give progress only at 7, and after 3 and 6 the last value
// stays 7; a missing value changes nothing.
bool JobPoller::progressed(const JobSnapshot& snapshot) {
    bool rose = false;
    auto follow = [&](std::optional<std::int32_t>& last, const std::optional<std::int32_t>& now) {
        if (!now) {
            return;
        }
        // Only a new highest value is progress: a counter read back lower and up again is not.
        if (!last || *now > *last) {
            rose = rose || last.has_value();
            last = now;
        }
    };
    follow(impressions_, snapshot.impressions);
    follow(sheets_, snapshot.sheets);
    follow(k_octets_, snapshot.k_octets);
    return rose;
}

PollDecision JobPoller::decide(const JobSnapshot& snapshot) {
    if (!snapshot.state) {
        log::warn(log::ipp, "Could not retrieve job state for job {}", job_id_);
        return count_unusable();
    }
    const std::int32_t state = *snapshot.state;
    log::info(log::ipp, "Job {} state: {} | reasons: [{}] | msg: {}", job_id_, state,
              joined(snapshot.reasons), debug_text(snapshot.message));

    // States 7 and 8 were ended by CUPS or the printer, so no Cancel-Job is sent, and
    // ended_at_cups lets the caller check whether the printer was deleted. The detail prefers the
    // message, then the joined reasons, then text such as "state 8".
    if (state == 7 || state == 8) {
        const std::string detail = snapshot.message            ? *snapshot.message
                                   : !snapshot.reasons.empty() ? joined(snapshot.reasons)
                                                               : fmt::format("state {}", state);
        log::warn(log::ipp, "Job {} was canceled or aborted: {}", job_id_, detail);
        return {.action = PollDecision::Action::Failed,
                .failure = fmt::format("PendingTimeout: Job was canceled or aborted ({})", detail),
                .ended_at_cups = true};
    }
    if (state == 9) {
        log::info(log::ipp, "Job {} completed successfully", job_id_);
        return {PollDecision::Action::Completed, {}};
    }

    // Only states 3 to 6 reach this point with a usable value, since 7, 8 and 9 return above.
    const bool usable = state >= 3 && state <= 9;
    if (usable) {
        unusable_ = 0;
    }
    const bool has_detail = snapshot.message || !snapshot.reasons.empty();
    // A stopped job that gives any message or reason is an error, so only a bare state 6 counts
    // against the stopped limit in wait_in.
    if (names_explicit_error(snapshot.reasons) || (state == 6 && has_detail)) {
        const std::string detail = snapshot.message ? *snapshot.message : joined(snapshot.reasons);
        log::warn(log::ipp, "Job {} failed with explicit error: {}", job_id_, detail);
        return cancel_and_fail(fmt::format("PendingTimeout: Job error ({})", detail));
    }

    return wait_in(state, snapshot);
}

PollDecision JobPoller::wait_in(std::int32_t state, const JobSnapshot& snapshot) {
    switch (state) {
        case 3:
        case 4:
            stopped_ = 0;
            if (state == 3 && snapshot.printer_busy) {
                // Waiting behind another job: CUPS is printing, this one has its turn to come.
                pending_ = 0;
                // counted adds this poll back, so polls_ stays the same while all_polls_ still
                // rises.
                --polls_;
                return {};
            }
            // State 4, and state 3 with the printer not busy, count toward the pending limit: with
            // the default of 30, the 30th such poll in a row cancels the job. processing_ is left
            // as it was.
            ++pending_;
            if (pending_ >= limits_.pending) {
                log::warn(log::ipp, "Job {} stuck in pending for 30s, returning PendingTimeout",
                          job_id_);
                return cancel_and_fail("PendingTimeout: Job stuck in pending state for 30 seconds");
            }
            return {};
        // Entering processing clears the pending and stopped runs; the 120th processing poll in a
        // row cancels, unless progress in step zeroes processing_ first.
        case 5:
            ++processing_;
            pending_ = 0;
            stopped_ = 0;
            if (processing_ >= limits_.processing) {
                log::warn(log::ipp,
                          "Job {} processing for 120s without completing, returning PendingTimeout",
                          job_id_);
                return cancel_and_fail(
                    "PendingTimeout: Job processing for 120 seconds without completing");
            }
            return {};
        case 6:
            ++stopped_;
            pending_ = 0;
            processing_ = 0;
            if (stopped_ >= limits_.stopped) {
                log::warn(log::ipp,
                          "Job {} stuck in processing-stopped for 15s, returning PendingTimeout",
                          job_id_);
                return cancel_and_fail(
                    "PendingTimeout: Job stuck in processing-stopped state for 15 seconds");
            }
            return {};
        // States 1, 2 and any above 9 clear all three runs and count as unusable.
        default:
            pending_ = 0;
            stopped_ = 0;
            processing_ = 0;
            return count_unusable();
    }
}

}  // namespace tavlo

/*
 * Tests JobPoller, which turns each poll of a print job into a PollDecision. step takes a
 * JobSnapshot read from an answer, failed takes the text of a poll that got none, and vanished
 * settles a job once step has returned Vanished. Each decision carries an action, a failure text,
 * whether the job is left open and a file outcome, and the poller logs state lines and endings
 * along the way. Helpers build runs of snapshots, and feed drives a fresh poller until the first
 * decision that is not Continue. The readers that build snapshots from IPP answers and events, the
 * error-reason check and debug_text are tested here too.
 */
#include "print/job_poll.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "print/job_events.hpp"

namespace tavlo {
namespace {

using namespace ipp;
using Action = PollDecision::Action;
using log::Level;
using log::LogCapture;
using log::Record;

// The state is an IPP job-state number: 3 pending, 4 pending-held, 5 processing, 6
// processing-stopped, 7 canceled, 8 aborted, 9 completed. Reasons and message stay empty unless
// given.
JobSnapshot job(std::int32_t state, std::vector<std::string> reasons = {},
                std::optional<std::string> message = std::nullopt) {
    JobSnapshot snapshot;
    snapshot.state = state;
    snapshot.reasons = std::move(reasons);
    snapshot.message = std::move(message);
    return snapshot;
}

// A processing job that has printed `sheets` sheets so far.
JobSnapshot printing(std::int32_t sheets, const char* counter = "sheets") {
    // Only one counter is set, and any `counter` other than "impressions" or "k-octets" sets
    // sheets.
    JobSnapshot snapshot = job(5, {"job-printing"});
    if (std::string_view(counter) == "impressions") {
        snapshot.impressions = sheets;
    } else if (std::string_view(counter) == "k-octets") {
        snapshot.k_octets = sheets;
    } else {
        snapshot.sheets = sheets;
    }
    return snapshot;
}

// A pending job, waiting behind another that its printer prints now.
JobSnapshot waiting_its_turn() {
    // The waiting case only ever pairs state 3 with printer_busy, and the held case below shows
    // that state 4 on a busy printer still counts as pending.
    JobSnapshot snapshot = job(3, {"none"});
    snapshot.printer_busy = true;
    return snapshot;
}

// `count` processing polls whose counter rises every `every` polls.
std::vector<JobSnapshot> printing_run(int count, int every, const char* counter = "sheets") {
    std::vector<JobSnapshot> polls;
    for (int i = 0; i < count; ++i) {
        // Integer division makes the counter climb in steps. With every = 2 the values run 0, 0,
        // 1, 1, 2. With every = 1000 and 200 polls the counter stays 0 throughout, so it never
        // rises.
        polls.push_back(printing(i / every, counter));
    }
    return polls;
}

JobSnapshot no_state() {
    // A snapshot with no state at all, which the poller logs as unretrieved and counts toward the
    // row of unusable polls.
    return JobSnapshot{};
}

// A run of polls written as (count, snapshot) pieces.
std::vector<JobSnapshot> run(std::initializer_list<std::pair<int, JobSnapshot>> pieces) {
    std::vector<JobSnapshot> out;
    for (const auto& [count, snapshot] : pieces) {
        // Pieces are repeated in order, so {{3, job(5)}, {1, job(9)}} gives four polls that end in
        // completed.
        out.insert(out.end(), static_cast<std::size_t>(count), snapshot);
    }
    return out;
}

struct Outcome {
    std::size_t polls = 0;  // the poll that ended it; 0 when every poll said go on
    Action action = Action::Continue;
    std::string failure;
};

Outcome feed(const std::vector<JobSnapshot>& polls) {
    // Every run uses the default limits and job id 42, the id that the log texts expect. The poll
    // that ends a run is counted from 1, so ending on the first poll reports 1.
    JobPoller poller(42);
    for (std::size_t i = 0; i < polls.size(); ++i) {
        PollDecision decision = poller.step(polls[i]);
        if (decision.action != Action::Continue) {
            return {i + 1, decision.action, decision.failure};
        }
    }
    return {};
}

struct Case {
    std::string name;
    std::vector<JobSnapshot> polls;
    std::size_t ends_at;  // 0: never ends
    Action action;
    std::string failure;
};

TEST(JobPoller, DecidesEachRunAtTheRightPollWithTheRightText) {
    // With the default limits these texts go with the counts the cases reach: 30 pending polls, 15
    // processing-stopped, 120 processing without progress, and 30 unusable polls in a row.
    const std::string pending_limit = "PendingTimeout: Job stuck in pending state for 30 seconds";
    const std::string stopped_limit =
        "PendingTimeout: Job stuck in processing-stopped state for 15 seconds";
    const std::string processing_limit =
        "PendingTimeout: Job processing for 120 seconds without completing";
    const std::string unusable_limit = "PendingTimeout: No usable job state for 30 polls";
    // Worked traces. 15 pending then 15 pending-held end on poll 30, since both count as pending.
    // 100 processing, 5 pending and 20 processing end on poll 125, the 120th processing poll, so
    // pending polls neither end nor reset that count. 20 pending, 5 with no state and 10 pending
    // end on poll 35, the 30th pending poll. 10 with no state, 10 of state 1 and 10 of state 12
    // make 30 unusable polls in a row. An error reason ends a run at once, and the message, when
    // there is one, becomes the text.
    const Case cases[] = {
        {"completed", run({{3, job(5)}, {1, job(9)}}), 4, Action::Completed, ""},
        {"completed with errors is still completed",
         run({{1, job(9, {"job-completed-with-errors"})}}), 1, Action::Completed, ""},
        {"canceled without detail names the state", run({{1, job(7)}}), 1, Action::Failed,
         "PendingTimeout: Job was canceled or aborted (state 7)"},
        {"aborted names its reasons",
         run({{1, job(8, {"aborted-by-system", "job-canceled-at-device"})}}), 1, Action::Failed,
         "PendingTimeout: Job was canceled or aborted (aborted-by-system, job-canceled-at-device)"},
        {"the message wins over the reasons",
         run({{1, job(7, {"job-canceled-by-user"}, "Canceled by the desk")}}), 1, Action::Failed,
         "PendingTimeout: Job was canceled or aborted (Canceled by the desk)"},
        {"pending ends on the 30th poll", run({{30, job(3)}, {1, job(9)}}), 30,
         Action::CancelAndFail, pending_limit},
        {"pending-held counts as pending", run({{15, job(3)}, {15, job(4)}}), 30,
         Action::CancelAndFail, pending_limit},
        {"pending and printer-stopped is an error at once", run({{1, job(3, {"printer-stopped"})}}),
         1, Action::CancelAndFail, "PendingTimeout: Job error (printer-stopped)"},
        {"reasons are matched without case", run({{2, job(5)}, {1, job(5, {"Media-Jam"})}}), 3,
         Action::CancelAndFail, "PendingTimeout: Job error (Media-Jam)"},
        {"an error reason yields to the message",
         run({{1, job(5, {"media-jam-error"}, "Jam in tray 2")}}), 1, Action::CancelAndFail,
         "PendingTimeout: Job error (Jam in tray 2)"},
        {"processing-stopped with the reason none is an error", run({{1, job(6, {"none"})}}), 1,
         Action::CancelAndFail, "PendingTimeout: Job error (none)"},
        {"processing-stopped with a message is an error", run({{1, job(6, {}, "Paused")}}), 1,
         Action::CancelAndFail, "PendingTimeout: Job error (Paused)"},
        {"bare processing-stopped ends on the 15th poll", run({{15, job(6)}, {1, job(9)}}), 15,
         Action::CancelAndFail, stopped_limit},
        {"pending polls do not reset the processing count",
         run({{100, job(5)}, {5, job(3)}, {20, job(5)}, {1, job(9)}}), 125, Action::CancelAndFail,
         processing_limit},
        {"processing and processing-stopped reset each other",
         [] {
             // Processing and processing-stopped alternate, so neither count reaches 120 or 15. At
             // 299 polls the run stays one short of the 300-poll total that ends the same
             // alternation in the logging test.
             std::vector<JobSnapshot> polls;
             for (int i = 0; i < 299; ++i) {
                 polls.push_back(job(i % 2 ? 6 : 5));
             }
             return polls;
         }(),
         0, Action::Continue, ""},
        {"processing-stopped resets pending", run({{29, job(3)}, {1, job(6)}, {29, job(3)}}), 0,
         Action::Continue, ""},
        {"another state number resets every count",
         run({{119, job(5)}, {1, job(2)}, {119, job(5)}, {14, job(6)}, {1, job(10)}, {14, job(6)}}),
         0, Action::Continue, ""},
        {"a poll without a state counts for nothing else",
         run({{20, job(3)}, {5, no_state()}, {10, job(3)}}), 35, Action::CancelAndFail,
         pending_limit},
        {"thirty polls in a row without a state end it", run({{30, no_state()}, {1, job(9)}}), 30,
         Action::CancelAndFail, unusable_limit},
        {"a usable state breaks the row",
         run({{29, no_state()}, {1, job(3)}, {29, no_state()}, {1, job(9)}}), 60, Action::Completed,
         ""},
        {"state numbers outside 3 to 9 are no usable state",
         run({{10, no_state()}, {10, job(1)}, {10, job(12)}}), 30, Action::CancelAndFail,
         unusable_limit},
        {"an error reason on another state number is still an error",
         run({{1, job(12, {"job-fetchable", "device-error"})}}), 1, Action::CancelAndFail,
         "PendingTimeout: Job error (job-fetchable, device-error)"},
        // A long job on a driverless printer stays processing until the last sheet is out.
        {"processing for 300 polls while the sheets rise",
         [] {
             // Sheets rise every second poll, so the processing count never nears 120. The run
             // goes past 300 polls without the total ending it, and completed arrives on poll 301.
             auto polls = printing_run(300, 2);
             polls.push_back(job(9));
             return polls;
         }(),
         301, Action::Completed, ""},
        {"impressions count as progress", printing_run(400, 100, "impressions"), 0,
         Action::Continue, ""},
        {"octets processed count as progress", printing_run(400, 100, "k-octets"), 0,
         Action::Continue, ""},
        {"counters that stand still: stuck at poll 120", printing_run(200, 1000), 120,
         Action::CancelAndFail, processing_limit},
        {"progress then 120 polls without: stuck",
         [] {
             // The counter last rises at poll 46 (45 / 5 = 9). Counting that poll, the 120th poll
             // without a rise is poll 165.
             auto polls = printing_run(50, 5);
             polls.insert(polls.end(), 120, printing(9));
             return polls;
         }(),
         165, Action::CancelAndFail, processing_limit},
        {"a counter that falls is no progress",
         [] {
             // The values run 9, 10, 9, 10. Only the first 10, at poll 2, counts as a rise,
             // because returning to 10 after the fall is no new high. Poll 121 is therefore the
             // 120th counted from it.
             std::vector<JobSnapshot> polls;
             for (int i = 0; i < 130; ++i) {
                 polls.push_back(printing(i % 2 ? 10 : 9));
             }
             return polls;
         }(),
         121, Action::CancelAndFail, processing_limit},
        // Waiting behind 40 jobs of a printer that takes 2 s a job.
        {"pending behind another job is waiting its turn",
         run({{80, waiting_its_turn()}, {3, job(5)}, {1, job(9)}}), 84, Action::Completed, ""},
        {"waiting its turn, then pending on an idle printer ends on the 30th",
         run({{40, waiting_its_turn()}, {30, job(3)}}), 70, Action::CancelAndFail, pending_limit},
        {"waiting its turn does not count toward the total",
         run({{400, waiting_its_turn()}, {1, job(9)}}), 401, Action::Completed, ""},
        {"a held job on a busy printer still counts",
         [] {
             // Only a pending job on a busy printer waits its turn. A held job on the same busy
             // printer ends on the 30th poll like any pending run.
             JobSnapshot held = job(4, {"job-hold-until-specified"});
             held.printer_busy = true;
             return run({{30, held}});
         }(),
         30, Action::CancelAndFail, pending_limit},
    };
    // Every mismatch names its case. A run that never ends shows as 0 polls, Continue and an empty
    // failure.
    for (const Case& c : cases) {
        const Outcome outcome = feed(c.polls);
        EXPECT_EQ(outcome.polls, c.ends_at) << c.name;
        EXPECT_EQ(outcome.action, c.action) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
    }
}

TEST(JobPoller, KeepsToTheLimitsItIsGiven) {
    // Small limits make each ending reachable in a few polls. failed_for of zero lets the count of
    // failed polls in a row end a run without any wait.
    PollLimits limits;
    limits.pending = 3;
    limits.unusable = 2;
    limits.failed = 2;
    limits.failed_for = std::chrono::seconds(0);
    limits.total = 6;
    limits.absolute = 8;
    struct Case {
        std::string name;
        std::vector<std::optional<JobSnapshot>> polls;  // nullopt: a poll that got no answer
        std::size_t ends_at;
        std::string failure;
        Action action = Action::CancelAndFail;
    };
    // Each poll is either a snapshot for step or, as nullopt, a call to failed with the text
    // "refused".
    const std::optional<JobSnapshot> no_answer;
    // Traces. job(5), no state, state 12 ends on poll 3 at two unusable polls in a row. In the
    // failed case the answer at poll 2 breaks the row, so the second failure in a row comes at
    // poll 4, and the run ends Failed rather than CancelAndFail. The mixed run reaches the total
    // of 6 because failed, unusable and answered polls all count.
    const Case cases[] = {
        {"pending",
         {job(3), job(3), job(3)},
         3,
         "PendingTimeout: Job stuck in pending state for 30 seconds"},
        {"no usable state",
         {job(5), no_state(), job(12)},
         3,
         "PendingTimeout: No usable job state for 2 polls"},
        // CUPS would not take a Cancel-Job either; the job may still print.
        {"failed polls in a row",
         {no_answer, job(5), no_answer, no_answer},
         4,
         "Error polling job status for job 42: refused",
         Action::Failed},
        {"a job whose counters rise for ever still ends",
         [] {
             // Each poll shows one more sheet than the last, so the job keeps progressing. The
             // total of 6 does not end this run; only absolute, 8 here, does.
             std::vector<std::optional<JobSnapshot>> polls;
             for (int i = 0; i < 12; ++i) {
                 polls.push_back(printing(i));
             }
             return polls;
         }(),
         8, "PendingTimeout: Job not finished after 8 polls in all"},
        {"every poll counts against the total",
         {no_answer, job(5), no_answer, job(6), no_state(), job(5)},
         6,
         "PendingTimeout: Job not finished after 6 polls"},
    };
    for (const Case& c : cases) {
        JobPoller poller(42, limits);
        std::size_t polls = 0;
        // Kept outside the loop, so the decision checked is the one that ended the run.
        PollDecision decision;
        for (const auto& poll : c.polls) {
            ++polls;
            // Failed and answered polls go to the same poller, so any answer between failures
            // breaks their row.
            decision = poll ? poller.step(*poll) : poller.failed("refused");
            if (decision.action != Action::Continue) {
                break;
            }
        }
        EXPECT_EQ(polls, c.ends_at) << c.name;
        EXPECT_EQ(decision.action, c.action) << c.name;
        EXPECT_EQ(decision.failure, c.failure) << c.name;
    }
}

TEST(JobPoller, EveryKeywordMarksAnExplicitError) {
    for (const char* reason :
         {"error", "job-aborted-by-system", "canceled", "failed", "printer-stopped", "media-jam",
          "offline-report", "input-tray-missing", "toner-empty-warning", "door-open-report",
          "SPOOL-AREA-FULL-ERROR"}) {
        // Each reason is tried beside "none", so one error reason among others is enough. Upper
        // case still matches, and endings such as -warning or -report do not stop a reason
        // counting.
        EXPECT_TRUE(names_explicit_error({"none", reason})) << reason;
    }
    for (const char* reason : {"none", "job-printing", "cups-waiting-for-job-completed",
                               "processing-to-stop-point", "job-incoming", "media-needed"}) {
        // None of these marks an error, including media-needed and processing-to-stop-point.
        EXPECT_FALSE(names_explicit_error({reason})) << reason;
    }
}

TEST(JobPoller, LogsTheStateLineThenTheDecision) {
    LogCapture capture;
    JobPoller poller(42);
    // A poll with no state logs a warning and no state line.
    poller.step(no_state());
    poller.step(job(5, {"job-printing", "cups-waiting-for-job-completed"}));
    // The message is logged through debug_text, so its quotes, backslash and newline appear
    // escaped inside Some(...). A pending job with a message logs no error.
    poller.step(job(3, {}, "Spooling \"a\\b\"\n"));
    // Processing-stopped with a message logs its state line and then the explicit-error warning
    // carrying the message.
    poller.step(job(6, {}, "Cover open"));
    EXPECT_THAT(
        capture.records(),
        ::testing::ElementsAre(
            Record{Level::Warn, "kelvaro::ipp", "Could not retrieve job state for job 42"},
            Record{Level::Info, "kelvaro::ipp",
                   "Job 42 state: 5 | reasons: [job-printing, cups-waiting-for-job-completed] | "
                   "msg: None"},
            Record{Level::Info, "kelvaro::ipp",
                   R"(Job 42 state: 3 | reasons: [] | msg: Some("Spooling \"a\\b\"\n"))"},
            Record{Level::Info, "kelvaro::ipp",
                   R"(Job 42 state: 6 | reasons: [] | msg: Some("Cover open"))"},
            Record{Level::Warn, "kelvaro::ipp", "Job 42 failed with explicit error: Cover open"}));
}

TEST(JobPoller, LogsEachEndingItsOwnWay) {
    struct Case {
        std::vector<JobSnapshot> polls;
        Record last;
    };
    // Only the last record of each run is checked. The pending-held run logs 30s after 30 polls,
    // and the processing-stopped run logs 15s after 15.
    const Case cases[] = {
        {run({{1, job(9)}}), {Level::Info, "kelvaro::ipp", "Job 42 completed successfully"}},
        {run({{1, job(8)}}),
         {Level::Warn, "kelvaro::ipp", "Job 42 was canceled or aborted: state 8"}},
        {run({{30, job(4)}}),
         {Level::Warn, "kelvaro::ipp",
          "Job 42 stuck in pending for 30s, returning PendingTimeout"}},
        {run({{15, job(6)}}),
         {Level::Warn, "kelvaro::ipp",
          "Job 42 stuck in processing-stopped for 15s, returning PendingTimeout"}},
        {run({{120, job(5)}}),
         {Level::Warn, "kelvaro::ipp",
          "Job 42 processing for 120s without completing, returning PendingTimeout"}},
        {run({{30, no_state()}}),
         {Level::Warn, "kelvaro::ipp",
          "Job 42 gave no usable state for 30 polls, returning PendingTimeout"}},
        {[] {
             // The alternation never ends by state, so the 300th poll reaches the total and gives
             // the not-finished ending.
             std::vector<JobSnapshot> polls;
             for (int i = 0; i < 300; ++i) {
                 polls.push_back(job(i % 2 ? 6 : 5));
             }
             return polls;
         }(),
         {Level::Warn, "kelvaro::ipp",
          "Job 42 not finished after 300 polls, returning PendingTimeout"}},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        feed(c.polls);
        const auto records = capture.records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back(), c.last);
    }
}

// A CUPS that restarts refuses polls for a while: they are asked again for two minutes in a
// row, however many they are, and the job is then left open, not cancelled.
TEST(JobPoller, AsksAgainForTwoMinutesOfFailedPollsInARow) {
    LogCapture capture;
    // The clock is a lambda that reads a shared time point, so the test can move time forward
    // after the poller holds its own copy of the lambda.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    JobPoller poller(42, PollLimits{}, [now] { return *now; });
    // Ten failures over ten seconds all continue, and each logs an asking-again line with its
    // text.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(poller.failed("Timeout was reached").action, Action::Continue);
        *now += std::chrono::seconds(1);
    }
    EXPECT_EQ(capture.count("Polling job 42 failed, asking again: Timeout was reached"), 10u);
    // An answer starts the two minutes again.
    EXPECT_EQ(poller.step(job(5)).action, Action::Continue);
    *now += std::chrono::minutes(5);
    // The answer before this reset the row, so the two minutes are counted from this failure, not
    // from the first ten.
    EXPECT_EQ(poller.failed("Connection refused").action, Action::Continue);
    *now += std::chrono::minutes(2) - std::chrono::seconds(1);
    // One second short of two minutes after the row began, four more failures still continue.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(poller.failed("Connection refused").action, Action::Continue);
    }
    *now += std::chrono::seconds(1);
    // Cleared so that only what the final failure logs is checked.
    capture.clear();
    const PollDecision last = poller.failed("Connection refused");
    EXPECT_EQ(last.action, Action::Failed);
    // The job is left open rather than cancelled.
    EXPECT_TRUE(last.job_open);
    EXPECT_EQ(last.failure, "Error polling job status for job 42: Connection refused");
    // The caller logs the failure text; the last adds no warning of its own.
    EXPECT_TRUE(capture.records().empty());
}

// An error status is no answer about the job, but "not found" for a job CUPS took means it
// ended and its history is gone (PreserveJobHistory No): it printed.
TEST(JobPoller, ReadsTheAnswersStatus) {
    LogCapture capture;
    auto answer_with = [](std::uint16_t status) {
        JobSnapshot snapshot;
        snapshot.status = status;
        return snapshot;
    };
    {
        // What CUPS can still tell of it decides; see VanishesFromCups.
        JobPoller poller(7);
        // step alone gives Vanished and logs nothing. Settling the job waits for vanished and what
        // CUPS can still tell of it.
        EXPECT_EQ(poller.step(answer_with(0x0406)).action, Action::Vanished);
        EXPECT_TRUE(capture.records().empty());
        // An empty VanishedJob has nothing on record, so the job counts as completed and the
        // no-longer-known line is logged.
        EXPECT_EQ(poller.vanished({}).action, Action::Completed);
        EXPECT_EQ(capture.count("Job 7 is no longer known to CUPS"), 1u);
    }
    {
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        PollLimits limits;
        limits.failed = 2;
        JobPoller poller(8, limits, [now] { return *now; });
        // An error status counts as a failed poll, logged with the status as four hex digits.
        EXPECT_EQ(poller.step(answer_with(0x0500)).action, Action::Continue);
        EXPECT_EQ(capture.count("Polling job 8 failed, asking again: IPP status 0x0500"), 1u);
        *now += std::chrono::minutes(2);
        const PollDecision second = poller.step(answer_with(0x0501));
        EXPECT_EQ(second.action, Action::Failed);
        EXPECT_EQ(second.failure, "Error polling job status for job 8: IPP status 0x0501");
        // A successful status with a job group is read as before.
        JobSnapshot ok = job(9);
        ok.status = 0x0001;
        EXPECT_EQ(JobPoller(9).step(ok).action, Action::Completed);
    }
}

// What CUPS could tell of a job it forgot decides: its printer gone, the file failed; its end on
// record, that end; nothing, it counts as printed with a warning that this is unconfirmed.
TEST(JobPoller, VanishesFromCups) {
    struct Case {
        std::string name;
        VanishedJob what;
        Action action;
        std::string failure;
        FileOutcome outcome;
        std::string logged;  // a part of the last line
    };
    const std::vector<Case> cases = {
        {"its printer gone",
         {.printer_gone = true, .end = job(9)},
         Action::Failed,
         "Job 7 was removed from CUPS with its printer",
         FileOutcome::Failed,
         "went with its printer"},
        {"completed on record",
         {.printer_gone = false, .end = job(9)},
         Action::Completed,
         "",
         FileOutcome::Stuck,
         "Job 7 completed successfully"},
        {"canceled on record",
         {.printer_gone = false, .end = job(7, {"job-canceled-by-user"}, "Job canceled by root")},
         Action::Failed,
         "PendingTimeout: Job was canceled or aborted (Job canceled by root)",
         FileOutcome::Stuck,
         "Job 7 was canceled or aborted: Job canceled by root"},
        {"aborted on record",
         {.printer_gone = false, .end = job(8, {"aborted-by-system"})},
         Action::Failed,
         "PendingTimeout: Job was canceled or aborted (aborted-by-system)",
         FileOutcome::Stuck,
         "Job 7 was canceled or aborted: aborted-by-system"},
        {"an event of no end",
         {.printer_gone = false, .end = job(5)},
         Action::Completed,
         "",
         FileOutcome::Stuck,
         "that it printed is not confirmed"},
        {"nothing on record",
         {},
         Action::Completed,
         "",
         FileOutcome::Stuck,
         "that it printed is not confirmed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        JobPoller poller(7);
        // A vanished printer gives Failed with FileOutcome::Failed. Every other case gives Stuck,
        // and job_open is false throughout. An end of state 5 is no end, so it falls to the
        // unconfirmed case like an empty record.
        const PollDecision decision = poller.vanished(c.what);
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.failure, c.failure);
        EXPECT_EQ(decision.outcome, c.outcome);
        EXPECT_FALSE(decision.job_open);
        const auto records = capture.records();
        ASSERT_FALSE(records.empty());
        EXPECT_NE(records.back().message.find(c.logged), std::string::npos)
            << records.back().message;
    }
}

// A job-completed event reads as a poll of the job would: its state and reasons, its text as
// the message; events of other jobs are passed over.
TEST(ReadJobEnd, ReadsTheEventOfTheJob) {
    auto event = [](std::int32_t job_id, std::int32_t state, const char* text) {
        // Each event carries its own job-state and reasons, and only notify-job-id tells the two
        // jobs apart.
        return Group{GroupTag::EventNotification,
                     {{"notify-subscribed-event", {Value::keyword("job-completed")}},
                      {"notify-text", {Value::text(text)}},
                      {"notify-job-id", {Value::integer(job_id)}},
                      {"job-state", {Value::enumeration(state)}},
                      {"job-state-reasons", {Value::keyword("job-canceled-by-user")}}}};
    };
    Response answer;
    answer.groups = {Group{GroupTag::Operation, {}}, event(3, 9, "Job completed."),
                     event(4, 7, "Job canceled by \"root\"")};
    // The event group whose notify-job-id matches is chosen, and the operation group and job 3's
    // event are passed over. With no event for job 5 the result is nullopt.
    const std::optional<JobSnapshot> end = read_job_end(answer, 4);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, 7);
    EXPECT_THAT(end->reasons, ::testing::ElementsAre("job-canceled-by-user"));
    EXPECT_EQ(end->message, "Job canceled by \"root\"");
    EXPECT_EQ(read_job_end(answer, 3)->state, 9);
    EXPECT_FALSE(read_job_end(answer, 5));
}

TEST(DebugText, EscapesQuotesBackslashesAndControls) {
    struct Case {
        std::optional<std::string> text;
        std::string shown;
    };
    const Case cases[] = {
        {std::nullopt, "None"},
        {"", R"(Some(""))"},
        {"Job completed.", R"(Some("Job completed."))"},
        {"say \"hi\" \\ bye", R"(Some("say \"hi\" \\ bye"))"},
        {"a\tb\r\nc", R"(Some("a\tb\r\nc"))"},
        {std::string("nul\0!", 5), R"(Some("nul\0!"))"},
        {"\x1b[31m\x7f", R"(Some("\u{1b}[31m\u{7f}"))"},
        {"c1 \xC2\x85 nbsp \xC2\xA0 \xC3\xA9", "Some(\"c1 \\u{85} nbsp \xC2\xA0 \xC3\xA9\")"},
        {"it's", R"(Some("it's"))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debug_text(c.text), c.shown);
    }
}

Response answer_with(std::vector<Group> groups) {
    Response response;
    response.groups = std::move(groups);
    return response;
}

TEST(ReadJobSnapshot, ReadsTheFirstJobGroupAndTheFirstOccurrence) {
    // Only the first Job group is read, and in it only the first occurrence of each attribute. So
    // the state is 5, not the operation group's 7 or the later 9, and the owner is desk, not
    // other. Reasons keep values of every kind as text, so the integer becomes "3".
    const Response response = answer_with({
        {GroupTag::Operation, {{"job-state", {Value::enumeration(7)}}}},
        {GroupTag::Job,
         {{"job-state", {Value::enumeration(5)}},
          {"job-state-reasons",
           {Value::keyword("job-printing"), Value::text("Vendor Text"), Value::integer(3)}},
          {"job-state", {Value::enumeration(9)}},
          {"job-state-message", {Value::text("Printing page 1")}},
          {"job-originating-user-name", {Value::name("desk")}},
          {"job-originating-user-name", {Value::name("other")}}}},
        {GroupTag::Job, {{"job-state", {Value::enumeration(9)}}}},
    });
    const JobSnapshot snapshot = read_job_snapshot(response);
    EXPECT_EQ(snapshot.state, 5);
    EXPECT_THAT(snapshot.reasons, ::testing::ElementsAre("job-printing", "Vendor Text", "3"));
    EXPECT_EQ(snapshot.message, "Printing page 1");
    EXPECT_EQ(snapshot.owner, "desk");
}

TEST(ReadJobSnapshot, TakesOnlyAnEnumForTheState) {
    // Only an enum value sets the state. An integer 9 or the keyword completed leaves it empty,
    // just as for a poll with no state.
    const JobSnapshot as_integer =
        read_job_snapshot(answer_with({{GroupTag::Job, {{"job-state", {Value::integer(9)}}}}}));
    EXPECT_FALSE(as_integer.state);
    const JobSnapshot as_keyword = read_job_snapshot(
        answer_with({{GroupTag::Job, {{"job-state", {Value::keyword("completed")}}}}}));
    EXPECT_FALSE(as_keyword.state);
    const JobSnapshot no_group = read_job_snapshot(
        answer_with({{GroupTag::Operation, {{"status-message", {Value::text("not found")}}}}}));
    // An answer with no Job group yields an entirely empty snapshot.
    EXPECT_FALSE(no_group.state);
    EXPECT_TRUE(no_group.reasons.empty());
    EXPECT_FALSE(no_group.message);
    EXPECT_FALSE(no_group.owner);
}

TEST(ReadJobSnapshot, KeepsAMessageOfAnyKindAndDropsAnEmptyOwner) {
    const JobSnapshot snapshot = read_job_snapshot(
        answer_with({{GroupTag::Job,
                      {{"job-state", {Value::enumeration(6)}},
                       {"job-state-message", {Value::out_of_band(ValueTag::NoValue)}},
                       {"job-originating-user-name", {Value::name("")}}}}}));
    // An out-of-band no-value message is kept as an empty string rather than dropped, while an
    // empty owner name becomes no owner.
    EXPECT_EQ(snapshot.message, "");
    EXPECT_FALSE(snapshot.owner);
}

}  // namespace
}  // namespace tavlo

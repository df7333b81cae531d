#pragma once

// Printing one file on one printer and following its job to the end: download, PDF page-range
// slicing, IPP Print-Job, job-state polling with its limits, Cancel-Job, webhook.

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "async/stop_channel.hpp"
#include "core/boxed_error.hpp"
#include "core/print_attributes.hpp"
#include "core/services.hpp"
#include "http/http_client.hpp"
#include "ipp/ipp_client.hpp"
#include "print/file_download.hpp"
#include "print/file_journal.hpp"
#include "print/job_poll.hpp"

namespace tavlo {

namespace asio = boost::asio;

struct PrintAndPollOptions {
    // The pause before every Get-Job-Attributes. The poll limits count polls, so tests may
    // shorten it without changing what is decided.
    std::chrono::steady_clock::duration poll_interval = std::chrono::seconds(1);
    // How the pause is waited: a timer of the current executor.
    Sleeper sleep = real_sleeper();
    // When the polling gives up on a job (see job_poll.hpp).
    PollLimits limits = {};
    // The whole exchange of every IPP request but the Print-Job: polls, the printer's state,
    // Cancel-Job.
    std::chrono::milliseconds ipp_total = ipp::kIppExchangeLimit;
    // The file's download.
    DownloadLimits download = {};
};

// Why a file did not print, and how its row and its ledger record show it.
struct PrintFailure {
    // Implicit: most failures are plain Failed ones.
    PrintFailure(BoxedError failure, FileOutcome shown = FileOutcome::Failed)  // NOLINT
        : error(std::move(failure)), outcome(shown) {}
    std::string text() const { return error.text(); }

    BoxedError error;
    FileOutcome outcome;  // Failed or Stuck
};

using PrintOutcome = std::expected<void, PrintFailure>;

// What a file's job tells its caller while it is followed; an empty member: nobody asks.
struct JobSteps {
    // CUPS holds the job of this id: it came back, or an earlier delivery's job is followed again.
    std::function<void(std::int32_t)> at_cups = {};
    // At each usable poll: whether the job waits at CUPS behind another one (pending while its
    // printer prints).
    std::function<void(bool)> waiting_behind = {};
};

// One file ready to print, as handed to the printing procedure.
struct FileJob {
    // Only goes into the webhook's `printerName`.
    std::string printer_name;
    PrintAttributes attributes;
    std::optional<std::string> media_source;
    boost::urls::url printer_uri;
    // The file's place in its message's ledger record; empty outside a queue message.
    FileJournal journal = {};
    // The Print-Job's job-name (see job_name.hpp); empty: one is made for a file 1/1 of its
    // order.
    std::string job_name = {};
    // What the caller is told of the job; empty: nobody asks.
    JobSteps steps = {};
};

// Prints `job.attributes.file_id` from the store at `services.config->s3_base_url` on
// `job.printer_uri` and follows the job until it completes, fails or stalls. A PDF with page
// ranges is cut down to them first, else the raw file goes with its ranges. Of `services` it uses
// the configuration (the store, the webhook and its key), the HTTP client and the spool folder,
// where the file waits from its download to its Print-Job (document_spool.hpp).
//
// What a caller may rely on: success means the job completed (a failed webhook is only logged).
// Failures of the polling phase are Stuck, except "Error polling job status for job {}: {}"
// (CUPS stopped answering; the job is left open, not cancelled); all others are Failed. Every
// other failure after the job id is known, but the printer's own cancel or abort, sends one
// Cancel-Job, so that a file recorded Failed or Stuck does not print beside its retry.
//
// Takes no lock and never touches the job store; every line goes out with target kelvaro::ipp.
// Resumes on the caller's executor; the PDF slicing runs on its thread. `job.journal` commits
// each step to the message ledger before the step it guards goes out; a journal holding a job an
// earlier delivery sent that may still print makes this a poll of that job, with nothing
// downloaded or printed again, once CUPS shows it under the job-name recorded for it (a job of
// another name at that id means CUPS forgot ours: the file prints afresh). A journal holding a
// Print-Job whose answer never came looks it up by its job-name first: found, it is polled; not
// there, the file prints; while CUPS does not answer the lookup, nothing prints.
asio::awaitable<PrintOutcome> print_and_poll(FileJob job, PrintServices services,
                                             PrintAndPollOptions options = {});

// What the lookup of a Print-Job whose answer never came found.
enum class UnansweredJob {
    None,      // the journal holds no such Print-Job
    Found,     // CUPS took it: the journal now holds its job, to be followed
    NotThere,  // CUPS never took it: the journal forgot it, and the file prints afresh
    NoAnswer,  // CUPS did not say: the journal is as it was
};

// Looks the Print-Job that `journal` holds without an answer up once, at the printer it went
// to, and records what it found. The printer is asked because the job may be there, not because
// the file must print there: one that is not there is chosen a printer afresh.
asio::awaitable<UnansweredJob> settle_unanswered(FileJournal& journal, HttpClient& http,
                                                 std::chrono::milliseconds total);

// One Cancel-Job of `job_id` at `printer_uri`, as `owner` (else "anonymous"), ending after
// `total`; a failure is logged as a warning ("Failed to cancel job {}: {}").
asio::awaitable<CancelResult> cancel_job(HttpClient& http, const boost::urls::url& printer_uri,
                                         std::int32_t job_id,
                                         const std::optional<std::string>& owner,
                                         std::chrono::milliseconds total = ipp::kIppExchangeLimit);

}  // namespace tavlo

#pragma once

// Printing one file on one printer and following its job to the end: download, PDF page-range
// slicing, IPP Print-Job, job-state polling with its limits, Cancel-Job, webhook.

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "async/stop_channel.hpp"
#include "core/boxed_error.hpp"
#include "core/config.hpp"
#include "core/print_attributes.hpp"
#include "http/http_client.hpp"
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
};

// Prints `attributes.file_id` from `config->s3_base_url` on `printer_uri` and polls the job until
// it completes, fails or stalls. `printer_name` only goes into the webhook's `printerName`.
//
// In order: the download (see file_download.hpp: the id is percent-encoded and may not leave the
// store's origin; a status outside 200..299 fails); a blank `page_ranges` is left alone, other
// page ranges cut a PDF down first ("Pre-sliced PDF for page ranges '{}'", after which no
// page-ranges attribute is sent) or, when the bytes do not slice, the raw file is sent with its
// page-ranges ("Failed to pre-slice PDF bytes, sending raw file: {}"); Print-Job with
// build_job_attributes and no requesting-user-name or job-name; the integer "job-id" of the first
// job group ("No job ID received in print response" without one); then a poll once a
// `poll_interval` (see job_poll.hpp for the rules and limits). A poll that gets no answer, one
// cut off by the client's IPP time limit included, is asked again after the same pause; only
// `limits.failed` of them in a row over `limits.failed_for` end the run, with "Error polling job
// status for job {}: {}" and the last error, and no Cancel-Job. On completion the webhook is
// notified; a failed notification is logged
// ("Failed to notify webhook: {}") and still succeeds.
//
// Once the job id is known, every failure but the printer's own cancel or abort (job state 7 or
// 8: that job can no longer print) and a CUPS that stopped answering first sends one Cancel-Job,
// with requesting-user-name = the owner the printer recorded, else "anonymous": a file recorded
// Failed or Stuck must not print later beside the message's retry. The cancel is best effort; one
// that fails or is refused is logged as a warning ("Failed to cancel job {}: {}"); one that did not
// arrive is sent again by the message's next delivery (see `journal`).
//
// Failure texts of the polling phase begin with "PendingTimeout", except "Error polling job
// status for job {}: {}". Every line goes out with target kelvaro::ipp. Takes no lock and never
// touches the job store. Resumes on the caller's executor; the PDF slicing runs on its thread.
//
// `journal` records the steps in the message ledger, each committed before the step it guards
// goes out: the printer before Print-Job, the job id before the first poll, completion before
// the webhook (which so never goes twice), how a cancel ended. A journal that holds a job an
// earlier delivery sent and that may still print makes this a poll of that job on
// `printer_uri` (with fresh counts): nothing is downloaded or printed again.
asio::awaitable<std::expected<void, BoxedError>> print_and_poll(
    std::string printer_name, PrintAttributes attributes, std::optional<std::string> media_source,
    boost::urls::url printer_uri, std::shared_ptr<const Config> config,
    std::shared_ptr<HttpClient> http_client, PrintAndPollOptions options = {},
    FileJournal journal = {});

// One Cancel-Job of `job_id` at `printer_uri`, as `owner` (else "anonymous"); a failure is logged
// as a warning ("Failed to cancel job {}: {}").
asio::awaitable<CancelResult> cancel_job(HttpClient& http, const boost::urls::url& printer_uri,
                                         std::int32_t job_id,
                                         const std::optional<std::string>& owner);

}  // namespace tavlo

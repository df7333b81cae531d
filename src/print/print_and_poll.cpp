#include "print/print_and_poll.hpp"

#include <fmt/format.h>

#include <boost/url/parse.hpp>

#include <cstdint>
#include <memory>
#include <utility>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "core/log_targets.hpp"
#include "ipp/ipp_client.hpp"
#include "print/document_spool.hpp"
#include "print/file_download.hpp"
#include "print/job_attributes.hpp"
#include "print/job_events.hpp"
#include "print/job_lookup.hpp"
#include "print/job_name.hpp"
#include "print/job_poll.hpp"
#include "print/pdf_slice.hpp"
#include "print/webhook.hpp"

namespace tavlo {

namespace {

using Outcome = PrintOutcome;

std::unexpected<PrintFailure> failure(std::string text, FileOutcome outcome = FileOutcome::Failed) {
    return std::unexpected(PrintFailure(BoxedError(std::move(text)), outcome));
}

std::optional<std::int32_t> read_job_id(const ipp::Response& answer) {
    const ipp::Group* job = answer.find_group(ipp::GroupTag::Job);
    const ipp::Attribute* id = job ? job->find("job-id") : nullptr;
    const ipp::Value* value = id ? id->first() : nullptr;
    if (!value || value->tag() != ipp::ValueTag::Integer) {
        return std::nullopt;
    }
    return value->as_integer();
}

ipp::Request job_request(ipp::Operation operation, const boost::urls::url& printer_uri,
                         std::int32_t job_id) {
    ipp::Request request = ipp::make_request(operation, {1, 1}, printer_uri);
    request.add(ipp::GroupTag::Operation, {"job-id", {ipp::Value::integer(job_id)}});
    return request;
}

// Whether the printer is printing a job now (printer-state 4, processing): a job of ours that is
// pending meanwhile waits behind that one. CUPS says so only in the printer's attributes; a job
// waiting its turn shows no reason of its own. No answer counts as not busy.
asio::awaitable<bool> printer_busy(HttpClient& http, const boost::urls::url& printer_uri,
                                   std::chrono::milliseconds total) {
    auto answer = co_await ask_printer_state(http, printer_uri, total);
    if (!answer || answer->status_code > 0x00FF) {
        co_return false;
    }
    const ipp::Group* printer = answer->find_group(ipp::GroupTag::Printer);
    const ipp::Attribute* state = printer ? printer->find("printer-state") : nullptr;
    const ipp::Value* value = state ? state->first() : nullptr;
    co_return value && value->tag() == ipp::ValueTag::Enum && value->as_integer() == 4;
}

// What CUPS can tell of job `job_id`, which it no longer knows; the error text when it did not
// answer whether the printer is still there.
asio::awaitable<std::expected<VanishedJob, std::string>> ask_about_vanished(
    std::int32_t job_id, const FileJob& job, const PrintServices& services,
    const PrintAndPollOptions& options, JobEvents& events) {
    auto exists = co_await printer_exists(*services.http, job.printer_uri, options.ipp_total);
    if (!exists) {
        co_return std::unexpected(std::move(exists.error()));
    }
    if (!*exists) {
        co_return VanishedJob{.printer_gone = true, .end = std::nullopt};
    }
    co_return VanishedJob{.printer_gone = false, .end = co_await events.end_of(job_id)};
}

// The job completed: records it and sends its webhook, unless another delivery of the message
// (another desk on the same data folder) claimed that before.
asio::awaitable<void> notify_completed(std::int32_t job_id, FileJob& job,
                                       const PrintServices& services) {
    const bool webhook = services.config->webhook_url.has_value();
    if (!co_await job.journal.completed(webhook) && webhook) {
        log::info(log::ipp,
                  "Job {}: the webhook for file {} was already claimed by another delivery; not "
                  "sent again",
                  job_id, job.attributes.file_id);
        co_return;
    }
    auto notified = co_await notify_webhook(job.attributes.file_id, job.printer_name,
                                            services.config, services.http);
    if (!notified) {
        log::error(log::ipp, "Failed to notify webhook: {}", notified.error().text());
    }
}

// Follows the job `job_id` that CUPS took for `job` to its end. With `recorded_name`, the first
// usable answer must show that job-name; a job of another name is not ours: nullopt, with the
// file's record cleared, and nothing counted or cancelled.
asio::awaitable<std::optional<Outcome>> poll_job(std::int32_t job_id, FileJob& job,
                                                 const PrintServices& services,
                                                 const PrintAndPollOptions& options,
                                                 std::optional<std::string> recorded_name,
                                                 JobEvents& events) {
    const boost::urls::url& printer_uri = job.printer_uri;
    HttpClient& http = *services.http;
    JobPoller poller(job_id, options.limits);
    std::optional<std::string> owner;
    if (job.steps.at_cups) {
        job.steps.at_cups(job_id);
    }
    while (true) {
        co_await options.sleep(options.poll_interval);
        auto answer = co_await ipp::send_ipp(
            http, std::string(printer_uri.buffer()),
            job_request(ipp::Operation::GetJobAttributes, printer_uri, job_id), options.ipp_total);
        PollDecision decision;
        if (answer) {
            JobSnapshot snapshot = read_job_snapshot(*answer);
            if (recorded_name && snapshot.status <= 0x00FF && snapshot.state) {
                if (!is_our_job_name(snapshot.name, *recorded_name)) {
                    warn_not_our_job(job_id, snapshot.name, *recorded_name);
                    co_await job.journal.forgotten();
                    co_return std::nullopt;
                }
                recorded_name.reset();
            }
            if (snapshot.owner) {
                owner = snapshot.owner;
            }
            if (snapshot.state == 3 && snapshot.status <= 0x00FF) {
                snapshot.printer_busy = co_await printer_busy(http, printer_uri, options.ipp_total);
            }
            if (job.steps.waiting_behind && snapshot.status <= 0x00FF && snapshot.state) {
                job.steps.waiting_behind(snapshot.state == 3 && snapshot.printer_busy);
            }
            decision = poller.step(snapshot);
        } else {
            decision = poller.failed(answer.error());
        }
        if (decision.action == PollDecision::Action::Vanished) {
            auto what = co_await ask_about_vanished(job_id, job, services, options, events);
            decision = what ? poller.vanished(*what) : poller.failed(what.error());
        }
        if (decision.ended_at_cups) {
            auto exists = co_await printer_exists(http, printer_uri, options.ipp_total);
            if (exists && !*exists) {
                decision = poller.went_with_printer();
            }
        }
        switch (decision.action) {
            case PollDecision::Action::Continue:
            case PollDecision::Action::Vanished:
                continue;
            case PollDecision::Action::Failed:
                if (!decision.job_open) {
                    co_await job.journal.job_ended();
                }
                co_return failure(std::move(decision.failure), decision.outcome);
            case PollDecision::Action::CancelAndFail:
                co_await job.journal.cancelled(
                    co_await cancel_job(http, printer_uri, job_id, owner, options.ipp_total));
                co_return failure(std::move(decision.failure), decision.outcome);
            case PollDecision::Action::Completed:
                co_await notify_completed(job_id, job, services);
                co_return Outcome{};
        }
    }
}

}  // namespace

// Stock CUPS answers a Cancel-Job whose requesting-user-name is not the job's owner with HTTP
// 401, and the job would then print later on top of the message's retry.
asio::awaitable<CancelResult> cancel_job(HttpClient& http, const boost::urls::url& printer_uri,
                                         std::int32_t job_id,
                                         const std::optional<std::string>& owner,
                                         std::chrono::milliseconds total) {
    ipp::Request request = job_request(ipp::Operation::CancelJob, printer_uri, job_id);
    request.add(ipp::GroupTag::Operation,
                {"requesting-user-name", {ipp::Value::name(owner.value_or("anonymous"))}});
    auto answer =
        co_await ipp::send_ipp(http, std::string(printer_uri.buffer()), std::move(request), total);
    if (!answer) {
        log::warn(log::ipp, "Failed to cancel job {}: {}", job_id, answer.error());
        co_return CancelResult::NotDelivered;
    }
    if (answer->status_code > 0x00FF) {
        log::warn(log::ipp, "Failed to cancel job {}: IPP status 0x{:04x}", job_id,
                  answer->status_code);
        co_return CancelResult::Refused;
    }
    co_return CancelResult::Accepted;
}

namespace {

// Records what the lookup of the Print-Job named `name` found: its job, to be followed, or that
// CUPS never took it, so that the file prints afresh.
asio::awaitable<void> record_lookup(FileJournal& journal, const std::string& name,
                                    std::optional<std::int32_t> found) {
    if (found) {
        log::info(log::ipp, "Job {} named {} was taken by CUPS in an earlier delivery, polling it",
                  *found, quoted(name, Escape::Debug));
        co_await journal.job(*found);
        co_return;
    }
    log::info(log::ipp, "No job named {} at CUPS: the earlier Print-Job was never taken",
              quoted(name, Escape::Debug));
    co_await journal.forgotten();
}

// Looks the Print-Job named `name`, whose answer never came, up at the file's printer until CUPS
// says whether it took it; asked again as failed polls are.
asio::awaitable<std::expected<std::optional<std::int32_t>, std::string>> look_up_unanswered(
    const std::string& name, const FileJob& job, const PrintServices& services,
    const PrintAndPollOptions& options) {
    FailedInARow failed;
    while (true) {
        auto found =
            co_await find_named_job(*services.http, job.printer_uri, name, options.ipp_total);
        if (found) {
            co_return found;
        }
        if (failed.add(std::chrono::steady_clock::now(), options.limits)) {
            co_return std::unexpected(fmt::format("Error looking up job {} at CUPS: {}",
                                                  quoted(name, Escape::Debug), found.error()));
        }
        log::warn(log::ipp, "Looking up job {} at CUPS failed, asking again: {}",
                  quoted(name, Escape::Debug), found.error());
        co_await options.sleep(options.poll_interval);
    }
}

// The Print-Job went out and CUPS answered it, but with an error: it took nothing, so the next
// delivery chooses the file's printer afresh. Without an answer it may have taken it.
bool refused(const std::expected<ipp::Response, std::string>& printed) {
    return printed ? printed->status_code > 0x00FF : ipp::is_http_status_error(printed.error());
}

// Downloads the file, slices it when it has page ranges, sends its Print-Job and follows the job.
asio::awaitable<Outcome> send_and_poll(FileJob& job, const PrintServices& services,
                                       const PrintAndPollOptions& options, JobEvents& events) {
    // Download, into a file of the spool: no document is ever held in memory.
    const PrintAttributes& attributes = job.attributes;
    const DocumentSpool spool(services.spool_folder);
    auto url = file_download_url(services.config->s3_base_url, attributes.file_id);
    if (!url) {
        co_return failure(std::move(url.error()));
    }
    auto downloaded =
        co_await download_file(*services.http, std::move(*url), spool, options.download);
    if (!downloaded) {
        co_return failure(std::move(downloaded.error()));
    }
    std::shared_ptr<SpooledDocument> document = std::move(*downloaded);

    // Page ranges: a sliced PDF already holds only the pages to print.
    PageRanges page_ranges = PageRanges::ToPrinter;
    if (!trim_white_space(attributes.page_ranges).empty()) {
        auto sliced = slice_pdf_document(document, attributes.page_ranges, spool);
        if (sliced) {
            log::info(log::ipp, "Pre-sliced PDF for page ranges '{}'", attributes.page_ranges);
            if (sliced->ranges_applied) {
                page_ranges = PageRanges::InDocument;
            }
            document = std::move(sliced->document);
        } else {
            log::warn(log::ipp, "Failed to pre-slice PDF bytes, sending raw file: {}",
                      sliced.error().text());
        }
    }

    // Print-Job: the request's attributes, then the document read from its file as it goes out.
    const boost::urls::url& printer_uri = job.printer_uri;
    ipp::Request print = ipp::make_request(ipp::Operation::PrintJob, {1, 1}, printer_uri);
    print.add(ipp::GroupTag::Operation, {"job-name", {ipp::Value::name(job.job_name)}});
    add_job_attributes(print,
                       build_job_attributes(attributes, std::move(job.media_source), page_ranges));
    co_await job.journal.intent(std::string(printer_uri.buffer()), job.job_name);
    // The request takes the file along: it is gone from the spool when the exchange ends.
    auto printed = co_await ipp::send_ipp(*services.http, std::string(printer_uri.buffer()),
                                          std::move(print), std::move(document));
    if (refused(printed)) {
        co_await job.journal.forgotten();
    }
    if (!printed) {
        co_return failure(std::move(printed.error()));
    }
    const std::optional<std::int32_t> job_id = read_job_id(*printed);
    if (!job_id) {
        co_return failure("No job ID received in print response");
    }
    co_await job.journal.job(*job_id);
    log::info(log::ipp, "Job ID: {}, starting status polling...", *job_id);

    // A job this run sent is ours: nothing to confirm.
    co_return *co_await poll_job(*job_id, job, services, options, std::nullopt, events);
}

// print_and_poll once the job's events are subscribed to.
asio::awaitable<Outcome> print_and_poll_with(FileJob& job, const PrintServices& services,
                                             const PrintAndPollOptions& options,
                                             JobEvents& events) {
    if (const std::optional<std::int32_t> sent = job.journal.open_job()) {
        log::info(log::ipp, "Job {} was sent to CUPS by an earlier delivery, polling it again",
                  *sent);
        // A record of a desk before job names is trusted as it stands.
        std::optional<std::string> recorded = job.journal.earlier()->job_name;
        if (recorded->empty()) {
            recorded.reset();
        }
        if (auto polled =
                co_await poll_job(*sent, job, services, options, std::move(recorded), events)) {
            co_return std::move(*polled);
        }
    } else if (const std::optional<std::string> name = job.journal.unanswered()) {
        auto found = co_await look_up_unanswered(*name, job, services, options);
        if (!found) {
            co_return failure(std::move(found.error()));
        }
        co_await record_lookup(job.journal, *name, *found);
        if (*found) {
            co_return *co_await poll_job(**found, job, services, options, std::nullopt, events);
        }
    }
    co_return co_await send_and_poll(job, services, options, events);
}

}  // namespace

asio::awaitable<UnansweredJob> settle_unanswered(FileJournal& journal, HttpClient& http,
                                                 std::chrono::milliseconds total) {
    const std::optional<std::string> name = journal.unanswered();
    if (!name) {
        co_return UnansweredJob::None;
    }
    const std::string printer_uri = journal.earlier()->printer_uri;
    auto uri = boost::urls::parse_uri(printer_uri);
    if (!uri) {
        co_await journal.forgotten();
        co_return UnansweredJob::NotThere;
    }
    auto found = co_await find_named_job(http, boost::urls::url(*uri), *name, total);
    if (!found) {
        log::warn(log::ipp, "Looking up job {} at CUPS failed: {}", quoted(*name, Escape::Debug),
                  found.error());
        co_return UnansweredJob::NoAnswer;
    }
    co_await record_lookup(journal, *name, *found);
    co_return *found ? UnansweredJob::Found : UnansweredJob::NotThere;
}

asio::awaitable<Outcome> print_and_poll(FileJob job, PrintServices services,
                                        PrintAndPollOptions options) {
    if (job.job_name.empty()) {
        job.job_name = make_job_name(job.attributes.order, 0, 1);
    }
    // Subscribed before anything is sent: a CUPS without job history forgets a job the moment it
    // ends, and only an event recorded then tells whether it printed.
    JobEvents events(services.http, job.printer_uri, options.ipp_total,
                     services.event_subscriptions);
    co_await events.subscribe();
    Outcome outcome = co_await print_and_poll_with(job, services, options, events);
    co_await events.unsubscribe();
    co_return outcome;
}

}  // namespace tavlo

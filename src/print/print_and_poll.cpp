#include "print/print_and_poll.hpp"

#include <cstdint>
#include <utility>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "core/log_targets.hpp"
#include "ipp/ipp_client.hpp"
#include "print/file_download.hpp"
#include "print/job_attributes.hpp"
#include "print/job_poll.hpp"
#include "print/pdf_slice.hpp"
#include "print/webhook.hpp"

namespace tavlo {

namespace {

using Outcome = std::expected<void, BoxedError>;

std::unexpected<BoxedError> failure(std::string text) {
    return std::unexpected(BoxedError(std::move(text)));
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
asio::awaitable<bool> printer_busy(HttpClient& http, const boost::urls::url& printer_uri) {
    ipp::Request request =
        ipp::make_request(ipp::Operation::GetPrinterAttributes, {1, 1}, printer_uri);
    request.add(ipp::GroupTag::Operation,
                {"requested-attributes", {ipp::Value::keyword("printer-state")}});
    auto answer =
        co_await ipp::send_ipp(http, std::string(printer_uri.buffer()), std::move(request));
    if (!answer || answer->status_code > 0x00FF) {
        co_return false;
    }
    const ipp::Group* printer = answer->find_group(ipp::GroupTag::Printer);
    const ipp::Attribute* state = printer ? printer->find("printer-state") : nullptr;
    const ipp::Value* value = state ? state->first() : nullptr;
    co_return value && value->tag() == ipp::ValueTag::Enum && value->as_integer() == 4;
}

asio::awaitable<Outcome> poll_job(std::int32_t job_id, const boost::urls::url& printer_uri,
                                  const std::string& file_id, const std::string& printer_name,
                                  const std::shared_ptr<const Config>& config,
                                  const std::shared_ptr<HttpClient>& http,
                                  const PrintAndPollOptions& options, FileJournal& journal) {
    JobPoller poller(job_id, options.limits);
    std::optional<std::string> owner;
    while (true) {
        co_await options.sleep(options.poll_interval);
        auto answer = co_await ipp::send_ipp(
            *http, std::string(printer_uri.buffer()),
            job_request(ipp::Operation::GetJobAttributes, printer_uri, job_id));
        PollDecision decision;
        if (answer) {
            JobSnapshot snapshot = read_job_snapshot(*answer);
            if (snapshot.owner) {
                owner = snapshot.owner;
            }
            if (snapshot.state == 3 && snapshot.status <= 0x00FF) {
                snapshot.printer_busy = co_await printer_busy(*http, printer_uri);
            }
            decision = poller.step(snapshot);
        } else {
            decision = poller.failed(answer.error());
        }
        switch (decision.action) {
            case PollDecision::Action::Continue:
                continue;
            case PollDecision::Action::Failed:
                if (!decision.job_open) {
                    co_await journal.job_ended();
                }
                co_return failure(std::move(decision.failure));
            case PollDecision::Action::CancelAndFail:
                co_await journal.cancelled(co_await cancel_job(*http, printer_uri, job_id, owner));
                co_return failure(std::move(decision.failure));
            case PollDecision::Action::Completed: {
                co_await journal.completed(config->webhook_url.has_value());
                auto notified = co_await notify_webhook(file_id, printer_name, config, http);
                if (!notified) {
                    log::error(log::ipp, "Failed to notify webhook: {}", notified.error().text());
                }
                co_return Outcome{};
            }
        }
    }
}

}  // namespace

// Stock CUPS answers a Cancel-Job whose requesting-user-name is not the job's owner with HTTP
// 401, and the job would then print later on top of the message's retry.
asio::awaitable<CancelResult> cancel_job(HttpClient& http, const boost::urls::url& printer_uri,
                                         std::int32_t job_id,
                                         const std::optional<std::string>& owner) {
    ipp::Request request = job_request(ipp::Operation::CancelJob, printer_uri, job_id);
    request.add(ipp::GroupTag::Operation,
                {"requesting-user-name", {ipp::Value::name(owner.value_or("anonymous"))}});
    auto answer =
        co_await ipp::send_ipp(http, std::string(printer_uri.buffer()), std::move(request));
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

asio::awaitable<Outcome> print_and_poll(std::string printer_name, PrintAttributes attributes,
                                        std::optional<std::string> media_source,
                                        boost::urls::url printer_uri,
                                        std::shared_ptr<const Config> config,
                                        std::shared_ptr<HttpClient> http_client,
                                        PrintAndPollOptions options, FileJournal journal) {
    if (const std::optional<std::int32_t> sent = journal.open_job()) {
        log::info(log::ipp, "Job {} was sent to CUPS by an earlier delivery, polling it again",
                  *sent);
        co_return co_await poll_job(*sent, printer_uri, attributes.file_id, printer_name, config,
                                    http_client, options, journal);
    }

    // Download.
    auto url = file_download_url(config->s3_base_url, attributes.file_id);
    if (!url) {
        co_return failure(std::move(url.error()));
    }
    auto downloaded = co_await download_file(*http_client, std::move(*url));
    if (!downloaded) {
        co_return failure(std::move(downloaded.error()));
    }
    std::string document = std::move(*downloaded);

    // Page ranges: a sliced PDF already holds only the pages to print.
    PageRanges page_ranges = PageRanges::ToPrinter;
    if (!trim_white_space(attributes.page_ranges).empty()) {
        auto sliced = slice_pdf_pages(document, attributes.page_ranges);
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

    // Print-Job.
    const std::string file_id = attributes.file_id;
    ipp::Request print = ipp::make_request(ipp::Operation::PrintJob, {1, 1}, printer_uri);
    add_job_attributes(print,
                       build_job_attributes(attributes, std::move(media_source), page_ranges));
    print.document = std::move(document);
    co_await journal.intent(std::string(printer_uri.buffer()));
    auto printed =
        co_await ipp::send_ipp(*http_client, std::string(printer_uri.buffer()), std::move(print));
    if (!printed) {
        co_return failure(std::move(printed.error()));
    }
    const std::optional<std::int32_t> job_id = read_job_id(*printed);
    if (!job_id) {
        co_return failure("No job ID received in print response");
    }
    co_await journal.job(*job_id);
    log::info(log::ipp, "Job ID: {}, starting status polling...", *job_id);

    co_return co_await poll_job(*job_id, printer_uri, file_id, printer_name, config, http_client,
                                options, journal);
}

}  // namespace tavlo

#include "print/print_order.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "async/runtime.hpp"
#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "http/url_text.hpp"
#include "print/job_lookup.hpp"
#include "print/job_name.hpp"
#include "print/printer_choice.hpp"

namespace tavlo {

namespace {

// The printer a file goes to, and whether its URI came from the file's target text.
struct FilePrinter {
    PrinterInfo printer;
    bool own_uri_of_target = false;
};

asio::awaitable<FilePrinter> resolve_target(SharedPrinterManager printer_manager, ColorMode color,
                                            std::string target, std::string cups_origin) {
    if (auto known = co_await find_target_printer(std::move(printer_manager), target)) {
        co_return FilePrinter{.printer = std::move(*known)};
    }
    co_return FilePrinter{
        .printer =
            PrinterInfo{
                .uri = target_printer_uri(target, cups_origin),
                // The name goes into the file's record and onto the page: never a password.
                .name = without_userinfo(target),
                .properties = std::nullopt,
                .color_mode = color,
                .paused = false,
            },
        .own_uri_of_target = target.starts_with("http") || target.starts_with("ipp"),
    };
}

asio::awaitable<PrintOutcome> print_file(FileJob job, const PrintServices& services,
                                         const PrintOrderOptions& options) {
    if (options.print_file) {
        co_return co_await options.print_file(std::move(job));
    }
    co_return co_await print_and_poll(std::move(job), services, options.print_and_poll);
}

// Sends one file to its printer and follows the job: nullopt when it completed, else the
// failure. Logs the lines between "Processing" and the final state.
asio::awaitable<std::optional<PrintFailure>> print_on(
    const FilePrinter& chosen, const PrintAttributes& file, std::optional<std::string> media_source,
    const PrintServices& services, const PrintOrderOptions& options, FileJournal journal,
    std::string job_name, JobSteps steps) {
    const PrinterInfo& printer = chosen.printer;
    log::info(log::app, "using printer {} ({}) for print", printer.name,
              without_userinfo(printer.uri));
    auto uri = parse_printer_uri(printer.uri, chosen.own_uri_of_target);
    if (!uri) {
        log::error(log::app, "failed to parse printer URI: {}", uri.error());
        co_return PrintFailure(BoxedError(std::move(uri.error())));
    }
    auto printed = co_await print_file(
        FileJob{
            .printer_name = printer.name,
            .attributes = file,
            .media_source = std::move(media_source),
            .printer_uri = std::move(*uri),
            .journal = std::move(journal),
            .job_name = std::move(job_name),
            .steps = std::move(steps),
        },
        services, options);
    if (printed) {
        log::info(log::app, "print job successful");
        co_return std::nullopt;
    }
    log::error(log::app, "print job failed: {}", printed.error().text());
    co_return std::move(printed.error());
}

// The printer an earlier delivery sent the file's job to: the registry's printer of that URI, or
// one made from the URI.
asio::awaitable<FilePrinter> printer_at(SharedPrinterManager printer_manager, std::string uri,
                                        ColorMode color) {
    if (auto known = co_await find_target_printer(std::move(printer_manager), uri)) {
        co_return FilePrinter{.printer = std::move(*known)};
    }
    std::string name = without_userinfo(uri);
    co_return FilePrinter{.printer = PrinterInfo{
                              .uri = std::move(uri),
                              .name = std::move(name),
                              .properties = std::nullopt,
                              .color_mode = color,
                              .paused = false,
                          }};
}

// Sends again the Cancel-Jobs an earlier delivery could not deliver; false while one still does
// not arrive. A job recorded with its name is cancelled only while CUPS shows it so: a job of
// another name at that id is another program's, and ours counts as never taken.
asio::awaitable<bool> resend_cancels(std::vector<FileJournal>& journals, HttpClient& http,
                                     std::chrono::milliseconds total) {
    bool delivered = true;
    for (FileJournal& journal : journals) {
        const std::optional<FileRecord> earlier = journal.earlier();
        if (!earlier || !earlier->cancel_pending || !earlier->job_id) {
            continue;
        }
        auto uri = parse_printer_uri(earlier->printer_uri, false);
        if (!uri) {
            co_await journal.cancelled(CancelResult::Accepted);
            continue;
        }
        if (!earlier->job_name.empty()) {
            const JobAtId at_id =
                co_await check_job_at_id(http, *uri, *earlier->job_id, earlier->job_name, total);
            if (at_id.kind == JobAtId::Kind::NotOurs) {
                warn_not_our_job(*earlier->job_id, at_id.detail, earlier->job_name);
                co_await journal.forgotten();
                continue;
            }
            if (at_id.kind == JobAtId::Kind::NoAnswer) {
                log::warn(log::ipp, "Could not look at job {} before cancelling it again: {}",
                          *earlier->job_id, at_id.detail.value_or(""));
                delivered = false;
                continue;
            }
        }
        log::info(log::app, "sending the Cancel-Job of job {} again before the message prints",
                  *earlier->job_id);
        const CancelResult result =
            co_await cancel_job(http, *uri, *earlier->job_id, std::nullopt, total);
        co_await journal.cancelled(result);
        delivered = delivered && result != CancelResult::NotDelivered;
    }
    co_return delivered;
}

// A file that completed in an earlier delivery: its record shows Completed, and nothing is sent.
asio::awaitable<void> keep_completed(const std::optional<std::string>& order_id,
                                     SharedJobStore job_store, PrintAttributes file) {
    log::info(log::app,
              "file {} printed in an earlier delivery of this message; not printing it again",
              file.file_id);
    auto shown = co_await find_job_record(job_store, file.file_id);
    if (shown && shown->status == job_status::completed) {
        co_return;
    }
    co_await update_job_status(order_id, std::move(job_store), std::move(file),
                               std::string(job_status::completed));
}

std::string status_of(FileOutcome outcome) {
    return std::string(outcome == FileOutcome::Stuck ? job_status::stuck : job_status::failed);
}

// Whether the files record their progress in the ledger: only those of a queue message do.
bool journaled(const PrintServices& services, const PrintOrderOptions& options) {
    return services.ledger && options.message_id;
}

std::vector<FileJournal> file_journals(const std::vector<PrintAttributes>& files,
                                       const PrintServices& services,
                                       const PrintOrderOptions& options) {
    std::vector<FileJournal> journals;
    journals.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        journals.push_back(
            journaled(services, options)
                ? FileJournal(services.ledger, *options.message_id, i, files[i].file_id)
                : FileJournal());
    }
    return journals;
}

// The printers by colour mode for the files that print afresh; none is chosen when an earlier
// delivery left every file completed or with a job that may still print.
asio::awaitable<PrinterSelection> printers_for_order(
    SharedPrinterManager printer_manager, const std::vector<PrintAttributes>& files,
    const std::vector<FileJournal>& journals,
    const std::vector<std::optional<FileRecord>>& earlier) {
    const bool resumed = std::ranges::any_of(
        earlier, [](const std::optional<FileRecord>& record) { return record.has_value(); });
    auto prints_afresh = [&](std::size_t i) {
        return !earlier[i] || (earlier[i]->outcome != FileOutcome::Completed &&
                               !journals[i].open_job() && !journals[i].unanswered());
    };
    bool want_color = false;
    bool want_mono = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (prints_afresh(i)) {
            want_color = want_color || files[i].color == ColorMode::Color;
            want_mono = want_mono || files[i].color == ColorMode::Monochrome;
        }
    }
    if (!resumed || want_color || want_mono) {
        co_return co_await choose_printers(std::move(printer_manager), want_color, want_mono);
    }
    co_return PrinterSelection{};
}

// What every file of one order prints with.
struct OrderRun {
    PrintServices services;
    PrintOrderOptions options;
    std::optional<std::string> order_id;
    PrinterSelection selection;
    std::size_t file_count = 0;

    // Whether the message's files go to their printers through the schedule: only a queue
    // message's do.
    bool scheduled() const { return services.schedule && journaled(services, options); }
};

// The message's place in the schedule, given up when its printing ends, however it ends.
class Booking {
  public:
    Booking(std::shared_ptr<PrintSchedule> schedule, std::string message_id)
        : schedule_(std::move(schedule)), message_id_(std::move(message_id)) {}
    ~Booking() {
        if (schedule_) {
            schedule_->release(message_id_);
        }
    }
    Booking(Booking&& other) noexcept = default;
    Booking(const Booking&) = delete;
    Booking& operator=(const Booking&) = delete;
    Booking& operator=(Booking&&) = delete;

  private:
    std::shared_ptr<PrintSchedule> schedule_;
    std::string message_id_;
};

// Waits, unsent, until the message's files can be expected to be done at their printers within
// its lease, or until its lease is about to run out: woken by every change of the schedule, not
// by a clock. Files whose job is at CUPS already are in no plan: they never wait.
asio::awaitable<Booking> wait_for_turn(const OrderRun& run,
                                       const std::vector<std::optional<FilePrinter>>& printers,
                                       const std::vector<FileJournal>& journals) {
    PrintSchedule::Plan plan;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        if (printers[i] && !journals[i].open_job()) {
            ++plan[printers[i]->printer.uri];
        }
    }
    const std::string& id = *run.options.message_id;
    PrintSchedule& schedule = *run.services.schedule;
    Booking booking(run.services.schedule, id);
    if (plan.empty()) {
        co_return booking;
    }
    bool said = false;
    while (true) {
        const StopReceiver changed = schedule.changes();
        const auto now = std::chrono::steady_clock::now();
        switch (schedule.turn(id, plan, now)) {
            case PrintSchedule::Turn::Send:
                if (said) {
                    log::info(log::app, "message (id: {}) goes to its printer now", id);
                }
                co_return booking;
            case PrintSchedule::Turn::Late:
                log::info(log::app,
                          "lease of message (id: {}) runs out before its printer can be expected "
                          "to be done with it; sending it all the same, to wait at CUPS for its "
                          "turn",
                          id);
                co_return booking;
            case PrintSchedule::Turn::Wait:
                break;
        }
        if (!said) {
            said = true;
            log::info(log::app,
                      "message (id: {}) waits unsent: its printer cannot be expected to be done "
                      "with it within its lease yet",
                      id);
        }
        const auto deadline = schedule.deadline(id).value_or(now);
        co_await sleep_or_stop(changed, std::max(deadline - now, PrintSchedule::Duration{}),
                               run.options.print_and_poll.sleep);
    }
}

// Tells the schedule how a queue message's file at its printer goes; does nothing for others.
struct ScheduledFile {
    std::shared_ptr<PrintSchedule> schedule;
    std::string message_id;
    std::string printer;

    static ScheduledFile of(const OrderRun& run, const FilePrinter& chosen) {
        if (!run.scheduled()) {
            return {};
        }
        return {run.services.schedule, *run.options.message_id, chosen.printer.uri};
    }
    void began() const {
        if (schedule) {
            schedule->file_began(message_id, printer, std::chrono::steady_clock::now());
        }
    }
    void ended(bool completed) const {
        if (schedule) {
            schedule->file_ended(message_id, printer, completed, std::chrono::steady_clock::now());
        }
    }
    JobSteps steps() const {
        if (!schedule) {
            return {};
        }
        return {
            .at_cups = [schedule = schedule, id = message_id, printer = printer](
                           std::int32_t job_id) { schedule->file_at_cups(id, printer, job_id); },
            .waiting_behind = [schedule = schedule,
                               id = message_id](bool waiting) { schedule->behind(id, waiting); },
        };
    }
};

// The printer of the file's job an earlier delivery left open (or sent without an answer), else
// the file's target, else the order's choice for its colour mode; nullopt when there is none.
asio::awaitable<std::optional<FilePrinter>> printer_for(const OrderRun& run,
                                                        const PrintAttributes& file,
                                                        const FileJournal& journal,
                                                        const std::optional<FileRecord>& earlier) {
    if (journal.open_job() || journal.unanswered()) {
        co_return co_await printer_at(run.services.printers, earlier->printer_uri, file.color);
    }
    if (file.target_printer) {
        co_return co_await resolve_target(run.services.printers, file.color, *file.target_printer,
                                          run.services.cups_origin);
    }
    const auto& printer =
        file.color == ColorMode::Color ? run.selection.color_printer : run.selection.mono_printer;
    if (printer) {
        co_return FilePrinter{.printer = *printer};
    }
    co_return std::nullopt;
}

bool completed_earlier(const std::optional<FileRecord>& earlier) {
    return earlier && earlier->outcome == FileOutcome::Completed;
}

// Prints the file on its printer and records how it ended; true when it completed. An exception
// out of the printing is rethrown once the file shows Failed.
asio::awaitable<bool> print_and_record(const OrderRun& run, const FilePrinter& chosen,
                                       PrintAttributes& file, FileJournal& journal,
                                       std::size_t position) {
    std::optional<std::string> media_source = file.color == ColorMode::Color
                                                  ? run.selection.color_media_source
                                                  : run.selection.mono_media_source;
    file.target_printer = chosen.printer.name;
    co_await update_job_status(run.order_id, run.services.jobs, file,
                               std::string(job_status::processing));

    const ScheduledFile scheduled = ScheduledFile::of(run, chosen);
    scheduled.began();
    std::optional<PrintFailure> failure;
    std::exception_ptr escaped;
    try {
        failure = co_await print_on(
            chosen, file, std::move(media_source), run.services, run.options, journal,
            make_job_name(run.order_id, position, run.file_count), scheduled.steps());
    } catch (...) {
        escaped = std::current_exception();
    }
    scheduled.ended(!failure && !escaped);
    if (escaped) {
        // The task ends here and its message is retried; the file must not stay
        // "Processing" until the message comes again.
        failure = PrintFailure(BoxedError(exception_text(escaped)));
        log::error(log::app, "print job failed: {}", failure->text());
    }
    if (!failure) {
        co_await update_job_status(run.order_id, run.services.jobs, file,
                                   std::string(job_status::completed));
        co_return true;
    }
    co_await update_job_status(run.order_id, run.services.jobs, file, status_of(failure->outcome));
    co_await journal.failed(failure->outcome);
    if (escaped) {
        std::rethrow_exception(escaped);
    }
    co_return false;
}

// One file of the order, from what an earlier delivery left of it to its recorded end; true when
// it completed, now or then.
asio::awaitable<bool> print_order_file(const OrderRun& run, PrintAttributes& file,
                                       FileJournal& journal,
                                       const std::optional<FileRecord>& earlier,
                                       const std::optional<FilePrinter>& chosen,
                                       std::size_t position) {
    if (completed_earlier(earlier)) {
        FilePrinter printed_on =
            co_await printer_at(run.services.printers, earlier->printer_uri, file.color);
        file.target_printer = printed_on.printer.name;
        co_await keep_completed(run.order_id, run.services.jobs, file);
        co_return true;
    }
    if (!chosen) {
        if (file.color == ColorMode::Color) {
            log::error(log::app, "no color printer found for order");
        } else {
            log::error(log::app, "no monochrome printer found for order");
        }
        co_await update_job_status(run.order_id, run.services.jobs, file,
                                   std::string(job_status::failed));
        co_await journal.failed(FileOutcome::Failed);
        co_return false;
    }
    co_return co_await print_and_record(run, *chosen, file, journal, position);
}

}  // namespace

std::string local_cups_printers(std::string_view origin) {
    auto parsed = boost::urls::parse_uri(origin);
    const std::string port = parsed && parsed->has_port() ? std::string(parsed->port()) : "631";
    return "ipp://localhost:" + port + "/printers/";
}

std::string target_printer_uri(std::string_view target, std::string_view cups_origin) {
    if (target.starts_with("http") || target.starts_with("ipp")) {
        return std::string(target);
    }
    return local_cups_printers(cups_origin) + percent_encode_segment(target);
}

std::expected<boost::urls::url, std::string> parse_printer_uri(std::string_view text,
                                                               bool own_uri_of_target) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return std::unexpected(parsed.error().message());
    }
    if (own_uri_of_target) {
        const auto scheme = parsed->scheme_id();
        if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https &&
            parsed->scheme() != "ipp" && parsed->scheme() != "ipps") {
            return std::unexpected(
                std::string("target printer URI must use the scheme ipp, ipps, http or https"));
        }
        if (parsed->has_userinfo()) {
            return std::unexpected(
                std::string("target printer URI must not hold a user name or password"));
        }
    }
    return boost::urls::url(*parsed);
}

asio::awaitable<std::optional<PrinterInfo>> find_target_printer(
    SharedPrinterManager printer_manager, std::string target) {
    auto registry = co_await printer_manager->lock();
    if (!registry->has_value()) {
        co_return std::nullopt;
    }
    const auto& printers = (*registry)->printers;
    const auto it = std::ranges::find_if(printers, [&](const PrinterInfo& printer) {
        return printer.name == target || printer.uri == target;
    });
    if (it == printers.end()) {
        co_return std::nullopt;
    }
    co_return *it;
}

asio::awaitable<OrderResult> print_order(std::vector<PrintAttributes> files, PrintServices services,
                                         PrintOrderOptions options) {
    std::vector<FileJournal> journals = file_journals(files, services, options);
    if (journaled(services, options) &&
        !co_await resend_cancels(journals, *services.http, options.print_and_poll.ipp_total)) {
        log::warn(log::app,
                  "a Cancel-Job of an earlier delivery still did not reach CUPS; printing nothing "
                  "of this message now");
        co_return OrderResult::NotCompleted;
    }
    // A Print-Job of an earlier delivery whose answer never came is looked for where it went
    // before any printer is chosen: one CUPS never took leaves the file free to go elsewhere.
    if (journaled(services, options)) {
        for (FileJournal& journal : journals) {
            co_await settle_unanswered(journal, *services.http, options.print_and_poll.ipp_total);
        }
    }
    // What an earlier delivery left: files that completed, and jobs that may still print.
    std::vector<std::optional<FileRecord>> earlier;
    earlier.reserve(journals.size());
    for (const FileJournal& journal : journals) {
        earlier.push_back(journal.earlier());
    }
    PrinterSelection selection =
        co_await printers_for_order(services.printers, files, journals, earlier);
    const OrderRun run{
        .services = std::move(services),
        .options = std::move(options),
        .order_id = files.empty() ? std::nullopt : files.front().order,
        .selection = std::move(selection),
        .file_count = files.size(),
    };
    // Every file's printer before any prints: the schedule books them all at once.
    std::vector<std::optional<FilePrinter>> printers(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!completed_earlier(earlier[i])) {
            printers[i] = co_await printer_for(run, files[i], journals[i], earlier[i]);
        }
    }
    const std::optional<Booking> booking =
        run.scheduled() ? std::optional(co_await wait_for_turn(run, printers, journals))
                        : std::nullopt;
    bool all_completed = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!co_await print_order_file(run, files[i], journals[i], earlier[i], printers[i], i)) {
            all_completed = false;
        }
    }
    co_return all_completed ? OrderResult::Completed : OrderResult::NotCompleted;
}

}  // namespace tavlo

#include "print/requeue.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/logging.hpp"
#include "core/job_store.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

namespace {

// The files whose Requeue or Reprint runs now. Both run on the window's thread in the product;
// the lock keeps tests that run them elsewhere sound.
class RunningFiles {
  public:
    // False when `file_id` runs already.
    bool start(const std::string& file_id) {
        std::lock_guard lock(mutex_);
        return running_.insert(file_id).second;
    }
    void end(const std::string& file_id) {
        std::lock_guard lock(mutex_);
        running_.erase(file_id);
    }

  private:
    std::mutex mutex_;
    std::set<std::string> running_;
};

RunningFiles& running_files() {
    static RunningFiles* files = new RunningFiles();
    return *files;
}

// Ends the file's run however its task ends.
struct RunningFile {
    std::string file_id;
    ~RunningFile() { running_files().end(file_id); }
};

enum class Stored { Printed, NotFound, AlreadyRunning };

// Records "Queued" for the stored file (with `printer` as its target when given) and prints it
// alone. A requeue (`for_message`) that completes counts as printed for the file's message, so
// the message's next delivery does not print it again; a reprint is an extra copy. Nothing
// happens while a Requeue or Reprint of the same file runs.
asio::awaitable<Stored> print_stored_file(const PrintServices& services, const std::string& file_id,
                                          std::optional<std::string> printer,
                                          PrintOrderOptions options, bool for_message) {
    if (!running_files().start(file_id)) {
        log::info(log::app, "a requeue or reprint of {} is running already; nothing more starts",
                  file_id);
        co_return Stored::AlreadyRunning;
    }
    const RunningFile running{file_id};
    auto record = co_await find_job_record(services.jobs, file_id);
    if (!record) {
        co_return Stored::NotFound;
    }
    PrintAttributes attributes = std::move(record->attributes);
    if (printer) {
        attributes.target_printer = std::move(printer);
    }
    co_await update_job_status(record->order_id, services.jobs, attributes,
                               std::string(job_status::queued));
    std::vector<PrintAttributes> files;
    files.push_back(std::move(attributes));
    // Whether it completed shows in the record; the operator reads it there.
    const bool completed = co_await print_order(std::move(files), services, std::move(options)) ==
                           OrderResult::Completed;
    if (completed && for_message && services.ledger->printed_elsewhere(file_id) > 0) {
        co_await services.ledger->commit();
    }
    co_return Stored::Printed;
}

std::string not_found(const std::string& file_id) {
    return fmt::format("Job {} not found in job store", file_id);
}

}  // namespace

asio::awaitable<std::expected<void, RequeueError>> requeue_stuck_job(
    PrintServices services, std::string file_id, std::string printer, PrintOrderOptions options,
    std::vector<std::string> listed) {
    if (printer.empty()) {
        co_return std::expected<void, RequeueError>{};
    }
    // The page offers only printers CUPS listed; any other text would reach a queue that the
    // operator never chose (a name of the local CUPS server, or an address of its own).
    if (std::ranges::find(listed, printer) == listed.end() &&
        !co_await find_target_printer(services.printers, printer)) {
        co_return std::unexpected(RequeueError{
            .text = fmt::format("Printer {} is not in the printer list", printer),
            .printer_refused = true,
        });
    }
    const Stored stored =
        co_await print_stored_file(services, file_id, std::move(printer), std::move(options), true);
    if (stored == Stored::NotFound) {
        co_return std::unexpected(RequeueError{.text = not_found(file_id)});
    }
    if (stored == Stored::AlreadyRunning) {
        co_return std::expected<void, RequeueError>{};
    }
    log::info(log::app, "re-queued stuck job {} to new printer", file_id);
    co_return std::expected<void, RequeueError>{};
}

asio::awaitable<std::expected<void, std::string>> reprint_job(PrintServices services,
                                                              std::string file_id,
                                                              PrintOrderOptions options) {
    const Stored stored =
        co_await print_stored_file(services, file_id, std::nullopt, std::move(options), false);
    if (stored == Stored::NotFound) {
        co_return std::unexpected(not_found(file_id));
    }
    if (stored == Stored::AlreadyRunning) {
        co_return std::expected<void, std::string>{};
    }
    log::info(log::app, "re-queued job {} for reprint", file_id);
    co_return std::expected<void, std::string>{};
}

}  // namespace tavlo

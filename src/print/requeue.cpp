#include "print/requeue.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/job_store.hpp"
#include "platform/logging.hpp"

namespace tavlo {

namespace {

// Records "Queued" for the stored file (with `printer` as its target when given) and prints it
// alone. False when the store does not hold the file.
asio::awaitable<bool> print_stored_file(const std::shared_ptr<AppState>& state,
                                        const std::string& file_id,
                                        std::optional<std::string> printer,
                                        PrintOrderOptions options) {
    auto record = co_await find_job_record(state->job_store, file_id);
    if (!record) {
        co_return false;
    }
    PrintAttributes attributes = std::move(record->attributes);
    if (printer) {
        attributes.target_printer = std::move(printer);
    }
    co_await update_job_status(record->order_id, state->job_store, attributes,
                               std::string(job_status::queued));
    std::vector<PrintAttributes> files;
    files.push_back(std::move(attributes));
    // Whether it completed shows in the record; the operator reads it there.
    (void)co_await print_order(std::move(files), state->printer_manager, state->config,
                               state->http_client, state->job_store, std::move(options));
    co_return true;
}

std::string not_found(const std::string& file_id) {
    return fmt::format("Job {} not found in job store", file_id);
}

}  // namespace

asio::awaitable<std::expected<void, RequeueError>> requeue_stuck_job(
    std::shared_ptr<AppState> state, std::string file_id, std::string printer,
    PrintOrderOptions options, std::vector<std::string> listed) {
    if (printer.empty()) {
        co_return std::expected<void, RequeueError>{};
    }
    // The page offers only printers CUPS listed; any other text would reach a queue that the
    // operator never chose (a name of the local CUPS server, or an address of its own).
    if (std::ranges::find(listed, printer) == listed.end() &&
        !co_await find_target_printer(state->printer_manager, printer)) {
        co_return std::unexpected(RequeueError{
            .text = fmt::format("Printer {} is not in the printer list", printer),
            .printer_refused = true,
        });
    }
    if (!co_await print_stored_file(state, file_id, std::move(printer), std::move(options))) {
        co_return std::unexpected(RequeueError{.text = not_found(file_id)});
    }
    log::info(log::app, "re-queued stuck job {} to new printer", file_id);
    co_return std::expected<void, RequeueError>{};
}

asio::awaitable<std::expected<void, std::string>> reprint_job(std::shared_ptr<AppState> state,
                                                              std::string file_id,
                                                              PrintOrderOptions options) {
    if (!co_await print_stored_file(state, file_id, std::nullopt, std::move(options))) {
        co_return std::unexpected(not_found(file_id));
    }
    log::info(log::app, "re-queued job {} for reprint", file_id);
    co_return std::expected<void, std::string>{};
}

}  // namespace tavlo

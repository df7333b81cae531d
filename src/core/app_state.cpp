#include "core/app_state.hpp"

#include <utility>

namespace tavlo {

std::shared_ptr<AppState> make_app_state(std::shared_ptr<const Config> config, Origins origins,
                                         std::shared_ptr<HttpClient> http_client,
                                         asio::any_io_executor worker,
                                         const std::filesystem::path& ledger_file) {
    return std::shared_ptr<AppState>(new AppState{
        .config = std::move(config),
        .origins = std::move(origins),
        .http_client = std::move(http_client),
        .client_running = std::make_shared<std::atomic<bool>>(false),
        .printer_manager = std::make_shared<AsyncMutex<std::optional<PrinterManager>>>(),
        .job_store = std::make_shared<AsyncMutex<JobStore>>(),
        .stop_sender = AsyncMutex<std::optional<StopSender>>(),
        .message_ledger =
            std::make_shared<MessageLedger>(MessageLedger::Options{.file = ledger_file}),
        .worker = std::move(worker),
    });
}

}  // namespace tavlo

/*
 * Builds the single shared AppState from its start-up values and derives the service bundles, each
 * copying the state's shared handles. Because the bundles copy handles rather than values, all
 * bundles and the state see the same printers, jobs, ledger and schedule.
 */
#include "core/app_state.hpp"

#include <utility>

namespace tavlo {

std::shared_ptr<AppState> make_app_state(std::shared_ptr<const Config> config, Origins origins,
                                         std::shared_ptr<HttpClient> http_client,
                                         asio::any_io_executor worker,
                                         const std::filesystem::path& ledger_file,
                                         std::filesystem::path spool_folder) {
    // Designated initialisers must follow AppState's declaration order. They need the aggregate
    // built with `new`, which std::make_shared cannot forward.
    return std::shared_ptr<AppState>(new AppState{
        .config = std::move(config),
        .origins = std::move(origins),
        .http_client = std::move(http_client),
        .client_running = std::make_shared<std::atomic<bool>>(false),
        .printer_manager = std::make_shared<AsyncMutex<std::optional<PrinterManager>>>(),
        .job_store = make_job_store(Clock()),
        .stop_sender = AsyncMutex<std::optional<StopSender>>(),
        .message_ledger =
            std::make_shared<MessageLedger>(MessageLedger::Options{.file = ledger_file}),
        .print_schedule = std::make_shared<PrintSchedule>(),
        .event_subscriptions = std::make_shared<EventSubscriptions>(),
        .worker = std::move(worker),
        .spool_folder = std::move(spool_folder),
    });
}

// Each handle is copied, so the bundle shares the state's objects.
PrintServices print_services(const AppState& state) {
    return PrintServices{
        .config = state.config,
        .http = state.http_client,
        .printers = state.printer_manager,
        .jobs = state.job_store,
        .ledger = state.message_ledger,
        .schedule = state.print_schedule,
        .event_subscriptions = state.event_subscriptions,
        .cups_origin = state.origins.cups,
        .spool_folder = state.spool_folder,
    };
}

CupsAdmin cups_admin(const AppState& state) {
    return CupsAdmin{
        .http = state.http_client,
        .config = state.config,
        .printers = state.printer_manager,
        .origin = state.origins.cups,
    };
}

OrderClient order_client(const AppState& state) {
    return OrderClient{
        .http = state.http_client,
        .origin = state.origins.order_service,
        .key = state.config ? state.config->tavlo_key : std::nullopt,
    };
}

}  // namespace tavlo

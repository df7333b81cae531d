#pragma once

// The state the whole program shares: settings, peers, printers, jobs, the message ledger, the
// HTTP client and the client's switch.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "async/async_mutex.hpp"
#include "async/stop_channel.hpp"
#include "core/config.hpp"
#include "core/job_store.hpp"
#include "core/message_ledger.hpp"
#include "core/origins.hpp"
#include "core/print_schedule.hpp"
#include "core/printer_registry.hpp"
#include "core/records.hpp"
#include "core/services.hpp"
#include "http/http_client.hpp"

namespace tavlo {

namespace asio = boost::asio;

// The one shared application state, built once at start-up and shared by counted reference;
// never replaced. Tasks that outlive a call copy the field handles they need.
//
// Locking: `printer_manager`, `job_store` and `stop_sender` are task-aware mutexes. Nobody holds
// two of them at once, and no critical section awaits a request or a timer: take the lock, read
// or change the value in memory (and maybe log), release.
struct AppState {
    // Immutable after start-up; read without a lock.
    std::shared_ptr<const Config> config;
    // Where the CUPS, queue and order requests go: the program variant's, set at start-up and
    // read without a lock.
    Origins origins;
    // Used by many tasks at once, from any thread, without a lock.
    std::shared_ptr<HttpClient> http_client;
    // Written with atomic exchanges by the client toggle and the client loop; read anywhere.
    std::shared_ptr<std::atomic<bool>> client_running;
    // Absent until the first printer discovery or client start.
    SharedPrinterManager printer_manager;
    // Only grows.
    SharedJobStore job_store;
    // Written only by the client toggle: the sending end of the running client loop's stop.
    AsyncMutex<std::optional<StopSender>> stop_sender;
    // The queue messages being printed, what their files' printing got to, and those acknowledged
    // lately; outlives every client start and, in its file, the process, so a message delivered
    // again after a Stop and Start or a restart still prints once.
    std::shared_ptr<MessageLedger> message_ledger;
    // When the messages in hand go to their printers, and which of them take no place; like the
    // ledger it outlives every client start, since messages print on after a Stop.
    std::shared_ptr<PrintSchedule> print_schedule;
    // The files' shared subscriptions to their printers' job-completed events.
    std::shared_ptr<EventSubscriptions> event_subscriptions;
    // The worker runtime: the client loop and the per-message print tasks run here.
    asio::any_io_executor worker;
    // Where the files being printed wait between download and Print-Job (PrintServices).
    std::filesystem::path spool_folder;
};

// AppState with its start-up values: client not running, no printer registry, an empty job
// store on the system clock, no stop sender, a message ledger over `ledger_file` (empty: in
// memory only) on the system clock, files spooled in `spool_folder` (empty: the system's
// temporary folder).
std::shared_ptr<AppState> make_app_state(std::shared_ptr<const Config> config, Origins origins,
                                         std::shared_ptr<HttpClient> http_client,
                                         asio::any_io_executor worker,
                                         const std::filesystem::path& ledger_file = {},
                                         std::filesystem::path spool_folder = {});

// The bundles over the state's handles, made at the call, so that they carry the handles the
// state holds then.
PrintServices print_services(const AppState& state);
CupsAdmin cups_admin(const AppState& state);
OrderClient order_client(const AppState& state);

}  // namespace tavlo

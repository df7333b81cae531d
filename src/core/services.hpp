#pragma once

// The bundles of shared handles each group of operations takes in place of the whole AppState.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "core/event_subscriptions.hpp"
#include "core/job_store.hpp"
#include "core/message_ledger.hpp"
#include "core/print_schedule.hpp"
#include "core/printer_registry.hpp"
#include "http/http_client.hpp"

namespace tavlo {

// What printing a file needs, for a queue message's files and a requeued or reprinted one. Every
// handle is shared; a copy is cheap and keeps them alive.
struct PrintServices {
    // The file store, the webhook and its key.
    std::shared_ptr<const Config> config;
    std::shared_ptr<HttpClient> http;
    SharedPrinterManager printers;
    SharedJobStore jobs;
    // Where the dispatcher admits each delivery, each file of a queue message records how far it
    // got (only when the print names its message), and a requeue counts its file printed.
    std::shared_ptr<MessageLedger> ledger;
    // When a queue message's files may go to their printers; empty: at once (a requeue, a
    // reprint, a test without one).
    std::shared_ptr<PrintSchedule> schedule;
    // The subscriptions to printers' job-completed events that the files share; empty: each file
    // makes its own.
    std::shared_ptr<EventSubscriptions> event_subscriptions = {};
    // The CUPS server a target printer that is a name is looked up on.
    std::string cups_origin;
    // Where each file waits, as a file, from its download to its Print-Job; empty: the system's
    // temporary folder.
    std::filesystem::path spool_folder;
};

// What administering the CUPS server needs: the server, the credentials of the configuration
// (read at each call) and the registry a refresh or a save updates.
struct CupsAdmin {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<const Config> config;
    SharedPrinterManager printers;
    std::string origin;
};

// The order service's client.
struct OrderClient {
    std::shared_ptr<HttpClient> http;
    // Each request's path is appended to it.
    std::string origin;
    // Goes as "x-tavlo-key" when set.
    std::optional<std::string> key;
    // The whole exchange of one request.
    std::chrono::milliseconds total{std::chrono::seconds(30)};
};

}  // namespace tavlo

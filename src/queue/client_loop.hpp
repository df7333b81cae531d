#pragma once

// The background client loop: rebuilds the printer registry from CUPS once, then pulls the queue
// until it is stopped and hands every pulled message to a print task of its own. Every wait and
// every pull is raced against the loop's stop; the printer listing is not, but it has a time
// limit.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/stop_channel.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/records.hpp"
#include "core/services.hpp"
#include "queue/queue_message.hpp"
#include "queue/queue_records.hpp"
#include "queue/queue_requests.hpp"

namespace tavlo {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds kEmptyPullWait{2};
inline constexpr std::chrono::seconds kMissingConfigWait{5};
inline constexpr std::chrono::seconds kFirstBackoff{2};
inline constexpr std::chrono::seconds kMaxBackoff{60};
// A CUPS that accepts the connection and never answers must not hold the loop.
inline constexpr std::chrono::seconds kPrinterListingLimit{30};

// cf_account_id, cf_queue_id, and cf_api_token or else tavlo_key; nullopt when any of the three
// is absent. An empty text is present and used as it is.
std::optional<QueueSettings> resolve_queue_settings(const Config& config);

// The wait after a failed pull that waited `delay`: twice as long, at most 60 s.
std::chrono::seconds next_backoff(std::chrono::seconds delay);

// The uri of every paused printer, in list order.
std::vector<std::string> paused_printer_uris(const std::vector<PrinterInfo>& printers);

// The registry after a successful listing: the listed printers, each paused uri of `previous`
// pausing the first listed printer with exactly that uri, all counters 0. Nothing else of
// `previous` survives.
PrinterManager rebuilt_printer_manager(const std::optional<PrinterManager>& previous,
                                       std::vector<PrinterInfo> listed);

// Starts the print task of one pulled message and returns at once; called on the loop's strand.
using MessageDispatcher =
    std::function<void(CfQueueMessage message, const QueueSettings& settings)>;

struct ClientLoopOptions {
    // The loop's waits (2 s, 5 s, back-off); empty: real timers.
    Sleeper sleeper;
    // The time limit of the printer listing; empty: a real timer.
    Sleeper listing_timer;
    std::chrono::steady_clock::duration listing_limit = kPrinterListingLimit;
    // The whole exchange of each queue request: the pulls, and the answers of the product's
    // dispatcher's message tasks.
    std::chrono::milliseconds queue_total = kQueueRequestLimit;
    // Empty: print_dispatcher.
    MessageDispatcher dispatch;
};

// The product's dispatcher: one detached process_queue_message task per message on a strand of
// its own over `worker` (spawn_queue_message), printing with `print` and answering through
// `queue_api`. Each delivery is admitted to `print.ledger` first: one of a message that is
// printing here only renews its lease, and one of a message acknowledged lately is acknowledged
// again without printing.
MessageDispatcher print_dispatcher(PrintServices print, QueueApi queue_api,
                                   asio::any_io_executor worker, QueueMessageOptions options = {});

// Lists the printers of the CUPS server `admin.origin` (credentials from `admin.config`) and
// installs them as the registry `admin.printers` (rebuilt_printer_manager), logging "printer
// manager initialized in background task". When the listing fails or exceeds its limit: the
// warning "failed to get ipp printers: {}; initializing empty manager", and only a missing
// registry is created, empty. When `stop` has come by the time the listing ended, the registry is
// left as it is and nothing is installed.
asio::awaitable<void> rebuild_printer_registry(CupsAdmin admin, StopReceiver stop,
                                               ClientLoopOptions options);

// The loop of one client start, which owns `stop`: the receiving end of the stop channel whose
// sender that start stored in `stop_sender`. The loop counts as current while its stop has not
// come (every sender leaves `stop_sender` only by being sent, under its lock); only a current
// loop clears `client_running`, so an older loop that ends late never stops a newer one. Logs
// its own lines and ends with "tavlo background client loop stopped". Run it on a strand.
// It takes the whole state as the client toggle's loop: it reads the switch, the stop sender and
// the ledger, and hands the bundles made from the state down.
asio::awaitable<void> run_client_loop(std::shared_ptr<AppState> state, StopReceiver stop,
                                      ClientLoopOptions options = {});

}  // namespace tavlo

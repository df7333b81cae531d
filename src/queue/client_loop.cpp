#include "queue/client_loop.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "admin/printer_discovery.hpp"
#include "async/runtime.hpp"
#include "base/logging.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

namespace {

using Duration = std::chrono::steady_clock::duration;

Sleeper or_real(Sleeper sleeper) {
    return sleeper ? std::move(sleeper) : real_sleeper();
}

// Sends `limit` once `d` has passed, unless `done` comes first.
asio::awaitable<void> send_after(StopSender limit, StopReceiver done, Duration d, Sleeper timer) {
    if (co_await sleep_or_stop(std::move(done), d, std::move(timer))) {
        limit.send();
    }
}

asio::awaitable<std::expected<PrinterList, std::string>> list_printers_within_limit(
    std::shared_ptr<HttpClient> http, std::shared_ptr<const Config> config, std::string origin,
    Duration limit, Sleeper timer) {
    auto [limit_sender, limit_reached] = make_stop_channel();
    auto [done_sender, done] = make_stop_channel();
    spawn_detached(co_await asio::this_coro::executor,
                   send_after(std::move(limit_sender), done, limit, std::move(timer)),
                   "printer listing limit");
    auto listed = co_await until_stopped(limit_reached, list_cups_printers(*http, *config, origin));
    done_sender.send();
    if (!listed) {
        co_return std::unexpected(
            fmt::format("CUPS did not answer CUPS-Get-Printers within {} s",
                        std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    }
    co_return std::move(*listed);
}

// Clears the running flag only while `stop` belongs to the current start: under the
// `stop_sender` lock, which every start and stop holds while it tests and writes the flag.
asio::awaitable<void> clear_running_if_current(std::shared_ptr<AppState> state, StopReceiver stop) {
    auto guard = co_await state->stop_sender.lock();
    if (!stop.stopped()) {
        state->client_running->store(false);
    }
}

// The loop's running test: its own start is still current and nobody asked it to stop.
bool should_run(const AppState& state, const StopReceiver& stop) {
    return state.client_running->load() && !stop.stopped();
}

// The messages in hand that take a place: not those waiting unsent for their printer, nor those
// whose job waits at CUPS behind another one.
std::size_t places_taken(const AppState& state) {
    const std::size_t in_hand = state.message_ledger->handling();
    const std::size_t without = state.print_schedule->without_place();
    return in_hand > without ? in_hand - without : 0;
}

// Why the loop does not pull now; nullopt when it may.
enum class Hold { Places, Unsent, OutlivedLease };

std::optional<Hold> hold_of(const AppState& state) {
    const std::size_t batch = CfQueuePullRequest{}.batch_size;
    if (places_taken(state) >= batch) {
        return Hold::Places;
    }
    if (state.print_schedule->unsent() >= batch) {
        return Hold::Unsent;
    }
    if (state.print_schedule->outlived_lease(std::chrono::steady_clock::now())) {
        return Hold::OutlivedLease;
    }
    return std::nullopt;
}

void log_hold(const AppState& state, Hold hold) {
    switch (hold) {
        case Hold::Places:
            log::info(log::app,
                      "{} messages in hand; waiting for one to finish before pulling again",
                      places_taken(state));
            return;
        case Hold::Unsent:
            log::info(log::app,
                      "{} messages wait unsent for their printers; waiting for one to go before "
                      "pulling again",
                      state.print_schedule->unsent());
            return;
        case Hold::OutlivedLease:
            log::info(log::app,
                      "a message in hand outlived its lease and cannot be expected to be done "
                      "within another; waiting before pulling again, so that its next delivery "
                      "is not spent");
            return;
    }
}

// Waits while the messages that take a place, or those waiting unsent, fill a pull's batch, or
// while a pull would only spend a delivery of a message in hand; woken by what changes that, not
// by a clock. False when the stop came first.
asio::awaitable<bool> wait_for_a_free_place(const AppState& state, const StopReceiver& stop,
                                            const Sleeper& sleeper) {
    std::optional<Hold> said;
    while (true) {
        const StopReceiver changed = state.print_schedule->changes();
        const std::optional<Hold> hold = hold_of(state);
        if (!hold) {
            co_return true;
        }
        if (hold != said) {
            said = hold;
            log_hold(state, *hold);
        }
        // The estimate of a message past its lease shrinks while its job prints, with no change
        // to tell: that one is looked at again now and then.
        const bool woke = *hold == Hold::OutlivedLease
                              ? (co_await until_stopped(
                                     stop, sleep_or_stop(changed, PrintSchedule::recheck, sleeper)))
                                    .has_value()
                              : co_await until_stopped(stop, changed.wait());
        if (!woke) {
            co_return false;
        }
    }
}

// Every pull leases its messages for the schedule's lease (180 s in the product).
CfQueuePullRequest pull_request_of(const AppState& state) {
    return CfQueuePullRequest{
        .visibility_timeout_ms = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(state.print_schedule->lease())
                .count()),
    };
}

// Where the loop's pulls and its message tasks' answers go.
QueueApi queue_api_of(const AppState& state, const ClientLoopOptions& options) {
    return QueueApi{
        .http = state.http_client,
        .origin = state.origins.queue_api,
        .total = options.queue_total,
    };
}

asio::awaitable<void> run_cycles(std::shared_ptr<AppState> state, StopReceiver stop,
                                 ClientLoopOptions options) {
    co_await rebuild_printer_registry(cups_admin(*state), stop, options);

    const std::optional<QueueSettings> settings = resolve_queue_settings(*state->config);
    const Sleeper sleeper = or_real(options.sleeper);
    std::chrono::seconds backoff = kFirstBackoff;
    for (;;) {
        if (!should_run(*state, stop)) {
            log::info(log::app, "client stop requested in Cloudflare Queue loop");
            co_return;
        }
        if (!settings) {
            log::warn(log::app,
                      "Cloudflare Queue configuration missing (cf_account_id, cf_queue_id, or "
                      "cf_api_token/tavlo_key)");
            if (!co_await sleep_or_stop(stop, kMissingConfigWait, sleeper)) {
                log::info(log::app, "client loop cancelled while waiting for config");
                co_return;
            }
            continue;
        }
        if (!co_await wait_for_a_free_place(*state, stop, sleeper)) {
            log::info(log::app, "client loop cancelled while waiting for a free place");
            co_return;
        }
        // The lease runs from the queue's answer; counting it from the request is on the safe side.
        const auto pulled_at = std::chrono::steady_clock::now();
        auto pulled = co_await until_stopped(
            stop,
            pull_queue_messages(queue_api_of(*state, options), *settings, pull_request_of(*state)));
        if (!pulled) {
            log::info(log::app, "client loop cancelled via channel");
            co_return;
        }
        if (!*pulled) {
            log::error(log::app, "error pulling from Cloudflare Queue: {}", pulled->error());
            if (!co_await sleep_or_stop(stop, backoff, sleeper)) {
                log::info(log::app, "client loop cancelled during backoff");
                co_return;
            }
            backoff = next_backoff(backoff);
            continue;
        }
        backoff = kFirstBackoff;
        std::vector<CfQueueMessage>& messages = **pulled;
        if (messages.empty()) {
            if (!co_await sleep_or_stop(stop, kEmptyPullWait, sleeper)) {
                log::info(log::app, "client loop cancelled while waiting");
                co_return;
            }
            continue;
        }
        log::info(log::app, "pulled {} message(s) from Cloudflare Queue", messages.size());
        for (CfQueueMessage& message : messages) {
            state->print_schedule->leased(message.id, pulled_at);
            options.dispatch(std::move(message), *settings);
        }
    }
}

}  // namespace

std::optional<QueueSettings> resolve_queue_settings(const Config& config) {
    const std::optional<std::string>& token =
        config.cf_api_token ? config.cf_api_token : config.tavlo_key;
    if (!config.cf_account_id || !config.cf_queue_id || !token) {
        return std::nullopt;
    }
    return QueueSettings{*config.cf_account_id, *config.cf_queue_id, *token};
}

std::chrono::seconds next_backoff(std::chrono::seconds delay) {
    return std::min(delay * 2, kMaxBackoff);
}

std::vector<std::string> paused_printer_uris(const std::vector<PrinterInfo>& printers) {
    std::vector<std::string> uris;
    for (const PrinterInfo& printer : printers) {
        if (printer.paused) {
            uris.push_back(printer.uri);
        }
    }
    return uris;
}

PrinterManager rebuilt_printer_manager(const std::optional<PrinterManager>& previous,
                                       std::vector<PrinterInfo> listed) {
    if (previous) {
        for (const std::string& uri : paused_printer_uris(previous->printers)) {
            auto match = std::ranges::find(listed, uri, &PrinterInfo::uri);
            if (match != listed.end()) {
                match->paused = true;
            }
        }
    }
    return PrinterManager{.printers = std::move(listed)};
}

MessageDispatcher print_dispatcher(PrintServices print, QueueApi queue_api,
                                   asio::any_io_executor worker, QueueMessageOptions options) {
    return [print = std::move(print), queue_api = std::move(queue_api), worker = std::move(worker),
            options = std::move(options)](CfQueueMessage message, const QueueSettings& settings) {
        const MessageLedger::Admission admission =
            print.ledger->admit(message.id, message.lease_id);
        if (admission == MessageLedger::Admission::Renewed) {
            log::info(log::app,
                      "message (id: {}) delivered again while it prints; its answer goes with the "
                      "new lease",
                      message.id);
            return;
        }
        QueueMessageTask task{
            .message_id = std::move(message.id),
            .lease_id = std::move(message.lease_id),
            .body = std::move(message.body),
            .queue = settings,
            .queue_api = queue_api,
            .print = print,
        };
        if (admission == MessageLedger::Admission::AcknowledgedBefore) {
            log::info(log::app,
                      "message (id: {}) was acknowledged before; acknowledging it again without "
                      "printing",
                      task.message_id);
            spawn_queue_reacknowledge(worker, std::move(task));
            return;
        }
        spawn_queue_message(worker, std::move(task), options);
    };
}

asio::awaitable<void> rebuild_printer_registry(CupsAdmin admin, StopReceiver stop,
                                               ClientLoopOptions options) {
    auto listed = co_await list_printers_within_limit(admin.http, admin.config, admin.origin,
                                                      options.listing_limit,
                                                      or_real(std::move(options.listing_timer)));
    if (!listed) {
        log::warn(log::app, "failed to get ipp printers: {}; initializing empty manager",
                  listed.error());
    }
    auto registry = co_await admin.printers->lock();
    // Tested under the lock: a Stop then Start during the listing has a newer loop whose
    // registry this one must not overwrite, and that loop installs only after the stop was sent.
    if (stop.stopped()) {
        co_return;
    }
    if (listed) {
        *registry = rebuilt_printer_manager(*registry, std::move(*listed));
        log::info(log::app, "printer manager initialized in background task");
    } else if (!registry->has_value()) {
        registry->emplace();
    }
}

asio::awaitable<void> run_client_loop(std::shared_ptr<AppState> state, StopReceiver stop,
                                      ClientLoopOptions options) {
    if (!options.dispatch) {
        options.dispatch =
            print_dispatcher(print_services(*state), queue_api_of(*state, options), state->worker);
    }
    std::exception_ptr failure;
    try {
        co_await run_cycles(state, stop, std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    log::info(log::app, "tavlo background client loop stopped");
    co_await clear_running_if_current(state, stop);
    // The task's completion logs it.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace tavlo

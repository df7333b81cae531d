#include "queue/client_toggle.hpp"

#include <optional>

#include <boost/asio/strand.hpp>

#include "async/runtime.hpp"
#include "async/stop_channel.hpp"
#include "base/logging.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

asio::awaitable<std::string> start_client(std::shared_ptr<AppState> state,
                                          ClientLoopOptions options) {
    std::optional<StopReceiver> stop;
    {
        auto slot = co_await state->stop_sender.lock();
        if (state->client_running->load()) {
            co_return std::string(kClientAlreadyRunning);
        }
        auto [sender, receiver] = make_stop_channel();
        // Assigning over an older sender sends it: a loop still waiting on it ends.
        *slot = std::move(sender);
        state->client_running->store(true);
        stop = std::move(receiver);
    }
    log::info(log::app, "starting tavlo background client loop");
    // The loop races its waits against the stop and is cancelled from other threads: it must
    // not run directly on the multi-threaded pool.
    spawn_detached(asio::make_strand(state->worker),
                   run_client_loop(state, std::move(*stop), std::move(options)), "client loop");
    co_return std::string(kClientStarted);
}

asio::awaitable<std::string> stop_client(std::shared_ptr<AppState> state) {
    {
        auto slot = co_await state->stop_sender.lock();
        if (!state->client_running->load()) {
            co_return std::string(kClientNotRunning);
        }
        // Cleared before the stop is sent, so a loop between waits ends at its next check.
        state->client_running->store(false);
        if (std::optional<StopSender> sender = std::exchange(*slot, std::nullopt)) {
            sender->send();
        }
    }
    log::info(log::app, "sent stop signal to client loop");
    co_return std::string(kClientStopped);
}

asio::awaitable<bool> toggle_client_state(bool shown_running, std::shared_ptr<AppState> state,
                                          ClientLoopOptions options) {
    std::string outcome;
    if (shown_running) {
        outcome = co_await stop_client(state);
    } else {
        outcome = co_await start_client(state, std::move(options));
    }
    log::info(log::app, "{}", outcome);
    co_return state->client_running->load();
}

}  // namespace tavlo

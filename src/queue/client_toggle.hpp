#pragma once

// Starting and stopping the background client from the page's Start/Stop button.
//
// Quick clicks are safe: a start tests `client_running` and stores its new stop sender, and a
// stop tests and clears the flag and takes and sends the sender, each under the `stop_sender`
// lock without a suspension in between. Each start's stop channel marks its generation: a loop
// whose stop has come is no longer current and never clears the flag (client_loop.hpp), so a
// Stop followed at once by a Start, or a double Start, leaves the client running.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/app_state.hpp"
#include "queue/client_loop.hpp"

namespace tavlo {

namespace asio = boost::asio;

inline constexpr std::string_view kClientAlreadyRunning = "Client is already running";
inline constexpr std::string_view kClientStarted = "Client started";
inline constexpr std::string_view kClientNotRunning = "Client is not running";
inline constexpr std::string_view kClientStopped = "Client stopped";

// "Client is already running" when `client_running` is set; otherwise stores a new stop sender
// (dropping, and so stopping, an old one), sets the flag, logs "starting tavlo background client
// loop" and spawns run_client_loop on a strand of `state->worker` without waiting for it:
// "Client started". Any executor.
asio::awaitable<std::string> start_client(std::shared_ptr<AppState> state,
                                          ClientLoopOptions options = {});

// "Client is not running" when `client_running` is clear; otherwise clears it, takes the stop
// sender out and sends it, and logs "sent stop signal to client loop": "Client stopped". Does not
// wait for the loop. Any executor.
asio::awaitable<std::string> stop_client(std::shared_ptr<AppState> state);

// One click: stop_client when `shown_running`, else start_client; logs the outcome text (info,
// "{}") and returns the value of `client_running` afterwards, for the page to show.
asio::awaitable<bool> toggle_client_state(bool shown_running, std::shared_ptr<AppState> state,
                                          ClientLoopOptions options = {});

}  // namespace tavlo

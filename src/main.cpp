// Start-up of the desk client: folders, logging, configuration, the shared HTTP client and
// AppState, then the window, which runs until it is closed.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <span>

#include "core/app_icon.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/startup.hpp"
#include "platform/data_folder.hpp"
#include "platform/desktop/window.hpp"
#include "platform/http_client.hpp"
#include "platform/logging.hpp"
#include "platform/runtime.hpp"
#include "ui/app_view.hpp"

extern const unsigned char tavlo_icon_png[];
extern const std::size_t tavlo_icon_png_size;

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "tavlo: %s\n", message.c_str());
    tavlo::log::flush();
    std::exit(1);
}

// When the window's loop has ended the process leaves at once: print tasks may still be running
// on the pool, and no destructor of shared state may run under them.
[[noreturn]] void leave(int status) {
    tavlo::log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace

int main() {
    using namespace tavlo;
    std::signal(SIGPIPE, SIG_IGN);

    // The data folder is resolved once; everything below is derived from it.
    auto data_folder = user_data_folder();
    if (!data_folder) {
        stop(data_folder.error());
    }
    if (auto prepared = prepare_startup(*data_folder); !prepared) {
        stop(prepared.error());
    }

    auto config = std::make_shared<const Config>(load_config(*data_folder));

    // Never destroyed: the process ends with _exit while its threads may still work.
    auto* runtime = new WorkerRuntime();
    auto http = HttpClient::create(runtime->executor());
    if (!http) {
        log::error(log::app, "failed to build the HTTP client: {}", http.error());
        stop("failed to build the HTTP client: " + http.error());
    }

    std::shared_ptr<AppState> app = make_app_state(config, *http, runtime->executor());

    desktop::DesktopConfig desktop_config;
    auto icon = decode_image(std::span(tavlo_icon_png, tavlo_icon_png_size));
    if (icon) {
        desktop_config.window.icon = std::move(*icon);
    } else {
        log::warn(log::app, "Failed to load app icon from icons/icon.png: {}", icon.error());
    }

    desktop::RootContext context;
    context.provide<AppState>([app] { return app; });

    auto launched = desktop::launch(ui::app_view, std::move(context), std::move(desktop_config));
    if (!launched) {
        log::error(log::app, "failed to open the window: {}", launched.error());
        leave(1);
    }
    leave(0);
}

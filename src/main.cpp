// Start-up of the desk client: folders, logging, configuration, the shared HTTP client and
// AppState with the origins of this program variant, then the window, which runs until it is
// closed. The unit is compiled once per variant (tavlo, tavlo_demo), each with its own
// TAVLO_ORIGIN_* definitions.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "async/runtime.hpp"
#include "base/data_folder.hpp"
#include "base/logging.hpp"
#include "core/app_icon.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/log_targets.hpp"
#include "core/origins.hpp"
#include "core/startup.hpp"
#include "desktop/window.hpp"
#include "http/http_client.hpp"
#include "print/document_spool.hpp"
#include "ui/app_view.hpp"

#if !defined(TAVLO_ORIGIN_ORDER_SERVICE) || !defined(TAVLO_ORIGIN_QUEUE_API) || \
    !defined(TAVLO_ORIGIN_CUPS)
#error "the build defines every TAVLO_ORIGIN_* of the program (src/CMakeLists.txt)"
#endif

extern const unsigned char tavlo_icon_png[];
extern const std::size_t tavlo_icon_png_size;

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "tavlo: %s\n", message.c_str());
    tavlo::log::flush();
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): at start-up, before any task runs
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
    auto prepared = prepare_startup(*data_folder);
    if (!prepared) {
        stop(prepared.error());
    }

    // This program variant's origins (the product's or the local demo's build settings).
    const Origins origins{
        .cups = TAVLO_ORIGIN_CUPS,
        .queue_api = TAVLO_ORIGIN_QUEUE_API,
        .order_service = TAVLO_ORIGIN_ORDER_SERVICE,
    };
    auto config = std::make_shared<const Config>(load_config(*data_folder, origins));

    // Never destroyed: the process ends with _exit while its threads may still work.
    auto* runtime = new WorkerRuntime();
    auto http = HttpClient::create(runtime->executor());
    if (!http) {
        log::error(log::app, "failed to build the HTTP client: {}", http.error());
        stop("failed to build the HTTP client: " + http.error());
    }

    // The spool folder, cleared of what a desk killed mid-print left; another place when it
    // cannot be written, so that a data folder the desk cannot write stops no file.
    const std::filesystem::path spool = prepare_spool(spool_folder(prepared->app_folder));

    std::shared_ptr<AppState> app = make_app_state(config, origins, *http, runtime->executor(),
                                                   ledger_path(prepared->app_folder), spool);

    desktop::DesktopConfig desktop_config;
    auto icon = decode_image(std::span(tavlo_icon_png, tavlo_icon_png_size));
    if (icon) {
        desktop_config.window.icon = std::move(*icon);
    } else {
        log::warn(log::app, "Failed to load app icon from icons/icon.png: {}", icon.error());
    }

    view::RootContext context;
    context.provide<AppState>([app] { return app; });

    auto launched = desktop::launch(ui::app_view, std::move(context), std::move(desktop_config));
    if (!launched) {
        log::error(log::app, "failed to open the window: {}", launched.error());
        leave(1);
    }
    leave(0);
}

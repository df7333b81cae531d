// The desk's client without its window, for tests that end the process at an awkward moment: the
// start-up of the program (folders, logging, configuration, the shared HTTP client, the spool
// folder, AppState with the message ledger's file) in a data folder the test chose, then the
// client as Start Client starts it, running until the process is killed.
//
//   desk_host <data folder> <queue API origin> <CUPS origin>
//
// The log goes to <data folder>/tavlo/logs/ as the program's does; the configuration is read from
// <data folder>/tavlo/config.json, which the test writes.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "async/runtime.hpp"
#include "base/logging.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/origins.hpp"
#include "core/startup.hpp"
#include "http/http_client.hpp"
#include "print/document_spool.hpp"
#include "queue/client_toggle.hpp"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "desk_host: %s\n", message.c_str());
    tavlo::log::flush();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavlo;
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 4) {
        return fail("usage: desk_host <data folder> <queue API origin> <CUPS origin>");
    }
    const std::filesystem::path data_folder = argv[1];
    auto prepared = prepare_startup(data_folder);
    if (!prepared) {
        return fail(prepared.error());
    }
    // No order service is asked for anything without the window.
    const Origins origins{.cups = argv[3], .queue_api = argv[2], .order_service = argv[2]};
    auto config = std::make_shared<const Config>(load_config(data_folder, origins));

    // Never destroyed: the process only ends by a signal.
    auto* runtime = new WorkerRuntime();
    auto http = HttpClient::create(runtime->executor());
    if (!http) {
        return fail("failed to build the HTTP client: " + http.error());
    }
    const std::filesystem::path spool = prepare_spool(spool_folder(prepared->app_folder));
    std::shared_ptr<AppState> app = make_app_state(config, origins, *http, runtime->executor(),
                                                   ledger_path(prepared->app_folder), spool);

    const std::string started =
        boost::asio::co_spawn(runtime->executor(), start_client(app), boost::asio::use_future)
            .get();
    if (started != kClientStarted) {
        return fail(started);
    }
    for (;;) {
        ::pause();
    }
}

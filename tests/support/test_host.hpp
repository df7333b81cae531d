#pragma once

// The start and the end of a host program's main: a page in the real window and web view, for
// WebKitWebDriver to drive (it starts the host with --automation).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/logging.hpp"
#include "desktop/window.hpp"

namespace tavlo::test {

inline bool has_argument(int argc, char** argv, std::string_view argument) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == argument) {
            return true;
        }
    }
    return false;
}

// The window's settings from the arguments. When TAVLO_HOST_LOG_DIR is set, the host's log lines
// and its standard error go there, for the test to read: the driver drops what its browser
// prints, and sanitizer reports must stay readable.
inline desktop::DesktopConfig start_host(int argc, char** argv, std::string title) {
    log::set_shared_target("kelvaro");  // the program's own target, named as at start-up
    if (const char* dir = std::getenv("TAVLO_HOST_LOG_DIR"); dir != nullptr && *dir != '\0') {
        (void)log::install(std::filesystem::path(dir));
        (void)std::freopen((std::filesystem::path(dir) / "stderr.txt").c_str(), "w", stderr);
    }
    desktop::DesktopConfig config;
    config.window.title = std::move(title);
    config.automation = has_argument(argc, argv, "--automation");
    return config;
}

// Runs the window until it is closed; false, with "<host>: <error>" on standard error, when it
// cannot open.
inline bool run_host(std::string_view host, view::RootComponent root, view::RootContext context,
                     desktop::DesktopConfig config) {
    auto ran = desktop::launch(std::move(root), std::move(context), std::move(config));
    if (!ran) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(host.size()), host.data(),
                     ran.error().c_str());
        return false;
    }
    return true;
}

}  // namespace tavlo::test

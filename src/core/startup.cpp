#include "core/startup.hpp"

#include <system_error>

#include "base/logging.hpp"
#include "core/config.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

namespace {

// A folder that already exists is no failure; a file in its place is.
std::expected<void, std::string> make_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec && !std::filesystem::is_directory(folder, ec)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
        return std::unexpected(ec.message());
    }
    return {};
}

}  // namespace

std::expected<StartupPaths, std::string> prepare_startup(const std::filesystem::path& data_folder) {
    StartupPaths paths;
    paths.app_folder = data_folder / "tavlo";
    paths.log_folder = paths.app_folder / "logs";
    paths.config_file = config_path(data_folder);

    if (auto made = make_folder(paths.log_folder); !made) {
        return std::unexpected("failed to create logs dir: " + made.error());
    }
    if (auto made = make_folder(paths.config_file.parent_path()); !made) {
        return std::unexpected("failed to create config dir: " + made.error());
    }
    // The rooms below core log their lines under the program's own target.
    log::set_shared_target(log::app);
    if (auto installed = log::install(paths.log_folder); !installed) {
        return std::unexpected("failed to initialise the logger: " + installed.error());
    }
    log::info(log::app, "tavlo desk client started");
    return paths;
}

}  // namespace tavlo

#pragma once

// Start-up: the application folder, the log and the settings, before anything else runs.

#include <expected>
#include <filesystem>
#include <string>

namespace tavlo {

struct StartupPaths {
    std::filesystem::path app_folder;   // {data}/tavlo
    std::filesystem::path log_folder;   // {data}/tavlo/logs
    std::filesystem::path config_file;  // {data}/tavlo/config.json
};

// The first steps of start-up, before any configuration is read: creates the log folder and the
// application folder, names the program's log target for the rooms below core, installs logging
// (console and daily file) and logs the start-up line. The error text is the message the program
// stops with; nothing is logged before logging is in place.
std::expected<StartupPaths, std::string> prepare_startup(const std::filesystem::path& data_folder);

}  // namespace tavlo

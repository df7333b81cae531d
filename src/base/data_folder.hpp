#pragma once

// Where the per-user data folder is.

#include <expected>
#include <filesystem>
#include <string>

namespace tavlo {

// The per-user data folder that holds `tavlo/config.json` and `tavlo/logs/`: `$XDG_DATA_HOME`
// when it is set and absolute, else `$HOME/.local/share`, else the passwd home directory followed
// by `/.local/share`. Fails when none of them can be found.
std::expected<std::filesystem::path, std::string> user_data_folder();

}  // namespace tavlo

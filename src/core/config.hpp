#pragma once

// The desk's settings file: its fields and its reader.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/origins.hpp"
#include "json/json.hpp"

namespace tavlo {

// The settings of `config.json`, read once at start-up and never written. Field order is the
// element order of the file's array form.
struct Config {
    std::string s3_base_url;                   // `s3BaseUrl`: downloads are this + file id
    std::optional<std::string> webhook_url;    // `webhookUrl`
    std::optional<std::string> tavlo_key;      // `tavloKey`
    std::string base_url;                      // `baseUrl`: required, read by nothing
    std::optional<std::string> cf_account_id;  // `cfAccountId`, `accountId`, `cf_account_id`
    std::optional<std::string> cf_queue_id;    // `cfQueueId`, `queueId`, `queueName`, ...
    std::optional<std::string> cf_api_token;   // `cfApiToken`, `apiToken`, `cf_token`, ...
    std::optional<std::string> cups_username;  // `cupsUsername`
    std::optional<std::string> cups_password;  // `cupsPassword`

    bool operator==(const Config&) const = default;
};

// `{data_folder}/tavlo/config.json`; `data_folder` is the per-user data folder resolved once at
// start-up.
std::filesystem::path config_path(const std::filesystem::path& data_folder);

// The whole text as one Config followed by nothing but whitespace, in the object form or the array
// form of exactly nine values. Error texts never show a value of the file: they may hold tokens
// and passwords.
json::Result<Config> parse_config(std::string_view text);

// The largest configuration file read. A real one is well under a kilobyte; the bound only keeps a
// wrong file (a log, a dump) from filling memory, while files of several MiB still load.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{16} << 20;

// Reads and parses the file, which must be a regular file (links followed) of at most
// kMaxConfigFileBytes; the error is the operating system's text when it cannot be read, or says
// that it is not a regular file or too large.
std::expected<Config, std::string> read_config_file(const std::filesystem::path& path);

// `s3BaseUrl` "http://localhost:8000/", `baseUrl` the order service's origin, nothing else.
Config fallback_config(const Origins& origins);

// The configuration to use: the file's, or the fallback after the warning "Failed to read config,
// using fallback: {}". Never fails and never creates the file.
Config load_config(const std::filesystem::path& data_folder, const Origins& origins);

}  // namespace tavlo

#include "core/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "json/json_record.hpp"

namespace tavlo {

namespace {

const json::Record<Config>& config_record() {
    // Nine values in the array form even though seven are optional: a shorter array is refused.
    static const json::Record<Config> record{
        {.name = "Config", .min_array_length = 9, .secret = true},
        {
            json::field<&Config::s3_base_url>("s3BaseUrl"),
            json::field<&Config::webhook_url>("webhookUrl"),
            json::field<&Config::tavlo_key>("tavloKey"),
            json::field<&Config::base_url>("baseUrl"),
            json::field<&Config::cf_account_id>("cfAccountId").also({"accountId", "cf_account_id"}),
            json::field<&Config::cf_queue_id>("cfQueueId")
                .also({"queueId", "queueName", "cf_queue_id", "cf_queue_name"}),
            json::field<&Config::cf_api_token>("cfApiToken")
                .also({"apiToken", "cf_token", "cf_api_token"}),
            json::field<&Config::cups_username>("cupsUsername"),
            json::field<&Config::cups_password>("cupsPassword"),
        }};
    return record;
}

std::string os_error_text(int error) {
    return std::generic_category().message(error);
}

// The whole file, or the operating system's text for why it cannot be read.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    std::string content;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;  // a folder opens, but reading it fails with EISDIR
            ::close(fd);
            return std::unexpected(os_error_text(error));
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

std::filesystem::path config_path(const std::filesystem::path& data_folder) {
    return data_folder / "tavlo" / "config.json";
}

json::Result<Config> parse_config(std::string_view text) {
    return json::read_text(text, config_record(), {.redact_values = true});
}

std::expected<Config, std::string> read_config_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return parse_config(*text);
}

Config fallback_config(const Origins& origins) {
    Config config;
    config.s3_base_url = "http://localhost:8000/";
    config.base_url = origins.order_service;
    return config;
}

Config load_config(const std::filesystem::path& data_folder, const Origins& origins) {
    auto config = read_config_file(config_path(data_folder));
    if (!config) {
        log::warn(log::app, "Failed to read config, using fallback: {}", config.error());
        return fallback_config(origins);
    }
    return std::move(*config);
}

}  // namespace tavlo

#include "core/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::string too_large_text() {
    return "File too large (over " + std::to_string(kMaxConfigFileBytes >> 20) + " MiB)";
}

std::string os_error_text(int error) {
    return std::generic_category().message(error);
}

// Closes the descriptor on every way out of the reader.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Only a regular file is read: a FIFO or a device could block start-up or never end. A folder
// keeps the operating system's own text.
std::expected<void, std::string> require_regular_file(int fd) {
    struct stat status{};
    if (::fstat(fd, &status) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return std::unexpected(os_error_text(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected("Not a regular file");
    }
    if (status.st_size > static_cast<off_t>(kMaxConfigFileBytes)) {
        return std::unexpected(too_large_text());
    }
    return {};
}

// The whole file, or the text for why it cannot be read: the operating system's, or ours for a
// path that is no regular file or too large.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    // Links are followed; O_NONBLOCK only keeps the open of a FIFO from waiting for a writer,
    // and has no effect on the regular file that is then read.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return std::unexpected(os_error_text(errno));
    }
    if (auto regular = require_regular_file(fd.get()); !regular) {
        return std::unexpected(std::move(regular.error()));
    }
    // One byte past the bound tells a file that grew after fstat from one that fits.
    std::string content;
    char buffer[16384];
    while (content.size() <= kMaxConfigFileBytes) {
        const std::size_t room = kMaxConfigFileBytes + 1 - content.size();
        const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, room));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return std::unexpected(too_large_text());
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

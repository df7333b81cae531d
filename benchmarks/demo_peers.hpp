#pragma once
// The stand-in queue and file store of the queue benchmarks, run as `tavlo_demo_services --bench`
// in a process of their own so that the benchmark's figures are the client's alone, and the
// helpers those benchmarks share.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "core/config.hpp"
#include "core/origins.hpp"

namespace tavlo::bench {

namespace asio = boost::asio;

inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs `task` on a strand of `pool` and waits for its result.
template <class T>
T run(WorkerRuntime& pool, asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(pool.executor()), std::move(task), asio::use_future)
        .get();
}

// The desk's settings for the peers' first line: their queue and file store, CUPS at
// `cups_origin`, an order service that is never asked.
struct DeskSettings {
    Config config;
    Origins origins;
};

inline DeskSettings desk_settings(const nlohmann::json& peers, std::string cups_origin) {
    DeskSettings out;
    out.config.s3_base_url = peers.at("s3BaseUrl").get<std::string>();
    out.config.base_url = "https://orders.invalid";
    out.config.cf_account_id = peers.at("cfAccountId").get<std::string>();
    out.config.cf_queue_id = peers.at("cfQueueId").get<std::string>();
    out.config.cf_api_token = peers.at("cfApiToken").get<std::string>();
    out.origins = Origins{
        .cups = std::move(cups_origin),
        .queue_api = peers.at("queueOrigin").get<std::string>(),
        .order_service = "https://orders.invalid",
    };
    return out;
}

// `messages` one-file messages for `target_printer`, each file `mib` mebibytes (0: one small
// page). The first line the peers print holds the settings, the second the counts once every
// message was acknowledged or retried (or 10 minutes went by).
class Peers {
  public:
    Peers(int messages, const std::string& target_printer, long mib = 0) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = TAVLO_DEMO_SERVICES;
        std::string mode = "--bench";
        std::string count = std::to_string(messages);
        std::string target = target_printer;
        std::string size = std::to_string(mib);
        char* argv[] = {program.data(), mode.data(), count.data(),
                        target.data(),  size.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        lines_ = ::fdopen(out[0], "r");
    }
    ~Peers() { stop(); }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

    // The next line the peers print as JSON; nullopt when they ended or printed something else.
    std::optional<nlohmann::json> next() {
        if (pid_ <= 0 || lines_ == nullptr) {
            return std::nullopt;
        }
        char* line = nullptr;
        std::size_t size = 0;
        const ssize_t length = ::getline(&line, &size, lines_);
        std::string text = length > 0 ? std::string(line, static_cast<std::size_t>(length)) : "";
        std::free(line);
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_discarded()) {
            return std::nullopt;
        }
        return parsed;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (lines_ != nullptr) {
            std::fclose(lines_);
            lines_ = nullptr;
        }
    }

  private:
    pid_t pid_ = -1;
    std::FILE* lines_ = nullptr;
};

}  // namespace tavlo::bench

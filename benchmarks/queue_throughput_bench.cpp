// Queue intake throughput: one-page messages through the fake queue service, the client loop and
// the real print tasks to the bench's raw queue.
//
//   queue_throughput_bench [messages] [memory]   (default 200; needs `scripts/bench up`)
//
// The message ledger is a file in a fresh folder, as in the product; `memory` keeps it in memory
// only, to show what the file costs.
//
// All messages are waiting before the client starts. Reports messages per second from the start
// to the last acknowledgement, CPU seconds per message of this process and of the bench's cupsd
// (its children, the raw backend, included once reaped) in the same run, and this process's peak
// resident size. The fake queue and the fake file store run in a process of their own (the demo
// services' --bench mode), so this process's figures are the client's alone. The client runs as
// in the product: real waits, one-second job polling. Figures only; nothing is asserted.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "core/app_state.hpp"
#include "http/http_client.hpp"
#include "queue/client_loop.hpp"
#include "queue/client_toggle.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The bench's cupsd, from the pid file `scripts/bench up` writes ("name pid start" lines).
std::optional<int> cupsd_pid(const std::string& bench_dir) {
    std::ifstream in(bench_dir + "/pids");
    std::string name;
    int pid = 0;
    std::string started;
    while (in >> name >> pid >> started) {
        if (name == "cupsd") {
            return pid;
        }
    }
    return std::nullopt;
}

// utime + stime + cutime + cstime of `pid`, in seconds; nullopt when it cannot be read.
std::optional<double> process_cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are plain.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) {
        f.push_back(field);
    }
    // After the name: state is field 3, utime 14 ... cstime 17 (1-based over the whole line).
    if (f.size() < 15) {
        return std::nullopt;
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double sum = 0;
    for (int i = 11; i <= 14; ++i) {
        sum += std::stod(f[i]);
    }
    return sum / ticks;
}

double self_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The stand-in queue and file store, started as `tavlo_demo_services --bench`; reads its lines.
class Peers {
  public:
    Peers(int messages, const std::string& target_printer) {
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
        char* argv[] = {program.data(), mode.data(), count.data(), target.data(), nullptr};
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

template <class T>
T run(tavlo::WorkerRuntime& pool, asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(pool.executor()), std::move(task), asio::use_future)
        .get();
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string cups_origin = env("TAVLO_CUPS_URL");
    const std::string cups_port = env("TAVLO_CUPS_PORT");
    const std::string bench_dir = env("TAVLO_BENCH_DIR");
    if (cups_origin.empty() || cups_port.empty() || messages <= 0) {
        std::fputs("the local bench is not up: run scripts/bench up and export scripts/bench env\n",
                   stderr);
        return 1;
    }
    const std::optional<int> cupsd = cupsd_pid(bench_dir);

    tavlo::WorkerRuntime pool;
    auto http = tavlo::HttpClient::create(pool.executor());
    if (!http) {
        fmt::print(stderr, "{}\n", http.error());
        return 1;
    }

    const std::string target = "ipp://localhost:" + cups_port + "/printers/rawq";
    Peers peers(messages, target);
    const std::optional<nlohmann::json> settings = peers.next();
    if (!settings) {
        std::fputs("the stand-in services did not start (" TAVLO_DEMO_SERVICES ")\n", stderr);
        return 1;
    }

    tavlo::Config config;
    config.s3_base_url = settings->at("s3BaseUrl").get<std::string>();
    config.base_url = "https://orders.invalid";
    config.cf_account_id = settings->at("cfAccountId").get<std::string>();
    config.cf_queue_id = settings->at("cfQueueId").get<std::string>();
    config.cf_api_token = settings->at("cfApiToken").get<std::string>();
    const tavlo::Origins origins{
        .cups = cups_origin,
        .queue_api = settings->at("queueOrigin").get<std::string>(),
        .order_service = "https://orders.invalid",
    };
    const bool in_memory = argc > 2 && std::string(argv[2]) == "memory";
    char folder[] = "/tmp/tavlo-queue-bench-XXXXXX";
    std::filesystem::path ledger_file;
    if (!in_memory && ::mkdtemp(folder) != nullptr) {
        ledger_file = tavlo::ledger_path(folder);
    }
    auto state = tavlo::make_app_state(std::make_shared<const tavlo::Config>(std::move(config)),
                                       origins, *http, pool.executor(), ledger_file);

    const double cpu_before = self_cpu_seconds();
    const std::optional<double> cupsd_before = cupsd ? process_cpu_seconds(*cupsd) : std::nullopt;
    const auto started = Clock::now();
    run(pool, tavlo::start_client(state));
    // The peers answer once every message was acknowledged or retried, or 10 minutes went by.
    const std::optional<nlohmann::json> counts = peers.next();
    const auto finished = Clock::now();
    const double cpu_after = self_cpu_seconds();
    const std::optional<double> cupsd_after = cupsd ? process_cpu_seconds(*cupsd) : std::nullopt;
    run(pool, tavlo::stop_client(state));

    const bool all_acknowledged = counts && counts->value("complete", false);
    const std::size_t acks = counts ? counts->value("acks", std::size_t{0}) : 0;
    const std::size_t retries = counts ? counts->value("retries", std::size_t{0}) : 0;
    const double seconds = std::chrono::duration<double>(finished - started).count();
    fmt::print("messages                 {}{}\n", messages,
               all_acknowledged ? "" : " (not all acknowledged within 10 minutes)");
    fmt::print("acknowledged / retried   {} / {}\n", acks, retries);
    fmt::print("start to last ack        {:.2f} s\n", seconds);
    fmt::print("messages per second      {:.1f}\n", messages / seconds);
    fmt::print("CPU per message, ours    {:.5f} s\n", (cpu_after - cpu_before) / messages);
    if (cupsd_before && cupsd_after) {
        fmt::print("CPU per message, cupsd   {:.5f} s\n",
                   (*cupsd_after - *cupsd_before) / messages);
    } else {
        fmt::print("CPU per message, cupsd   (cupsd's pid not readable from {}/pids)\n", bench_dir);
    }
    fmt::print("peak RSS, ours           {:.1f} MiB\n", peak_rss_kib() / 1024.0);
    if (ledger_file.empty()) {
        fmt::print("ledger                   in memory\n");
    } else {
        std::error_code ec;
        std::uintmax_t bytes = 0;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const auto size = std::filesystem::file_size(ledger_file.string() + suffix, ec);
            bytes += ec ? 0 : size;
        }
        fmt::print("ledger file (with WAL)   {:.1f} KiB\n", static_cast<double>(bytes) / 1024.0);
    }

    // Let the loop log its end before the fakes go away.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peers.stop();
    std::fflush(stdout);
    std::_Exit(all_acknowledged ? 0 : 2);
}

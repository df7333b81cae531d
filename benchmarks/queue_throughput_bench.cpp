// Queue intake throughput: one-page messages through the fake queue service, the client loop and
// the real print tasks to the bench's raw queue.
//
//   queue_throughput_bench [messages] [memory] [null]   (default 200; needs `scripts/bench up`)
//
// `null` prints instead to a cupsd of the run's own whose queue's device costs nothing
// (file:///dev/null), which shows the desk's own limit rather than the raw backend's, and then
// runs benchmarks/cups_alone.py on that same queue, with as many jobs (500 at most: CUPS refuses
// more active ones), for the figure of that cupsd with no desk in the way.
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

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "core/app_state.hpp"
#include "demo_peers.hpp"
#include "http/http_client.hpp"
#include "queue/client_loop.hpp"
#include "queue/client_toggle.hpp"
#include "support/private_cups.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavlo::bench::env;
using tavlo::bench::Peers;
using tavlo::bench::run;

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

// Where the desk prints: the bench's raw queue, or the null queue of a cupsd of its own.
struct Printer {
    std::string cups_origin;
    std::string target;
    std::optional<int> cupsd;
};

// Runs `messages` messages through a desk printing on `printer` and prints its figures; false
// when not all were acknowledged.
bool run_desk(int messages, bool in_memory, const Printer& printer) {
    tavlo::WorkerRuntime pool;
    auto http = tavlo::HttpClient::create(pool.executor());
    if (!http) {
        fmt::print(stderr, "{}\n", http.error());
        return false;
    }
    Peers peers(messages, printer.target);
    const std::optional<nlohmann::json> settings = peers.next();
    if (!settings) {
        std::fputs("the stand-in services did not start (" TAVLO_DEMO_SERVICES ")\n", stderr);
        return false;
    }

    tavlo::bench::DeskSettings desk = tavlo::bench::desk_settings(*settings, printer.cups_origin);
    char folder[] = "/tmp/tavlo-queue-bench-XXXXXX";
    std::filesystem::path ledger_file;
    if (!in_memory && ::mkdtemp(folder) != nullptr) {
        ledger_file = tavlo::ledger_path(folder);
    }
    auto state =
        tavlo::make_app_state(std::make_shared<const tavlo::Config>(std::move(desk.config)),
                              desk.origins, *http, pool.executor(), ledger_file);

    const std::optional<int> cupsd = printer.cupsd;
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
    fmt::print("printer                  {}\n", printer.target);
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
        fmt::print("CPU per message, cupsd   (cupsd's pid not known)\n");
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
    std::fflush(stdout);

    // Let the loop log its end before the fakes go away.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peers.stop();
    return all_acknowledged;
}

// cups_alone.py on the null queue of `cups`, as many jobs as the desk printed (500 at most).
void run_cups_alone(const tavlo::test::PrivateCups& cups, const std::string& port, int messages) {
    const std::string command = fmt::format(
        "TAVLO_CUPS_PORT={} TAVLO_BENCH_RAW_QUEUE=desk TAVLO_CUPSD_PID={} {}/benchmarks/"
        "cups_alone.py {} 4",
        port, cups.pid(), TAVLO_SOURCE_TREE, std::min(messages, 500));
    fmt::print("\nthe same queue with no desk in the way (cups_alone.py):\n");
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) {
        std::fputs("cups_alone.py failed\n", stderr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 200;
    bool in_memory = false;
    bool null_device = false;
    for (int i = 2; i < argc; ++i) {
        in_memory = in_memory || std::string(argv[i]) == "memory";
        null_device = null_device || std::string(argv[i]) == "null";
    }
    const std::string cups_origin = env("TAVLO_CUPS_URL");
    const std::string cups_port = env("TAVLO_CUPS_PORT");
    const std::string bench_dir = env("TAVLO_BENCH_DIR");
    if (cups_origin.empty() || cups_port.empty() || messages <= 0) {
        std::fputs("the local bench is not up: run scripts/bench up and export scripts/bench env\n",
                   stderr);
        return 1;
    }
    if (!null_device) {
        const Printer raw{.cups_origin = cups_origin,
                          .target = "ipp://localhost:" + cups_port + "/printers/rawq",
                          .cupsd = cupsd_pid(bench_dir)};
        const bool all = run_desk(messages, in_memory, raw);
        std::_Exit(all ? 0 : 2);
    }
    ::setenv("TAVLO_SOURCE_DIR", TAVLO_SOURCE_TREE, 0);
    const tavlo::test::PrivateCups cups;
    if (!cups.error().empty()) {
        fmt::print(stderr, "the null queue's cupsd did not start: {}\n", cups.error());
        return 1;
    }
    const auto uri = boost::urls::parse_uri(cups.queue_uri());
    if (!uri) {
        fmt::print(stderr, "the null queue's address does not parse: {}\n", cups.queue_uri());
        return 1;
    }
    const Printer null_queue{.cups_origin = "http://" + std::string(uri->encoded_host_and_port()),
                             .target = cups.queue_uri(),
                             .cupsd = cups.pid()};
    const bool all = run_desk(messages, in_memory, null_queue);
    run_cups_alone(cups, std::string(uri->port()), messages);
    std::fflush(stdout);
    std::_Exit(all ? 0 : 2);
}

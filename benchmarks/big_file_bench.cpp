// Memory of big order files: one big document, then several large ones in the queue at once,
// through the fake queue service, the client loop and the real print tasks to the bench's raw
// queue.
//
//   big_file_bench [big-MiB] [count] [each-MiB]   (default 400 8 200; needs `scripts/bench up`)
//
// Each round starts a client of its own on messages that are all waiting before it starts, and
// reports this process's resident size at rest (before the start) beside its peak until the last
// acknowledgement, and the bound the desk keeps: the resting size plus 1.3 times the largest
// document in hand. The fake queue and file store run in a process of their own (the demo
// services' --bench mode), so the figures are the client's alone; the desk's ledger and spool are
// in a fresh folder, as in the product. The jobs the rounds put into the bench's sink folder are
// removed afterwards. Figures only; nothing is asserted.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "core/app_state.hpp"
#include "demo_peers.hpp"
#include "http/http_client.hpp"
#include "queue/client_toggle.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavlo::bench::env;
using tavlo::bench::Peers;
using tavlo::bench::run;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":")) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return 0;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// Sets the peak resident size (VmHWM) back to the current one.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

std::set<fs::path> sink_files(const fs::path& sink) {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sink, ec)) {
        out.insert(entry.path());
    }
    return out;
}

// Removes the files of at least `bytes` that came into the sink since `before`, once `count` are
// there (the sink writes a job after its backend closed, a moment after CUPS says it completed);
// waits two minutes at most. Returns how many it removed.
std::size_t remove_new_jobs(const fs::path& sink, const std::set<fs::path>& before,
                            std::size_t count, std::uintmax_t bytes) {
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    std::set<fs::path> ours;
    while (true) {
        for (const fs::path& path : sink_files(sink)) {
            std::error_code ec;
            if (!before.contains(path) && path.extension() == ".bin" &&
                fs::file_size(path, ec) >= bytes && !ec) {
                ours.insert(path);
            }
        }
        if (ours.size() >= count || Clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (const fs::path& path : ours) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    return ours.size();
}

struct Round {
    int messages = 0;
    long each_mib = 0;
};

struct Figures {
    bool complete = false;
    std::size_t acks = 0;
    std::size_t retries = 0;
    double seconds = 0;
    long resting_kib = 0;
    long peak_kib = 0;
    std::size_t removed = 0;
};

Figures run_round(const Round& round, tavlo::WorkerRuntime& pool,
                  const std::shared_ptr<tavlo::HttpClient>& http, const fs::path& folder) {
    Figures figures;
    const std::string target = "ipp://localhost:" + env("TAVLO_CUPS_PORT") + "/printers/rawq";
    const fs::path sink = env("TAVLO_SINK_DIR");
    const std::set<fs::path> before = sink_files(sink);
    Peers peers(round.messages, target, round.each_mib);
    const std::optional<nlohmann::json> settings = peers.next();
    if (!settings) {
        std::fputs("the stand-in services did not start (" TAVLO_DEMO_SERVICES ")\n", stderr);
        return figures;
    }
    tavlo::bench::DeskSettings desk = tavlo::bench::desk_settings(*settings, env("TAVLO_CUPS_URL"));
    auto state = tavlo::make_app_state(
        std::make_shared<const tavlo::Config>(std::move(desk.config)), desk.origins, http,
        pool.executor(), tavlo::ledger_path(folder), folder / "spool");

    figures.resting_kib = status_kib("VmRSS");
    reset_peak();
    const auto started = Clock::now();
    run(pool, tavlo::start_client(state));
    const std::optional<nlohmann::json> counts = peers.next();
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    figures.peak_kib = status_kib("VmHWM");
    run(pool, tavlo::stop_client(state));
    figures.complete = counts && counts->value("complete", false);
    figures.acks = counts ? counts->value("acks", std::size_t{0}) : 0;
    figures.retries = counts ? counts->value("retries", std::size_t{0}) : 0;
    // Let the loop log its end before the fakes go away.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peers.stop();
    figures.removed = remove_new_jobs(sink, before, static_cast<std::size_t>(round.messages),
                                      static_cast<std::uintmax_t>(round.each_mib) * 1024 * 1024);
    return figures;
}

void report(const Round& round, const Figures& f) {
    const double bound = mib(f.resting_kib) + 1.3 * static_cast<double>(round.each_mib);
    fmt::print("{} x {} MiB{}\n", round.messages, round.each_mib,
               f.complete ? "" : " (not all acknowledged within 10 minutes)");
    fmt::print("  acknowledged / retried   {} / {}\n", f.acks, f.retries);
    fmt::print("  start to last ack        {:.1f} s\n", f.seconds);
    fmt::print("  resident at rest         {:.1f} MiB\n", mib(f.resting_kib));
    fmt::print("  peak resident            {:.1f} MiB (+{:.1f} MiB)\n", mib(f.peak_kib),
               mib(f.peak_kib - f.resting_kib));
    fmt::print("  bound: rest + 1.3 x {:<4}  {:.1f} MiB\n", round.each_mib, bound);
    fmt::print("  sink files removed       {}\n", f.removed);
}

}  // namespace

int main(int argc, char** argv) {
    const long big = argc > 1 ? std::atol(argv[1]) : 400;
    const int count = argc > 2 ? std::atoi(argv[2]) : 8;
    const long each = argc > 3 ? std::atol(argv[3]) : 200;
    if (env("TAVLO_CUPS_URL").empty() || env("TAVLO_CUPS_PORT").empty() ||
        env("TAVLO_SINK_DIR").empty() || big <= 0 || count <= 0 || each <= 0) {
        std::fputs("the local bench is not up: run scripts/bench up and export scripts/bench env\n",
                   stderr);
        return 1;
    }

    tavlo::WorkerRuntime pool;
    auto http = tavlo::HttpClient::create(pool.executor());
    if (!http) {
        fmt::print(stderr, "{}\n", http.error());
        return 1;
    }
    char folder[] = "/tmp/tavlo-big-file-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }

    bool complete = true;
    int number = 0;
    for (const Round& round : {Round{1, big}, Round{count, each}}) {
        // A ledger of its own: the fake queue's message ids repeat from one round to the next.
        const fs::path round_folder = fs::path(folder) / fmt::format("round-{}", ++number);
        fs::create_directories(round_folder / "spool");
        const Figures figures = run_round(round, pool, *http, round_folder);
        report(round, figures);
        complete = complete && figures.complete;
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::_Exit(complete ? 0 : 2);
}

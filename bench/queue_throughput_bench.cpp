// Queue intake throughput: one-page messages through the fake queue service, the client loop and
// the real print tasks to the bench's raw queue.
//
//   queue_throughput_bench [messages]      (default 200; needs `scripts/bench up`)
//
// All messages are waiting before the client starts. Reports messages per second from the start
// to the last acknowledgement, CPU seconds per message of this process and of the bench's cupsd
// (its children, the raw backend, included once reaped) in the same run, and this process's peak
// resident size. This process also runs the fake queue and the fake file store, so its figures
// carry theirs. The client runs as in the product: real waits, one-second job polling. Figures
// only; nothing is asserted.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

#include "core/app_state.hpp"
#include "fakes/fake_queue_service.hpp"
#include "fakes/loopback_server.hpp"
#include "platform/http_client.hpp"
#include "platform/runtime.hpp"
#include "queue/client_loop.hpp"
#include "queue/client_toggle.hpp"
#include "support/pdf_assembly.hpp"
#include "support/sample_attributes.hpp"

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

    const std::string pdf = tavlo::test::one_page_pdf("tavlo queue bench");
    tavlo::testing::LoopbackServer store([&pdf](const tavlo::testing::RecordedRequest&) {
        tavlo::testing::ScriptedReply reply;
        reply.headers = {{"Content-Type", "application/pdf"}};
        reply.body = pdf;
        return reply;
    });
    tavlo::testing::FakeQueueService queue;

    tavlo::Config config;
    config.s3_base_url = store.url("/files/");
    config.base_url = "https://orders.invalid";
    config.cf_account_id = queue.options().account_id;
    config.cf_queue_id = queue.options().queue_id;
    config.cf_api_token = queue.options().api_token;
    auto state = tavlo::make_app_state(std::make_shared<const tavlo::Config>(std::move(config)),
                                       *http, pool.executor());

    const std::string target = "ipp://localhost:" + cups_port + "/printers/rawq";
    const std::string tag = std::to_string(::getpid());
    for (int n = 0; n < messages; ++n) {
        queue.push_json(nlohmann::json::array(
            {tavlo::test::sample_attributes_json(fmt::format("bench-{}-{}.pdf", tag, n), target)}));
    }

    tavlo::ClientLoopOptions options;
    options.queue_origin = queue.origin();
    options.cups_origin = cups_origin;

    const double cpu_before = self_cpu_seconds();
    const std::optional<double> cupsd_before = cupsd ? process_cpu_seconds(*cupsd) : std::nullopt;
    const auto started = Clock::now();
    run(pool, tavlo::start_client(state, options));
    const bool all_acknowledged =
        queue.wait_for_ack_events(static_cast<std::size_t>(messages), std::chrono::minutes(10));
    const auto finished = Clock::now();
    const double cpu_after = self_cpu_seconds();
    const std::optional<double> cupsd_after = cupsd ? process_cpu_seconds(*cupsd) : std::nullopt;
    run(pool, tavlo::stop_client(state));

    std::size_t acks = 0;
    std::size_t retries = 0;
    for (const auto& event : queue.ack_events()) {
        (event.kind == tavlo::testing::FakeQueueService::AckEvent::Kind::Ack ? acks : retries)++;
    }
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

    // Let the loop log its end before the fakes go away.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    queue.stop();
    store.stop();
    std::fflush(stdout);
    std::_Exit(all_acknowledged ? 0 : 2);
}

// The local demo's remote peers on 127.0.0.1: the queue API (leasing, acks, retries on the real
// clock), the order service, the file store and the webhook sink, seeded with the sample orders.
//
//   tavlo_demo_services STATE_DIR
//   tavlo_demo_services --bench MESSAGES TARGET_PRINTER [MIB]
//
// Ports come from TAVLO_DEMO_QUEUE_PORT (8701), TAVLO_DEMO_ORDER_PORT (8702),
// TAVLO_DEMO_FILES_PORT (8703) and TAVLO_DEMO_WEBHOOK_PORT (8704); a busy port ends the program
// with status 1. STATE_DIR receives settings.json (what the desk's configuration must say) and
// state.json (what happened so far: deliveries, acks and retries, downloads, webhook calls),
// rewritten whenever it changes. SIGINT or SIGTERM stops it.
//
// With --bench it serves the queue benchmark instead, in a process of its own so the client's
// figures are the client's alone: the queue with MESSAGES one-page messages for TARGET_PRINTER
// and the file store, on ephemeral ports. It prints one JSON line with the settings the client
// needs, and a second one with the counts once MESSAGES acks or retries have arrived (10 minutes
// at most); then it waits for SIGINT or SIGTERM, and ends with the process that started it. With
// MIB each message's file is a PDF of that many mebibytes (one page and a stream of filler), one
// copy held for all of them.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "demo/demo_samples.hpp"
#include "fakes/fake_order_service.hpp"
#include "fakes/fake_queue_service.hpp"
#include "fakes/loopback_server.hpp"
#include "support/pdf_assembly.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavlo::demo::SampleMessage;
using tavlo::testing::FakeOrderService;
using tavlo::testing::FakeQueueService;
using tavlo::testing::LoopbackServer;
using tavlo::testing::RecordedRequest;
using tavlo::testing::ScriptedReply;

// The demo's queue and shop settings; the desk's configuration repeats them (settings.json).
constexpr std::string_view kAccountId = "demo-account";
constexpr std::string_view kQueueId = "demo-print-orders";
constexpr std::string_view kQueueToken = "demo-queue-token";
constexpr std::string_view kShopKey = "demo-shop-key";
// Both FileStore's routing and the s3BaseUrl written to settings.json use this prefix, so the two
// always agree.
constexpr std::string_view kFilesPath = "/files/";

// An unset or empty variable gives the fallback; otherwise the whole text must be a decimal number
// from 1 to 65535, so "8701x" or "0" throws, and main reports it and exits with status 1.
std::uint16_t port_from_env(const char* name, std::uint16_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // strtol leaves end at the first character it did not convert, so any trailing text makes *end
    // non-zero.
    if (*end != '\0' || value <= 0 || value > 65535) {
        throw std::runtime_error(fmt::format("{}={} is not a port number", name, text));
    }
    return static_cast<std::uint16_t>(value);
}

std::string url(std::uint16_t port, std::string_view path = "") {
    return fmt::format("http://127.0.0.1:{}{}", port, path);
}

ScriptedReply reply(int status, std::string content_type, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", std::move(content_type)}};
    r.body = std::move(body);
    return r;
}

// The file store: GET /files/<file id>; anything else is 404.
class FileStore {
  public:
    using Files = std::map<std::string, std::shared_ptr<const std::string>>;

    // The server gets a callback into this object; members are built in declaration order, so
    // files_, mutex_ and downloads_ exist before server_ can call handle().
    FileStore(Files files, std::uint16_t port)
        : files_(std::move(files)),
          server_([this](const RecordedRequest& req) { return handle(req); }, port) {}
    // Copies each file's bytes once into a shared const string, so the store then serves them
    // without copying the map again.
    FileStore(const std::map<std::string, std::string>& files, std::uint16_t port)
        : FileStore(shared(files), port) {}

    json downloads() const {
        std::lock_guard lock(mutex_);
        return downloads_;
    }
    std::string url(std::string_view path) const { return server_.url(path); }

  private:
    // Non-GET requests get 405 whatever their path; a GET under /files/ whose remainder is a known
    // id gets 200 with the bytes; everything else keeps the 404. The remainder is matched whole,
    // so GET /files/demo-1006-missing.pdf gets 404 because that id was never generated.
    ScriptedReply handle(const RecordedRequest& req) {
        std::string_view target = req.target;
        ScriptedReply out = reply(404, "text/html", "<html><body>Not Found</body></html>");
        if (req.method != "GET") {
            out = reply(405, "text/plain", "GET only");
        } else if (target.starts_with(kFilesPath)) {
            auto it = files_.find(std::string(target.substr(kFilesPath.size())));
            if (it != files_.end()) {
                out = reply(200, "application/pdf", *it->second);
            }
        }
        // Every request is recorded, 404s and 405s included; only downloads_ needs the lock, since
        // files_ is const and only read.
        std::lock_guard lock(mutex_);
        downloads_.push_back({{"target", req.target}, {"status", out.status}});
        return out;
    }

    static Files shared(const std::map<std::string, std::string>& files) {
        Files out;
        for (const auto& [id, bytes] : files) {
            out.emplace(id, std::make_shared<const std::string>(bytes));
        }
        return out;
    }

    const Files files_;
    mutable std::mutex mutex_;
    json downloads_ = json::array();
    LoopbackServer server_;  // last: stops before the state above goes
};

// The webhook: records every call and answers 200.
class WebhookSink {
  public:
    explicit WebhookSink(std::uint16_t port)
        : server_([this](const RecordedRequest& req) { return handle(req); }, port) {}

    json calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    ScriptedReply handle(const RecordedRequest& req) {
        // keyMatches is false when the x-tavlo-key header is absent or differs from the shop key.
        json call = {{"method", req.method},
                     {"target", req.target},
                     {"contentType", req.header("content-type").value_or("")},
                     {"keyMatches", req.header("x-tavlo-key") == kShopKey}};
        // A body that parses as JSON is stored as JSON, any other body as its raw text, so
        // state.json shows webhook payloads structured where possible.
        try {
            call["body"] = json::parse(req.body);
        } catch (const std::exception&) {
            call["body"] = req.body;
        }
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return reply(200, "application/json", "{}");
    }

    mutable std::mutex mutex_;
    json calls_ = json::array();
    LoopbackServer server_;
};

std::string kind_name(FakeQueueService::AckEvent::Kind kind) {
    return kind == FakeQueueService::AckEvent::Kind::Ack ? "ack" : "retry";
}

struct Seeded {
    SampleMessage sample;
    std::string message_id;
};

// Builds one message's record from delivery and ack lists taken once per snapshot, so all messages
// in one state describe the same moment; delaySeconds is null when an event has none.
json message_state(const Seeded& seeded, const FakeQueueService& queue,
                   const std::vector<FakeQueueService::Delivery>& deliveries,
                   const std::vector<FakeQueueService::AckEvent>& events) {
    json acks = json::array();
    for (const auto& e : events) {
        if (e.message_id == seeded.message_id) {
            acks.push_back({{"kind", kind_name(e.kind)},
                            {"delaySeconds", e.delay_seconds ? json(*e.delay_seconds) : json()},
                            {"current", e.current}});
        }
    }
    std::size_t delivered = 0;
    for (const auto& d : deliveries) {
        // Counts every delivery of this id, so a message retried and leased again counts once per
        // lease.
        delivered += d.message_id == seeded.message_id ? 1 : 0;
    }
    json files = json::array();
    for (const auto& f : seeded.sample.files) {
        files.push_back({{"fileId", f.file_id},
                         {"printer", f.printer},
                         {"status", f.status},
                         {"pages", f.pages}});
    }
    return {{"name", seeded.sample.name},
            {"summary", seeded.sample.summary},
            {"form", tavlo::demo::form_name(seeded.sample.form)},
            {"id", seeded.message_id},
            {"expect", seeded.sample.acknowledged ? "ack" : "retry"},
            {"files", std::move(files)},
            {"deliveries", delivered},
            {"acknowledged", queue.acknowledged(seeded.message_id)},
            {"acks", std::move(acks)}};
}

// Writes a sibling .tmp file and renames it over the target, so a reader of path sees either the
// old or the new whole file; a failed write throws and leaves the target untouched.
void write_atomically(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            throw std::runtime_error("cannot write " + tmp.string());
        }
    }
    fs::rename(tmp, path);
}

// One line per new event, for the demo's log.
void report_news(const json& state, const json& before) {
    // A key missing from a document counts as zero entries; lines are printed only for entries
    // past the earlier document's sizes, which relies on every list only growing between
    // snapshots.
    const auto count = [](const json& doc, const char* key) {
        return doc.contains(key) ? doc[key].size() : std::size_t{0};
    };
    for (std::size_t i = count(before, "webhookCalls"); i < count(state, "webhookCalls"); ++i) {
        const json& body = state["webhookCalls"][i]["body"];
        std::printf("demo services: webhook %s\n", body.dump().c_str());
    }
    for (std::size_t i = count(before, "downloads"); i < count(state, "downloads"); ++i) {
        const json& d = state["downloads"][i];
        std::printf("demo services: file store %s -> %d\n", d["target"].get<std::string>().c_str(),
                    d["status"].get<int>());
    }
    for (std::size_t m = 0; m < state["messages"].size(); ++m) {
        const json& now = state["messages"][m];
        // Indexes the earlier document by the same position, relying on the message list having
        // the same order and length in every snapshot.
        const std::size_t seen =
            before.contains("messages") ? before["messages"][m]["acks"].size() : std::size_t{0};
        for (std::size_t i = seen; i < now["acks"].size(); ++i) {
            std::printf("demo services: message %s: %s\n", now["name"].get<std::string>().c_str(),
                        now["acks"][i].dump().c_str());
        }
    }
    std::fflush(stdout);
}

sigset_t stop_signals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    return stops;
}

// A zero timeout makes this a poll that consumes a pending SIGINT or SIGTERM; it works because
// main blocks both, so they stay pending instead of running a handler.
bool stop_pending() {
    const sigset_t stops = stop_signals();
    const timespec now{0, 0};
    const int got = sigtimedwait(&stops, nullptr, &now);
    return got == SIGINT || got == SIGTERM;
}

int run(const fs::path& state_dir) {
    const std::uint16_t queue_port = port_from_env("TAVLO_DEMO_QUEUE_PORT", 8701);
    const std::uint16_t order_port = port_from_env("TAVLO_DEMO_ORDER_PORT", 8702);
    const std::uint16_t files_port = port_from_env("TAVLO_DEMO_FILES_PORT", 8703);
    const std::uint16_t webhook_port = port_from_env("TAVLO_DEMO_WEBHOOK_PORT", 8704);
    // The state directory is created before any file is written into it.
    fs::create_directories(state_dir);

    const std::vector<SampleMessage> samples = tavlo::demo::sample_messages();

    FakeQueueService::Options options;
    options.account_id = kAccountId;
    options.queue_id = kQueueId;
    options.api_token = kQueueToken;
    options.port = queue_port;
    FakeQueueService queue(options);
    FakeOrderService orders(order_port);
    FileStore files(tavlo::demo::sample_files(samples), files_port);
    WebhookSink webhook(webhook_port);

    orders.require_key(std::string(kShopKey));
    orders.set_orders(tavlo::demo::sample_orders());
    // Local time, so the statistics' month keys follow the machine's calendar.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    for (auto& [month, document] : tavlo::demo::sample_stats(local)) {
        orders.set_stats(month, document);
    }

    std::vector<Seeded> seeded;
    for (const SampleMessage& s : samples) {
        std::string id;
        // The body form picks how the attributes go into the queue; the text and base64 forms both
        // receive the serialized JSON text.
        switch (s.form) {
            case tavlo::demo::BodyForm::JsonValue:
                id = queue.push_json(s.attributes);
                break;
            case tavlo::demo::BodyForm::JsonText:
                id = queue.push_text(s.attributes.dump());
                break;
            case tavlo::demo::BodyForm::Base64:
                id = queue.push_base64(s.attributes.dump());
                break;
        }
        seeded.push_back({s, id});
    }

    // The values the desk's configuration must carry to reach these services.
    const json settings = {
        {"s3BaseUrl", url(files_port, kFilesPath)},
        {"webhookUrl", url(webhook_port, "/print-events")},
        {"tavloKey", kShopKey},
        {"baseUrl", orders.base_url()},
        {"cfAccountId", kAccountId},
        {"cfQueueId", kQueueId},
        {"cfApiToken", kQueueToken},
    };
    write_atomically(state_dir / "settings.json", settings.dump(2) + "\n");

    auto snapshot = [&](bool stopped) {
        const auto deliveries = queue.deliveries();
        const auto events = queue.ack_events();
        json messages = json::array();
        for (const Seeded& s : seeded) {
            messages.push_back(message_state(s, queue, deliveries, events));
        }
        json unmatched = json::array();
        for (const auto& e : events) {
            // Ack events that no longer match a current lease are listed separately as stale, with
            // the lease they named.
            if (!e.current) {
                unmatched.push_back({{"kind", kind_name(e.kind)}, {"lease", e.lease_id}});
            }
        }
        return json{{"ready", true},
                    {"stopped", stopped},
                    {"pid", static_cast<long>(::getpid())},
                    {"origins",
                     {{"queue", queue.origin()},
                      {"orders", orders.base_url()},
                      {"files", url(files_port)},
                      {"webhook", url(webhook_port)}}},
                    {"messages", std::move(messages)},
                    {"messagesLeft", queue.messages_left()},
                    {"pulls", queue.requests_to(FakeQueueService::Endpoint::Pull).size()},
                    {"staleAcks", std::move(unmatched)},
                    {"queueProtocolErrors", queue.protocol_errors()},
                    {"downloads", files.downloads()},
                    {"webhookCalls", webhook.calls()},
                    {"ordersCollected", orders.collected()},
                    {"orderRequests", orders.request_count()}};
    };

    // The first state is written before the startup lines are printed, so state.json exists once
    // the services announce themselves.
    json state = snapshot(false);
    std::string text = state.dump(2) + "\n";
    write_atomically(state_dir / "state.json", text);
    std::printf("demo services: queue %s, orders %s, files %s, webhook %s; %zu messages queued\n",
                queue.origin().c_str(), orders.base_url().c_str(), url(files_port).c_str(),
                url(webhook_port).c_str(), seeded.size());
    for (const Seeded& s : seeded) {
        std::printf("demo services:   %-8s %s\n", s.sample.name.c_str(), s.sample.summary.c_str());
    }
    std::fflush(stdout);

    const sigset_t stops = stop_signals();
    // 200 ms between snapshots; a stop signal ends the wait sooner.
    const timespec tick{0, 200'000'000};
    for (;;) {
        // A timeout returns -1, so stopping is false and the loop only takes another snapshot.
        const int got = sigtimedwait(&stops, nullptr, &tick);
        const bool stopping = got == SIGINT || got == SIGTERM;
        json next = snapshot(stopping);
        std::string next_text = next.dump(2) + "\n";
        // Comparing the serialized text rewrites and reports only on change; the final pass always
        // differs because stopped turns true, so the last state.json says stopped.
        if (next_text != text) {
            report_news(next, state);
            write_atomically(state_dir / "state.json", next_text);
            state = std::move(next);
            text = std::move(next_text);
        }
        if (stopping) {
            break;
        }
    }
    std::printf("demo services: stopped\n");
    std::fflush(stdout);
    return 0;
}

int serve_bench(int messages, const std::string& target_printer, std::size_t mib) {
    // A peer left behind by a benchmark that died would hold its ports for nothing.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    // A default-configured queue; its account, queue, token and origin are read back from it for
    // the settings line.
    FakeQueueService queue;
    // One PDF held in a shared pointer serves every message's file id; with MIB it is padded to
    // mib * 1024 * 1024 bytes of filler.
    const auto pdf = std::make_shared<const std::string>(
        mib > 0 ? tavlo::test::one_page_pdf("tavlo big file bench", mib * 1024 * 1024)
                : tavlo::test::one_page_pdf("tavlo queue bench"));
    FileStore::Files pdfs;
    const auto samples =
        tavlo::demo::bench_messages(messages, fmt::format("bench-{}", ::getpid()), target_printer);
    for (const SampleMessage& s : samples) {
        pdfs[s.files.front().file_id] = pdf;
        queue.push_json(s.attributes);
    }
    // Port 0 lets the store take an ephemeral port, read back through files.url().
    FileStore files(std::move(pdfs), 0);

    const json settings = {
        {"s3BaseUrl", files.url(kFilesPath)},    {"cfAccountId", queue.options().account_id},
        {"cfQueueId", queue.options().queue_id}, {"cfApiToken", queue.options().api_token},
        {"queueOrigin", queue.origin()},
    };
    // The first stdout line: the settings the client needs, as one JSON object.
    std::printf("%s\n", settings.dump().c_str());
    std::fflush(stdout);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    const auto count = static_cast<std::size_t>(messages);
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < deadline) {
        // Each round waits at most 200 ms for the ack or retry count to reach MESSAGES; between
        // rounds a pending stop signal ends the program with status 0 and no count line.
        complete = queue.wait_for_ack_events(count, std::chrono::milliseconds(200));
        if (!complete && stop_pending()) {
            return 0;
        }
    }
    std::size_t acks = 0;
    std::size_t retries = 0;
    // Every event is either an ack or a retry, so acks + retries equals the number of events,
    // which may exceed MESSAGES.
    for (const auto& event : queue.ack_events()) {
        (event.kind == FakeQueueService::AckEvent::Kind::Ack ? acks : retries)++;
    }
    // complete is false when the ten-minute deadline passed first; the counts are printed either
    // way.
    std::printf("%s\n",
                json{{"acks", acks}, {"retries", retries}, {"complete", complete}}.dump().c_str());
    std::fflush(stdout);

    const sigset_t stops = stop_signals();
    int got = 0;
    // Blocks until a stop signal, including the SIGTERM the kernel sends when the parent dies, so
    // the servers stay up for the client until then.
    sigwait(&stops, &got);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Bench mode needs "--bench" first and four or five arguments in all, e.g. "--bench 100
    // office" or "--bench 100 office 64"; every other form needs exactly one argument.
    const bool bench = (argc == 4 || argc == 5) && std::string_view(argv[1]) == "--bench";
    if (argc != 2 && !bench) {
        std::fprintf(stderr, "usage: %s STATE_DIR | %s --bench MESSAGES TARGET_PRINTER [MIB]\n",
                     argv[0], argv[0]);
        return 2;
    }
    // Before any server thread starts, so the stop signals reach only the waits of this thread.
    const sigset_t stops = stop_signals();
    // Threads inherit this mask when they are created, so the blocked signals stay pending for
    // this thread's sigtimedwait and sigwait calls instead of going to a server thread.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // Ignoring SIGPIPE makes a write to a socket the client already closed fail with an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        if (bench) {
            // atoi gives 0 for text that is not a number, which the check below rejects.
            const int messages = std::atoi(argv[2]);
            if (messages <= 0) {
                std::fprintf(stderr, "demo services: MESSAGES must be a positive number\n");
                return 2;
            }
            const long mib = argc == 5 ? std::atol(argv[4]) : 0;
            if (mib < 0) {
                std::fprintf(stderr, "demo services: MIB must not be negative\n");
                return 2;
            }
            return serve_bench(messages, argv[3], static_cast<std::size_t>(mib));
        }
        // Any exception, such as a bad port variable or a failed state write, is reported on
        // stderr and ends the program with status 1.
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo services: %s\n", e.what());
        return 1;
    }
}

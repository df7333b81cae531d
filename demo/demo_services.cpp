// The local demo's remote peers on 127.0.0.1: the queue API (leasing, acks, retries on the real
// clock), the order service, the file store and the webhook sink, seeded with the sample orders.
//
//   tavlo_demo_services STATE_DIR
//
// Ports come from TAVLO_DEMO_QUEUE_PORT (8701), TAVLO_DEMO_ORDER_PORT (8702),
// TAVLO_DEMO_FILES_PORT (8703) and TAVLO_DEMO_WEBHOOK_PORT (8704); a busy port ends the program
// with status 1. STATE_DIR receives settings.json (what the desk's configuration must say) and
// state.json (what happened so far: deliveries, acks and retries, downloads, webhook calls),
// rewritten whenever it changes. SIGINT or SIGTERM stops it.

#include <signal.h>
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
constexpr std::string_view kFilesPath = "/files/";

std::uint16_t port_from_env(const char* name, std::uint16_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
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
    FileStore(std::map<std::string, std::string> files, std::uint16_t port)
        : files_(std::move(files)),
          server_([this](const RecordedRequest& req) { return handle(req); }, port) {}

    json downloads() const {
        std::lock_guard lock(mutex_);
        return downloads_;
    }

  private:
    ScriptedReply handle(const RecordedRequest& req) {
        std::string_view target = req.target;
        ScriptedReply out = reply(404, "text/html", "<html><body>Not Found</body></html>");
        if (req.method != "GET") {
            out = reply(405, "text/plain", "GET only");
        } else if (target.starts_with(kFilesPath)) {
            auto it = files_.find(std::string(target.substr(kFilesPath.size())));
            if (it != files_.end()) {
                out = reply(200, "application/pdf", it->second);
            }
        }
        std::lock_guard lock(mutex_);
        downloads_.push_back({{"target", req.target}, {"status", out.status}});
        return out;
    }

    const std::map<std::string, std::string> files_;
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
        json call = {{"method", req.method},
                     {"target", req.target},
                     {"contentType", req.header("content-type").value_or("")},
                     {"keyMatches", req.header("x-tavlo-key") == kShopKey}};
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
        const std::size_t seen =
            before.contains("messages") ? before["messages"][m]["acks"].size() : std::size_t{0};
        for (std::size_t i = seen; i < now["acks"].size(); ++i) {
            std::printf("demo services: message %s: %s\n", now["name"].get<std::string>().c_str(),
                        now["acks"][i].dump().c_str());
        }
    }
    std::fflush(stdout);
}

int run(const fs::path& state_dir) {
    const std::uint16_t queue_port = port_from_env("TAVLO_DEMO_QUEUE_PORT", 8701);
    const std::uint16_t order_port = port_from_env("TAVLO_DEMO_ORDER_PORT", 8702);
    const std::uint16_t files_port = port_from_env("TAVLO_DEMO_FILES_PORT", 8703);
    const std::uint16_t webhook_port = port_from_env("TAVLO_DEMO_WEBHOOK_PORT", 8704);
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
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    for (auto& [month, document] : tavlo::demo::sample_stats(local)) {
        orders.set_stats(month, document);
    }

    std::vector<Seeded> seeded;
    for (const SampleMessage& s : samples) {
        std::string id;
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

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    const timespec tick{0, 200'000'000};
    for (;;) {
        const int got = sigtimedwait(&stops, nullptr, &tick);
        const bool stopping = got == SIGINT || got == SIGTERM;
        json next = snapshot(stopping);
        std::string next_text = next.dump(2) + "\n";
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STATE_DIR\n", argv[0]);
        return 2;
    }
    // Before any server thread starts, so the stop signals reach only sigtimedwait in run().
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo services: %s\n", e.what());
        return 1;
    }
}

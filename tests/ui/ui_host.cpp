// A test host for the desk page (not the product): the real root component in the real window
// and web view, for WebKitWebDriver to drive. WebKitWebDriver starts it with --automation.
//
// Its peers: CUPS at TAVLO_UI_HOST_CUPS when a test asks for a real one such as the bench's (with
// the bench's lpadmin user when it exports one), else an in-process fake CUPS with two printers
// that completes every job; an
// in-process order service with a few orders and statistics; a file store that serves one small
// file for any id. The queue is never reached: the configuration has no queue settings, so a
// started client only lists the printers and waits. With --seed-jobs the job store starts with
// one file in every state (shown once the client runs; also with TAVLO_UI_HOST_SEED_JOBS=1,
// while a larger number there seeds that many synthetic files). The
// window opens unmaximized, so a drag of the brand can move it. Below the page a hidden
// span.host-ticks counts the job refresher's cycles, for tests that must see redraws go by.
//
// TAVLO_UI_HOST_SCENE sets a scene for measuring a desk at rest, without a driver: "stopped",
// "running" (the client started at launch) or "processing:N" (running, with N files printing).
// The window then opens maximized and the page is the desk's alone (no tick count).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "base/clock.hpp"
#include "base/logging.hpp"
#include "core/app_state.hpp"
#include "core/config.hpp"
#include "core/job_store.hpp"
#include "desktop/window.hpp"
#include "fakes/fake_ipp_server.hpp"
#include "fakes/fake_order_service.hpp"
#include "fakes/loopback_server.hpp"
#include "http/http_client.hpp"
#include "queue/client_toggle.hpp"
#include "support/test_host.hpp"
#include "ui/app_view.hpp"
#include "ui/page_services.hpp"

namespace {

namespace asio = boost::asio;
using namespace tavlo;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A CUPS with two printers, "office" (colour) and "rawq" (monochrome), whose jobs complete at
// the first poll.
testing::FakeIppReply fake_cups_answer(const testing::FakeIppServer& self,
                                       const testing::FakeIppRequest& request) {
    using testing::FakeIppReply;
    if (!request.ipp) {
        return FakeIppReply::http_error(400);
    }
    switch (request.ipp->operation) {
        case ipp::Operation::CupsGetPrinters: {
            std::vector<std::vector<ipp::Attribute>> printers;
            for (const auto& [name, color] :
                 {std::pair{"office", true}, std::pair{"rawq", false}}) {
                printers.push_back(
                    {{"printer-uri-supported",
                      {ipp::Value::uri(self.ipp_url(std::string("/printers/") + name))}},
                     {"printer-name", {ipp::Value::name(name)}},
                     {"color-supported", {ipp::Value::boolean(color)}}});
            }
            return FakeIppReply::ipp(testing::printers_response(std::move(printers)));
        }
        case ipp::Operation::PrintJob:
            return FakeIppReply::ipp(testing::print_job_response(42));
        case ipp::Operation::GetJobAttributes:
            return FakeIppReply::ipp(testing::job_state_response(9));
        default:
            return FakeIppReply::ipp(testing::successful_response());
    }
}

JobRecord seed(std::string file_id, std::string status, std::uint64_t age, std::uint64_t now,
               std::optional<std::string> order, void (*set)(PrintAttributes&)) {
    JobRecord r;
    r.file_id = file_id;
    r.attributes.file_id = std::move(file_id);
    r.attributes.color = ColorMode::Monochrome;
    r.attributes.copies = "1";
    r.attributes.number_up = "1";
    set(r.attributes);
    r.status = std::move(status);
    r.updated_at = std::to_string(now - age);
    r.attributes.order = order;
    r.order_id = std::move(order);
    return r;
}

std::vector<JobRecord> seeded_jobs() {
    const std::uint64_t now = Clock().unix_seconds();
    return {
        seed("invoice-0425.pdf", "Processing", 12, now, "A17",
             [](PrintAttributes& a) {
                 a.color = ColorMode::Color;
                 a.sides = "two-sided-long-edge";
                 a.copies = "2";
                 a.paper_format = "A4";
                 a.target_printer = "office";
             }),
        seed("poster.pdf", "Queued", 20, now, std::nullopt,
             [](PrintAttributes& a) {
                 a.number_up = "4";
                 a.page_ranges = "1-3,5";
                 a.target_printer = "rawq";
             }),
        seed("flyer.pdf", "Stuck", 100, now, "A18",
             [](PrintAttributes& a) { a.orientation = "landscape"; }),
        seed("menu.pdf", "Failed", 300, now, std::nullopt,
             [](PrintAttributes& a) { a.print_scaling = "fit"; }),
        seed("<b>bold</b>.pdf", "Completed", 600, now, "A16",
             [](PrintAttributes& a) { a.target_printer = "office"; }),
    };
}

// `count` files shaped like a busy day (for measuring): ten waiting or printing, one in ten failed
// or stuck, the rest completed, newest first by their index.
std::vector<JobRecord> synthetic_jobs(std::size_t count) {
    const std::uint64_t now = Clock().unix_seconds();
    std::vector<JobRecord> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char* status = i < 10        ? (i % 2 == 0 ? "Processing" : "Queued")
                             : i % 10 == 0 ? (i % 20 == 0 ? "Failed" : "Stuck")
                                           : "Completed";
        out.push_back(seed("orders/2026/11/file-" + std::to_string(i) + ".pdf", status, 5 + i, now,
                           "A" + std::to_string(1000 + i / 3), [](PrintAttributes& a) {
                               a.sides = "one-sided";
                               a.paper_format = "A4";
                               a.target_printer = "office";
                           }));
    }
    return out;
}

// `count` files all printing, newest first.
std::vector<JobRecord> processing_jobs(std::size_t count) {
    const std::uint64_t now = Clock().unix_seconds();
    std::vector<JobRecord> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(seed("orders/2026/12/printing-" + std::to_string(i) + ".pdf", "Processing",
                           5 + i, now, "B" + std::to_string(2000 + i), [](PrintAttributes& a) {
                               a.paper_format = "A4";
                               a.target_printer = "office";
                           }));
    }
    return out;
}

struct Scene {
    bool running = false;
    std::size_t processing = 0;
};

// The scene named by TAVLO_UI_HOST_SCENE; none when it is unset or names none.
std::optional<Scene> scene_from(std::string_view text) {
    if (text == "stopped") {
        return Scene{};
    }
    if (text == "running") {
        return Scene{.running = true};
    }
    if (text.starts_with("processing:")) {
        const std::size_t n = std::strtoul(std::string(text.substr(11)).c_str(), nullptr, 10);
        return Scene{.running = true, .processing = n};
    }
    return std::nullopt;
}

// The job refresher's cycles so far; UI thread only, where the refresher runs.
struct RefresherTicks {
    std::uint64_t count = 0;
};

// The refresher's wait, counted once it ends: the cycle's writes and their redraw follow it.
asio::awaitable<void> counted_sleep(Sleeper inner, std::shared_ptr<RefresherTicks> ticks,
                                    std::chrono::steady_clock::duration d) {
    co_await inner(d);
    ++ticks->count;
}

// The desk page with the cycle count below it: a test that checks that nothing changes waits for
// the count to move on instead of sleeping.
view::Nodes host_view(view::Scope& cx) {
    auto ticks = cx.use_context<RefresherTicks>();
    view::Nodes page = ui::app_view(cx);
    page.emplace_back(view::el("span")
                          .cls("host-ticks")
                          .style("display: none;")
                          .text(std::to_string(ticks->count)));
    return page;
}

asio::awaitable<void> fill_store(SharedJobStore store, std::vector<JobRecord> records) {
    auto guard = co_await store.records->lock();
    for (JobRecord& r : records) {
        (*guard)[r.file_id] = std::move(r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    desktop::DesktopConfig desktop_config = test::start_host(argc, argv, "tavlo ui host");
    bool seed_jobs = test::has_argument(argc, argv, "--seed-jobs");
    // The driver starts the host with its own arguments only; the environment reaches it: "1"
    // for the sample files, a larger count for that many synthetic ones.
    const std::size_t seed_count =
        std::strtoul(env("TAVLO_UI_HOST_SEED_JOBS").c_str(), nullptr, 10);
    seed_jobs = seed_jobs || seed_count == 1;
    const std::optional<Scene> scene = scene_from(env("TAVLO_UI_HOST_SCENE"));
    // The test reads the host's display next to its log lines.
    if (const std::string dir = env("TAVLO_HOST_LOG_DIR"); !dir.empty()) {
        std::ofstream(std::filesystem::path(dir) / "display.txt") << env("DISPLAY");
    }

    // Never destroyed: the process leaves with _exit while the pool may still work.
    auto* worker = new WorkerRuntime(2);
    auto http = HttpClient::create(worker->executor());
    if (!http) {
        std::fprintf(stderr, "ui_host: %s\n", http.error().c_str());
        return 1;
    }

    auto* orders = new testing::FakeOrderService();
    orders->set_orders(nlohmann::json::parse(R"([
        {"id": "A16", "status": 3, "amount": 12.5, "paid": true},
        {"id": "A17", "status": 1, "amount": 48.0, "paid": true},
        {"id": "B20", "status": 1, "amount": 6.0, "paid": true},
        {"id": "<img src=x onerror=alert(1)>", "status": 1, "paid": true}])"));
    const auto stats = nlohmann::json::parse(
        R"({"b/w single sided": {"pages": 10}, "b/w double sided": {"pages": 4},
            "color single sided": {"pages": 3}, "color double sided": {"pages": 1}})");
    orders->set_stats("current", stats);
    orders->set_stats("", stats);
    auto* files = new testing::LoopbackServer([](const testing::RecordedRequest&) {
        testing::ScriptedReply reply;
        reply.headers = {{"Content-Type", "application/postscript"}};
        reply.body =
            "%!PS-Adobe-3.0\n/Helvetica findfont 24 scalefont setfont\n"
            "72 720 moveto (tavlo ui host) show showpage\n";
        return reply;
    });

    std::string cups_origin = env("TAVLO_UI_HOST_CUPS");
    Config config;
    config.s3_base_url = files->url("/files/");
    config.base_url = orders->base_url();
    if (cups_origin.empty()) {
        auto* fake = new testing::FakeIppServer();
        fake->set_handler(
            [fake](const testing::FakeIppRequest& r) { return fake_cups_answer(*fake, r); });
        cups_origin = fake->url();
    } else if (!env("TAVLO_BENCH_USER").empty()) {
        config.cups_username = env("TAVLO_BENCH_USER");
        config.cups_password = env("TAVLO_BENCH_PASSWORD");
    }

    // No queue: the configuration has no queue settings, so a running client never pulls.
    const Origins origins{
        .cups = cups_origin, .queue_api = "", .order_service = orders->base_url()};
    std::shared_ptr<AppState> app = make_app_state(
        std::make_shared<const Config>(std::move(config)), origins, *http, worker->executor());
    if (seed_jobs || seed_count > 1) {
        asio::co_spawn(
            worker->executor(),
            fill_store(app->job_store, seed_count > 1 ? synthetic_jobs(seed_count) : seeded_jobs()),
            asio::use_future)
            .get();
    }
    if (scene) {
        asio::co_spawn(worker->executor(),
                       fill_store(app->job_store, processing_jobs(scene->processing)),
                       asio::use_future)
            .get();
        if (scene->running) {
            asio::co_spawn(worker->executor(), start_client(app), asio::use_future).get();
        }
    }

    view::RootContext context;
    context.provide<AppState>([app] { return app; });
    ui::PageServices services = ui::default_page_services(worker->executor());
    auto ticks = std::make_shared<RefresherTicks>();
    context.provide_value(ticks);
    services.sleep = [inner = std::move(services.sleep), ticks](auto d) {
        return counted_sleep(inner, ticks, d);
    };
    context.provide_value(std::make_shared<ui::PageServices>(std::move(services)));

    desktop_config.window.maximized = scene.has_value();
    const bool ran =
        test::run_host("ui_host", scene ? view::RootComponent(ui::app_view) : host_view,
                       std::move(context), std::move(desktop_config));
    log::flush();
    std::fflush(stderr);
    _exit(ran ? 0 : 1);
}

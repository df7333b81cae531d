// The page side of the UI diff benchmark: a host program (not the product) showing the
// benchmark's job-shaped rows in the real window and web view, for ui_diff_webkit.py to drive
// with WebKitWebDriver. Nothing is shown until the "show" button is clicked; from then on a tick
// every second moves the timers of about ten rows. The `stamp` element carries the wall-clock
// time (milliseconds since the epoch) of the write that started the render it belongs to, so the
// page can tell how long the write took to reach its DOM.
//
// TAVLO_BENCH_ROWS sets the row count (10,000); TAVLO_BENCH_MEMO=1 keeps the rows with memo();
// TAVLO_BENCH_CONTENT_VISIBILITY=1 lets the page skip the layout of rows out of view
// (content-visibility: auto); TAVLO_BENCH_EXTRA_CSS is added to the page's sheet.

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "desktop/window.hpp"
#include "job_rows.hpp"
#include "support/test_host.hpp"

namespace {

namespace asio = boost::asio;
using namespace tavlo::desktop;
using namespace tavlo::view;

struct Worker {
    asio::any_io_executor executor;
    int rows = 10000;
    bool content_visibility = false;
    bool memo = false;
    std::string extra_css;
};

constexpr std::string_view sheet =
    "body{font:14px sans-serif;margin:0}"
    ".job-list{display:flex;flex-direction:column;gap:8px;padding:8px}"
    ".job-row{padding:12px;border:1px solid #ddd;border-radius:8px}"
    ".job-header,.job-meta,.job-actions{display:flex;gap:6px;align-items:center}"
    ".job-title{margin:0;font-size:15px;flex:1}"
    ".status-dot{width:8px;height:8px;border-radius:50%;background:#3b82f6}"
    ".status-failed{background:#ef4444}"
    ".timer-bar{height:4px;margin:6px 0;background:#eee}"
    ".timer-fill{height:4px;background:#22c55e}"
    ".pill{padding:2px 8px;border-radius:999px;background:#f1f5f9;font-size:12px}";
constexpr std::string_view skip_hidden_rows =
    ".job-row{content-visibility:auto;contain-intrinsic-size:auto 110px}";

struct HostState {
    Signal<bool> shown;
    Signal<int> tick;
    Signal<std::string> stamp;
};

std::string wall_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return fmt::format("{:.3f}", std::chrono::duration<double, std::milli>(now).count());
}

asio::awaitable<void> ticker(HostState s, asio::any_io_executor timers) {
    for (;;) {
        asio::steady_timer timer(timers, std::chrono::seconds(1));
        co_await timer.async_wait(asio::use_awaitable);
        if (s.shown.peek()) {
            s.stamp.set(wall_ms());
            s.tick.set(s.tick.peek() + 1);
        }
    }
}

Nodes host_view(Scope& cx) {
    auto worker = cx.use_context<Worker>();
    auto& s = cx.use_once([&] {
        return HostState{cx.create_signal(false), cx.create_signal(0),
                         cx.create_signal(std::string("0"))};
    });
    cx.use_mount_task("ticker", [&] { return ticker(s, worker->executor); });

    Element main = el("main").cls("main-content");
    if (s.shown.get()) {
        main.add(worker->memo ? tavlo::bench::job_list_memo(worker->rows, s.tick.get())
                              : tavlo::bench::job_list(worker->rows, s.tick.get()));
    }
    std::string css(sheet);
    if (worker->content_visibility) {
        css += skip_hidden_rows;
    }
    css += worker->extra_css;
    return nodes(el("style").text(std::move(css)),
                 el("button").cls("show").text("show").on_click([s] {
                     s.stamp.set(wall_ms());
                     s.shown.set(true);
                 }),
                 el("span").cls("stamp").attr("data-t", s.stamp.get()), std::move(main));
}

}  // namespace

int main(int argc, char** argv) {
    DesktopConfig config = tavlo::test::start_host(argc, argv, "tavlo ui diff bench");
    tavlo::WorkerRuntime worker(1);
    auto shared = std::make_shared<Worker>();
    shared->executor = worker.executor();
    if (const char* rows = std::getenv("TAVLO_BENCH_ROWS"); rows != nullptr) {
        shared->rows = std::atoi(rows);
    }
    if (const char* extra = std::getenv("TAVLO_BENCH_EXTRA_CSS"); extra != nullptr) {
        shared->extra_css = extra;
    }
    if (const char* memo = std::getenv("TAVLO_BENCH_MEMO"); memo != nullptr) {
        shared->memo = std::string_view(memo) == "1";
    }
    if (const char* cv = std::getenv("TAVLO_BENCH_CONTENT_VISIBILITY"); cv != nullptr) {
        shared->content_visibility = std::string_view(cv) == "1";
    }
    RootContext context;
    context.provide_value(shared);
    if (!tavlo::test::run_host("ui_diff_host", host_view, std::move(context), std::move(config))) {
        return 1;
    }
    worker.stop();
    worker.join();
    return 0;
}

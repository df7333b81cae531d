// The active jobs page with 10,000 job records, as the window draws it (the page inside its
// frame): the first render (build, diff against the empty page, patch) and one refresher tick in
// which the clock moves and about 10 timers change (build, diff, patch), through the real root
// machinery with a page that applies every patch at once. Also the refresher's own work per
// tick: copying the job store and sorting it newest first, as the first tick of a run does, and
// the list it keeps brought in line with a store in which three files changed, as the others do.
// Figures only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/clock.hpp"
#include "core/app_state.hpp"
#include "core/job_store.hpp"
#include "ui/app_view.hpp"
#include "ui/job_display.hpp"
#include "ui/jobs_page.hpp"
#include "ui/page_frame.hpp"
#include "ui/page_loaders.hpp"
#include "ui/stylesheet.hpp"
#include "view/ui_root.hpp"

namespace {

namespace asio = boost::asio;
using namespace tavlo;
using namespace tavlo::ui;

constexpr int job_count = 10000;
constexpr std::uint64_t now = 1'700'000'000;

// Newest first, as the refresher sorts them. Ten files wait or print (timers), one in ten failed
// or stuck (a requeue select with the printers), the rest completed; every file has a few pills.
std::vector<JobRecord> jobs() {
    std::vector<JobRecord> out;
    out.reserve(job_count);
    for (int i = 0; i < job_count; ++i) {
        JobRecord r;
        r.file_id = "orders/2026/11/file-" + std::to_string(i) + ".pdf";
        r.attributes.file_id = r.file_id;
        r.attributes.color = i % 3 == 0 ? ColorMode::Color : ColorMode::Monochrome;
        r.attributes.sides = i % 2 == 0 ? "one-sided" : "two-sided-long-edge";
        r.attributes.copies = std::to_string(i % 4 + 1);
        r.attributes.number_up = "1";
        r.attributes.paper_format = "A4";
        r.attributes.target_printer = i % 2 == 0 ? "office" : "rawq";
        if (i < 10) {
            r.status = i % 2 == 0 ? "Processing" : "Queued";
        } else if (i % 10 == 0) {
            r.status = i % 20 == 0 ? "Failed" : "Stuck";
        } else {
            r.status = "Completed";
        }
        r.updated_at = std::to_string(now - 5 - static_cast<std::uint64_t>(i));
        r.order_id = "A" + std::to_string(1000 + i / 3);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<PrinterInfo> printers() {
    std::vector<PrinterInfo> out;
    for (const char* name : {"office", "rawq", "front-desk"}) {
        PrinterInfo p;
        p.name = name;
        p.uri = std::string("ipp://localhost:631/printers/") + name;
        out.push_back(std::move(p));
    }
    return out;
}

// The jobs page in its frame over page state of its own; the page applies patches at once.
struct Page {
    asio::io_context io;
    std::shared_ptr<AppState> app =
        make_app_state(std::make_shared<const Config>(), Origins{}, nullptr, io.get_executor());
    std::unique_ptr<PageState> state;
    std::shared_ptr<view::UiRoot> root;
    std::size_t patch_bytes = 0;

    Page() {
        root = view::UiRoot::create(
            [this](view::Scope& cx) {
                PageContext page{
                    .state = use_page_state(
                        cx, [] { return true; },
                        Clock([] { return Clock::time_point(std::chrono::seconds(now)); })),
                    .app = app,
                    .tasks = cx.tasks(),
                    .window = nullptr,
                };
                if (!state) {
                    state = std::make_unique<PageState>(page.state);
                }
                return page_frame(
                    page, app_stylesheet(),
                    jobs_page(page, jobs_badge_text(page.state.job_list.get().size())));
            },
            {}, io.get_executor());
        root->mount();
        state->printer_list.set(printers());
        settle();
    }
    void connect() {
        root->connect([this](std::string patch, view::PatchApplied applied) {
            patch_bytes = patch.size();
            asio::post(io, [applied = std::move(applied)] { applied({}); });
        });
        settle();
    }
    void settle() {
        io.restart();
        io.poll();
    }
};

void BM_FirstRender(benchmark::State& s) {
    const auto list = jobs();
    std::size_t bytes = 0;
    for (auto _ : s) {
        s.PauseTiming();
        auto page = std::make_unique<Page>();
        page->state->job_list.set(list);
        page->settle();  // rendered, not shown yet
        s.ResumeTiming();
        // The page connects: the whole tree as one reset patch.
        page->connect();
        bytes = page->patch_bytes;
        s.PauseTiming();
        page.reset();
        s.ResumeTiming();
    }
    s.counters["patch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstRender)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstRenderIncludingBuild(benchmark::State& s) {
    const auto list = jobs();
    for (auto _ : s) {
        s.PauseTiming();
        auto page = std::make_unique<Page>();
        page->connect();
        auto copy = list;
        s.ResumeTiming();
        // The first refresher cycle with the client running: 10,000 rows appear.
        page->state->job_list.set(std::move(copy));
        page->settle();
        s.PauseTiming();
        page.reset();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_FirstRenderIncludingBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RefresherTick(benchmark::State& s) {
    Page page;
    page.state->job_list.set(jobs());
    page.connect();
    const auto list = jobs();
    std::uint64_t tick = 0;
    for (auto _ : s) {
        s.PauseTiming();
        auto copy = list;  // the refresher's fresh copy, made before its writes
        s.ResumeTiming();
        // Within 20 s of `now` every timer is short of its limit, so each tick moves all ten.
        page.state->now_seconds.set(now + 1 + tick++ % 20);
        page.state->job_list.set(std::move(copy));
        page.settle();
    }
    s.counters["patch_bytes"] = static_cast<double>(page.patch_bytes);
}
BENCHMARK(BM_RefresherTick)->Unit(benchmark::kMillisecond);

SharedJobStore filled_store(asio::io_context& io) {
    auto store = make_job_store(Clock());
    asio::co_spawn(
        io,
        [](SharedJobStore st, std::vector<JobRecord> rs) -> asio::awaitable<void> {
            auto guard = co_await st.records->lock();
            for (auto& r : rs) {
                (*guard)[r.file_id] = std::move(r);
            }
        }(store, jobs()),
        asio::detached);
    io.run();
    return store;
}

void BM_RefresherCopyAndSort(benchmark::State& s) {
    asio::io_context io;
    auto store = filled_store(io);
    for (auto _ : s) {
        std::vector<JobRecord> copied;
        asio::co_spawn(
            io,
            [](SharedJobStore st, std::vector<JobRecord>* out) -> asio::awaitable<void> {
                *out = co_await copy_job_records(st);
            }(store, &copied),
            asio::detached);
        io.restart();
        io.run();
        sort_jobs_newest_first(copied);
        benchmark::DoNotOptimize(copied.data());
    }
}
BENCHMARK(BM_RefresherCopyAndSort)->Unit(benchmark::kMillisecond);

void BM_RefresherFollowStore(benchmark::State& s) {
    asio::io_context io;
    auto store = filled_store(io);
    auto guard = store.records->try_lock();
    std::vector<JobRecord> list = copy_job_records(**guard);
    sort_jobs_newest_first(list);
    std::uint64_t at = now;
    for (auto _ : s) {
        for (std::int64_t i = 0; i < s.range(0); ++i) {
            JobRecord& r =
                (**guard)["orders/2026/11/file-" + std::to_string(at % job_count) + ".pdf"];
            r.status = "Queued";
            r.updated_at = std::to_string(++at);
        }
        auto changed = changed_job_records(list, **guard);
        merge_job_records(list, std::move(*changed));
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_RefresherFollowStore)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

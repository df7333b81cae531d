// What one render of a long job list costs in C++: building the element tree, diffing it against
// the shown one and writing the patch. 10,000 keyed rows shaped like the active jobs page's
// (status dot, title, timer bar, pills, two buttons); per tick 10 rows change (their timers),
// as the once-a-second refresher does. Figures only.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "platform/desktop/diff.hpp"
#include "platform/desktop/patch_json.hpp"
#include "platform/desktop/ui_root.hpp"

namespace {

using namespace tavlo::desktop;

constexpr int row_count = 10000;
constexpr int changed_per_tick = 10;

// Rows i with i % (row_count / changed_per_tick) == tick % ... move their timer each tick.
int timer_of(int row, int tick) {
    const int stride = row_count / changed_per_tick;
    return row % stride == tick % stride ? tick : 0;
}

Element job_row(int i, int tick) {
    const std::string id = "file-" + std::to_string(i);
    const int timer = timer_of(i, tick);
    return el("div")
        .with_key(id)
        .cls("job-row")
        .add(el("div")
                 .cls("job-header")
                 .add(el("span").cls(i % 3 == 0 ? "status-dot status-failed" : "status-dot"))
                 .add(el("h3").cls("job-title").text(id + ".pdf"))
                 .add(el("span").cls("badge").text(i % 3 == 0 ? "Failed" : "Processing")))
        .add(el("div")
                 .cls("timer-bar")
                 .add(el("div")
                          .cls("timer-fill")
                          .style("width: " + std::to_string(timer % 100) + "%;")))
        .add(el("div")
                 .cls("job-meta")
                 .add(el("span").cls("pill").text("A4"))
                 .add(el("span").cls("pill").text(std::to_string(i % 5 + 1) + " copies"))
                 .add(el("span").cls("pill").text("one-sided"))
                 .add(el("span").cls("pill").text(std::to_string(timer) + "s")))
        .add(el("div")
                 .cls("job-actions")
                 .add(el("button").cls("btn btn-sm").text("Requeue").on_click([id] {}))
                 .add(el("button").cls("btn btn-sm").text("Reprint").on_click([id] {})));
}

Nodes render_page(int tick) {
    Element list = el("div").cls("job-list");
    list.children.reserve(row_count);
    for (int i = 0; i < row_count; ++i) {
        list.add(job_row(i, tick));
    }
    return nodes(el("main").cls("main-content").add(std::move(list)));
}

void BM_RenderOnly(benchmark::State& state) {
    int tick = 0;
    for (auto _ : state) {
        Nodes page = render_page(++tick);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_RenderOnly)->Unit(benchmark::kMillisecond);

void BM_FirstRender(benchmark::State& state) {
    std::size_t mutations = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        IdAllocator ids;
        Nodes page = render_page(1);
        const Nodes shown;
        const auto ms = diff_trees(shown, page, ids);
        const std::string patch = encode_patch(PatchHeader{1, 0, true}, ms);
        mutations = ms.size();
        bytes = patch.size();
        benchmark::DoNotOptimize(patch.data());
    }
    state.counters["mutations"] = static_cast<double>(mutations);
    state.counters["patch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstRender)->Unit(benchmark::kMillisecond);

void BM_TickDiffOnly(benchmark::State& state) {
    IdAllocator ids;
    Nodes shown;
    Nodes first = render_page(0);
    diff_trees(shown, first, ids);
    shown = std::move(first);
    int tick = 0;
    std::size_t mutations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Nodes next = render_page(++tick);
        state.ResumeTiming();
        const auto ms = diff_trees(shown, next, ids);
        mutations = ms.size();
        state.PauseTiming();
        shown = std::move(next);
        state.ResumeTiming();
    }
    state.counters["mutations"] = static_cast<double>(mutations);
}
BENCHMARK(BM_TickDiffOnly)->Unit(benchmark::kMillisecond);

// The whole tick as the page gets it: a signal write, the pass (render, diff, patch) on the
// executor, the patch applied at once.
void BM_TickThroughUiRoot(benchmark::State& state) {
    boost::asio::io_context io;
    Signal<int> tick;
    auto root = UiRoot::create(
        [&](Scope& cx) {
            tick = cx.use_signal<int>(0);
            return render_page(tick.get());
        },
        {}, io.get_executor());
    root->mount();
    std::size_t bytes = 0;
    root->connect([&](std::string patch, PatchApplied applied) {
        bytes = patch.size();
        boost::asio::post(io, [applied = std::move(applied)] { applied({}); });
    });
    io.poll();
    for (auto _ : state) {
        tick.set(tick.peek() + 1);
        io.restart();
        io.poll();
    }
    state.counters["patch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TickThroughUiRoot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

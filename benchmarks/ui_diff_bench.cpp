// What one render of a long job list costs in C++: building the element tree, diffing it against
// the shown one and writing the patch. 10,000 keyed rows shaped like the active jobs page's
// (status dot, title, timer bar, pills, two buttons); per tick 10 rows change (their timers),
// as the once-a-second refresher does. Each tick is measured with every row built anew and with
// the rows kept by memo(), which builds only the rows whose inputs changed. Figures only.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "job_rows.hpp"
#include "view/diff.hpp"
#include "view/patch_json.hpp"
#include "view/ui_root.hpp"

namespace {

using namespace tavlo::view;
using tavlo::bench::job_list;
using tavlo::bench::job_list_memo;

constexpr int row_count = 10000;

Nodes render_page(int tick) {
    return nodes(el("main").cls("main-content").add(job_list(row_count, tick)));
}

Nodes render_page_memo(int tick) {
    return nodes(el("main").cls("main-content").add(job_list_memo(row_count, tick)));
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
// executor, the patch applied at once. The first render is measured the same way: mount, connect
// and the reset patch.
template <Nodes (*Render)(int)>
void tick_through_ui_root(benchmark::State& state) {
    boost::asio::io_context io;
    Signal<int> tick;
    auto root = UiRoot::create(
        [&](Scope& cx) {
            tick = cx.use_signal<int>(0);
            return Render(tick.get());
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

void BM_TickThroughUiRoot(benchmark::State& state) {
    tick_through_ui_root<render_page>(state);
}
BENCHMARK(BM_TickThroughUiRoot)->Unit(benchmark::kMillisecond);

void BM_TickMemoThroughUiRoot(benchmark::State& state) {
    tick_through_ui_root<render_page_memo>(state);
}
BENCHMARK(BM_TickMemoThroughUiRoot)->Unit(benchmark::kMillisecond);

template <Nodes (*Render)(int)>
void first_render_through_ui_root(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        boost::asio::io_context io;
        auto root = UiRoot::create([](Scope&) { return Render(0); }, {}, io.get_executor());
        root->mount();
        root->connect([&](std::string patch, PatchApplied applied) {
            bytes = patch.size();
            boost::asio::post(io, [applied = std::move(applied)] { applied({}); });
        });
        io.poll();
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["patch_bytes"] = static_cast<double>(bytes);
}

void BM_FirstRenderThroughUiRoot(benchmark::State& state) {
    first_render_through_ui_root<render_page>(state);
}
BENCHMARK(BM_FirstRenderThroughUiRoot)->Unit(benchmark::kMillisecond);

void BM_FirstRenderMemoThroughUiRoot(benchmark::State& state) {
    first_render_through_ui_root<render_page_memo>(state);
}
BENCHMARK(BM_FirstRenderMemoThroughUiRoot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include "ui/page_loaders.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/job_store.hpp"

namespace tavlo::ui {

asio::awaitable<void> initial_printer_load(std::shared_ptr<AppState> state,
                                           Signal<std::vector<PrinterInfo>> printer_list,
                                           std::string cups_origin) {
    auto printers = co_await get_printers(std::move(state), std::move(cups_origin));
    if (printers) {
        printer_list.set(std::move(*printers));
    }
}

void spawn_initial_printer_load(const PageContext& page) {
    page.tasks.spawn("initial_printer_load",
                     initial_printer_load(page.app, page.state.printer_list, page.cups_origin));
}

asio::awaitable<void> job_refresher_loop(std::shared_ptr<AppState> state,
                                         Signal<std::uint64_t> now_seconds, Signal<bool> is_running,
                                         Signal<std::vector<JobRecord>> job_list,
                                         RefresherClock clock) {
    for (;;) {
        co_await clock.sleep(std::chrono::seconds(1));
        now_seconds.set(clock.now_seconds());
        if (const bool running = state->client_running->load(); running != is_running.peek()) {
            is_running.set(running);
        }
        // Read again: when the loop ends in between, the list follows this read and the next
        // cycle brings `is_running` in line.
        std::vector<JobRecord> jobs;
        if (state->client_running->load()) {
            jobs = co_await copy_job_records(state->job_store);
            sort_jobs_newest_first(jobs);
        }
        job_list.set(std::move(jobs));
    }
}

void spawn_job_refresher(const PageContext& page, RefresherClock clock) {
    page.tasks.spawn("job_refresher_loop",
                     job_refresher_loop(page.app, page.state.now_seconds, page.state.is_running,
                                        page.state.job_list, std::move(clock)));
}

void sort_jobs_newest_first(std::vector<JobRecord>& jobs) {
    if (jobs.size() < 2) {
        return;
    }
    // Stable by the copied position as the tie-break (std::stable_sort trips a deprecation in
    // this libstdc++ under C++23). std::string compares bytes as unsigned char, and a prefix
    // before its extensions.
    std::vector<std::size_t> order(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = jobs[a].updated_at.compare(jobs[b].updated_at);
        return c != 0 ? c > 0 : a < b;
    });
    std::vector<JobRecord> sorted;
    sorted.reserve(jobs.size());
    for (const std::size_t i : order) {
        sorted.push_back(std::move(jobs[i]));
    }
    jobs = std::move(sorted);
}

void run_tab_loader(const PageContext& page) {
    const Tab tab = page.state.active_tab.get();
    std::string period = page.state.stats_period.get();
    TabLoaderCells cells{page.state.stats_document, page.state.completed_orders,
                         page.state.printer_list, page.state.stats_period};
    page.tasks.spawn("tab_loader_task",
                     tab_loader_task(tab, std::move(period), page.app, std::move(cells),
                                     page.cups_origin, page.order_base_url));
}

asio::awaitable<void> tab_loader_task(Tab tab, std::string period, std::shared_ptr<AppState> state,
                                      TabLoaderCells cells, std::string cups_origin,
                                      std::string order_base_url) {
    switch (tab) {
        case Tab::Jobs:
            break;
        case Tab::Stats: {
            auto document = co_await fetch_stats(period, state, std::move(order_base_url));
            if (document) {
                write_stats_if_current(cells.stats_period, period, std::move(*document),
                                       cells.stats_document);
            }
            break;
        }
        case Tab::Completed: {
            auto orders = co_await fetch_orders(state, std::move(order_base_url));
            if (orders) {
                cells.completed_orders.set(std::move(*orders));
            }
            break;
        }
        case Tab::Settings: {
            auto printers = co_await get_printers(state, std::move(cups_origin));
            if (printers) {
                cells.printer_list.set(std::move(*printers));
            }
            break;
        }
    }
}

bool write_stats_if_current(const Signal<std::string>& stats_period, const std::string& fetched_for,
                            StatsDocument document, const Signal<StatsDocument>& stats_document) {
    if (stats_period.peek() != fetched_for) {
        return false;
    }
    stats_document.set(std::move(document));
    return true;
}

}  // namespace tavlo::ui

#include "ui/page_loaders.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/app_state.hpp"
#include "core/job_store.hpp"
#include "ui/completed_page.hpp"
#include "ui/settings_page.hpp"
#include "ui/stats_page.hpp"

namespace tavlo::ui {

asio::awaitable<void> initial_printer_load(CupsAdmin admin,
                                           Signal<std::vector<PrinterInfo>> printer_list) {
    co_await refresh_printers_task(std::move(admin), std::move(printer_list));
}

void spawn_initial_printer_load(const PageContext& page) {
    page.tasks.spawn("initial_printer_load",
                     initial_printer_load(cups_admin(*page.app), page.state.printer_list));
}

asio::awaitable<void> job_refresher_loop(std::shared_ptr<AppState> state,
                                         Signal<std::uint64_t> now_seconds, Signal<bool> is_running,
                                         Signal<std::vector<JobRecord>> job_list,
                                         PageServices services) {
    // The version of `job_list` after this loop's last write of a list taken from the store.
    std::optional<std::uint64_t> kept;
    for (;;) {
        co_await services.sleep(std::chrono::seconds(1));
        now_seconds.set(services.clock.unix_seconds());
        if (const bool running = state->client_running->load(); running != is_running.peek()) {
            is_running.set(running);
        }
        // Read again: when the loop ends in between, the list follows this read and the next
        // cycle brings `is_running` in line.
        if (!state->client_running->load()) {
            job_list.set({});
            kept.reset();
            continue;
        }
        auto store = co_await state->job_store.records->lock();
        // Checked once the lock is held: the wait for it may have let another writer in.
        if (kept == job_list.version()) {
            if (auto changed = changed_job_records(job_list.peek(), *store)) {
                store.unlock();
                job_list.update([&](std::vector<JobRecord>& list) {
                    merge_job_records(list, std::move(*changed));
                });
                kept = job_list.version();
                continue;
            }
        }
        std::vector<JobRecord> jobs = copy_job_records(*store);
        store.unlock();
        sort_jobs_newest_first(jobs);
        job_list.set(std::move(jobs));
        kept = job_list.version();
    }
}

void spawn_job_refresher(const PageContext& page, PageServices services) {
    page.tasks.spawn("job_refresher_loop",
                     job_refresher_loop(page.app, page.state.now_seconds, page.state.is_running,
                                        page.state.job_list, std::move(services)));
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

std::optional<std::vector<JobRecord>> changed_job_records(const std::vector<JobRecord>& list,
                                                          const JobStore& store) {
    if (list.size() > store.size()) {
        return std::nullopt;
    }
    std::vector<JobRecord> changed;
    for (const JobRecord& shown : list) {
        const auto stored = store.find(shown.file_id);
        if (stored == store.end()) {
            return std::nullopt;
        }
        if (!(stored->second == shown)) {
            changed.push_back(stored->second);
        }
    }
    // Records are never removed, so a store larger than the list holds new files.
    if (store.size() > list.size()) {
        std::unordered_set<std::string_view> listed;
        listed.reserve(list.size());
        for (const JobRecord& shown : list) {
            listed.insert(shown.file_id);
        }
        for (const auto& [file_id, record] : store) {
            if (!listed.contains(file_id)) {
                changed.push_back(record);
            }
        }
    }
    return changed;
}

void merge_job_records(std::vector<JobRecord>& list, std::vector<JobRecord> changed) {
    if (changed.empty()) {
        return;
    }
    // In place, as a tick may bring a few changes into thousands of records: moving them all into
    // a new list cost more than the walk that found the changes.
    {
        std::unordered_set<std::string_view> files;
        for (const JobRecord& record : changed) {
            files.insert(record.file_id);
        }
        std::erase_if(list, [&](const JobRecord& r) { return files.contains(r.file_id); });
    }
    sort_jobs_newest_first(changed);
    // From the back: records older than the oldest change stay where they are.
    std::size_t kept = list.size();
    std::size_t next = changed.size();
    list.resize(kept + next);
    for (std::size_t at = list.size(); next > 0;) {
        if (kept > 0 && changed[next - 1].updated_at.compare(list[kept - 1].updated_at) >= 0) {
            list[--at] = std::move(list[--kept]);
        } else {
            list[--at] = std::move(changed[--next]);
        }
    }
}

void run_tab_loader(const PageContext& page) {
    const Tab tab = page.state.active_tab.get();
    std::string period = page.state.stats_period.get();
    TabLoaderCells cells{stats_cells(page.state), page.state.completed_orders,
                         page.state.printer_list};
    page.tasks.spawn("tab_loader_task",
                     tab_loader_task(tab, std::move(period), cups_admin(*page.app),
                                     order_client(*page.app), std::move(cells)));
}

asio::awaitable<void> tab_loader_task(Tab tab, std::string period, CupsAdmin admin,
                                      OrderClient orders, TabLoaderCells cells) {
    switch (tab) {
        case Tab::Jobs:
            break;
        case Tab::Stats:
            co_await refresh_stats_task(std::move(period), std::move(orders), cells.stats);
            break;
        case Tab::Completed:
            co_await refresh_orders_task(std::move(orders), cells.completed_orders);
            break;
        case Tab::Settings:
            co_await refresh_printers_task(std::move(admin), cells.printer_list);
            break;
    }
}

}  // namespace tavlo::ui

#pragma once
// The page's own background work, all of it UI tasks: the printer load at mount, the job
// refresher that runs once a second for the life of the window, and the tab loader that the root
// component's effect starts on every write of `active_tab` or `stats_period`. None of them shows
// or logs an error: a failed load leaves its signal as it was.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "admin/printer_discovery.hpp"
#include "core/app_state.hpp"
#include "core/records.hpp"
#include "core/services.hpp"
#include "orders/order_records.hpp"
#include "orders/order_service.hpp"
#include "ui/page_services.hpp"
#include "ui/page_state.hpp"
#include "ui/stats_page.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;

// get_printers; a returned list replaces `printer_list`, an error is dropped.
asio::awaitable<void> initial_printer_load(CupsAdmin admin,
                                           Signal<std::vector<PrinterInfo>> printer_list);
// Spawns initial_printer_load with the page's handles.
void spawn_initial_printer_load(const PageContext& page);

// Forever: wait one second (`services.sleep`), then write `now_seconds` (`services.clock`); write
// `is_running` when it differs from `client_running`; while the client runs bring `job_list` in
// line with the job store (the only lock the page takes), else take an empty list. `now_seconds`
// and `job_list` are written every cycle, so the page redraws once a second. A desk that runs all
// week holds thousands of files of which a few change each second, so only the first cycle of a
// run, or one after another writer of `job_list`, copies the whole store and sorts it; the others
// compare the list they wrote with the store and copy only what is new or changed
// (changed_job_records).
asio::awaitable<void> job_refresher_loop(std::shared_ptr<AppState> state,
                                         Signal<std::uint64_t> now_seconds, Signal<bool> is_running,
                                         Signal<std::vector<JobRecord>> job_list,
                                         PageServices services);
// Spawns job_refresher_loop with the page's handles.
void spawn_job_refresher(const PageContext& page, PageServices services);

// A stable sort by `updated_at` compared as text, byte by byte, the larger first.
void sort_jobs_newest_first(std::vector<JobRecord>& jobs);

// Copies of the records of `store` that `list` (each file once, as the refresher keeps it) lacks
// or holds otherwise; nullopt when `list` holds a file the store lacks, which no list taken from
// it does. A lookup per listed file: called under the store's lock, it copies only what changed.
std::optional<std::vector<JobRecord>> changed_job_records(const std::vector<JobRecord>& list,
                                                          const JobStore& store);

// Puts `changed` into `list`, sorted newest first: each record replaces the one of its file and
// goes where its `updated_at` sorts it, before the records of the same second, as it is the one
// updated last. What a full sort would give, up to the order of records of the same second.
void merge_job_records(std::vector<JobRecord>& list, std::vector<JobRecord> changed);

// What a tab loader writes into; copies of the page's handles.
struct TabLoaderCells {
    StatsCells stats;
    Signal<std::vector<ApiOrder>> completed_orders;
    Signal<std::vector<PrinterInfo>> printer_list;
};

// The effect body: reads `active_tab` and `stats_period` (subscribing the effect to both) and
// spawns tab_loader_task with them.
void run_tab_loader(const PageContext& page);

// One load for `tab`, by the page's own refresh task: none for Jobs; refresh_stats_task(period)
// for Stats; refresh_orders_task for Completed; refresh_printers_task for Settings. Each success
// replaces its signal; a failure is dropped (a failed statistics period also puts the select
// back, see refresh_stats_task).
asio::awaitable<void> tab_loader_task(Tab tab, std::string period, CupsAdmin admin,
                                      OrderClient orders, TabLoaderCells cells);

}  // namespace tavlo::ui

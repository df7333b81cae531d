#pragma once
// The active jobs page: one row per record of `job_list`, in list order (the refresher sorts it),
// with the status dot, title, pills, the timer of a queued or processing file, and the actions:
// Requeue to a chosen printer for a stuck or failed file, Reprint for every file. Only the rows
// near the part in view are in the web view (the window in `job_window`), spacers stand for the
// others. It keeps no state of its own; requeue and reprint run as UI tasks, and the one result
// the page shows is a requeue printer that was refused, as an error line on its row until the
// row's next Requeue.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/app_state.hpp"
#include "core/records.hpp"
#include "ui/page_state.hpp"
#include "view/element.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;

// The page body; `badge_text` is the root component's jobs badge (jobs_badge_text).
desktop::Element jobs_page(const PageContext& page, std::string badge_text);

// One row, keyed by the file id. Reads `requeue_choices`, `requeue_errors` and `printer_list`
// only for a row that offers Requeue, `now_seconds` only for a row with a timer.
desktop::Element render_job_row(const JobRecord& job, const PageContext& page);

// An option whose value and text are the printer's name.
desktop::Element render_printer_option(const PrinterInfo& printer);

// The handlers of a row, as the row binds them.
void on_requeue_printer_change(const std::string& file_id,
                               const Signal<std::map<std::string, std::string>>& requeue_choices,
                               std::string value);
// Starts a requeue with the row's choice; a chosen printer clears the row's earlier error.
void on_requeue_click(const std::string& file_id, const std::shared_ptr<AppState>& state,
                      const Signal<std::map<std::string, std::string>>& requeue_choices,
                      const Signal<std::map<std::string, std::string>>& requeue_errors,
                      const Signal<std::vector<PrinterInfo>>& printer_list,
                      const desktop::TaskSpawner& tasks);
void on_reprint_click(const std::string& file_id, const std::shared_ptr<AppState>& state,
                      const desktop::TaskSpawner& tasks);

// The two tasks the buttons start. They drop what the operation returns, but for a refused
// printer, whose text the requeue task writes into `requeue_errors` for the row.
asio::awaitable<void> requeue_task(std::shared_ptr<AppState> state, std::string file_id,
                                   std::string printer, std::vector<std::string> listed,
                                   Signal<std::map<std::string, std::string>> requeue_errors);
asio::awaitable<void> reprint_task(std::shared_ptr<AppState> state, std::string file_id);

}  // namespace tavlo::ui

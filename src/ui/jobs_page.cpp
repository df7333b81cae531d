#include "ui/jobs_page.hpp"

#include <optional>
#include <utility>

#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "print/requeue.hpp"
#include "ui/job_display.hpp"
#include "ui/page_parts.hpp"
#include "view/list_window.hpp"
#include "view/scope.hpp"

namespace tavlo::ui {

using view::el;
using view::Element;

namespace {

// One row, keyed by the file id. Reads `requeue_choices`, `requeue_errors` and `printer_list`
// only for a row that offers Requeue, `now_seconds` only for a row with a timer.
Element render_job_row(const JobRecord& job, const PageContext& page);

// An option whose value and text are the printer's name.
Element render_printer_option(const PrinterInfo& printer);

// The handlers of a row, as the row binds them.
void on_requeue_printer_change(const std::string& file_id,
                               const Signal<std::map<std::string, std::string>>& requeue_choices,
                               std::string value);
// Starts a requeue with the row's choice; a chosen printer clears the row's earlier error.
void on_requeue_click(const std::string& file_id, const std::shared_ptr<AppState>& state,
                      const Signal<std::map<std::string, std::string>>& requeue_choices,
                      const Signal<std::map<std::string, std::string>>& requeue_errors,
                      const Signal<std::vector<PrinterInfo>>& printer_list,
                      const view::TaskSpawner& tasks);
void on_reprint_click(const std::string& file_id, const std::shared_ptr<AppState>& state,
                      const view::TaskSpawner& tasks);

// The two tasks the buttons start. They drop what the operation returns, but for a refused
// printer, whose text the requeue task writes into `requeue_errors` for the row.
asio::awaitable<void> requeue_task(std::shared_ptr<AppState> state, std::string file_id,
                                   std::string printer, std::vector<std::string> listed,
                                   Signal<std::map<std::string, std::string>> requeue_errors);
asio::awaitable<void> reprint_task(std::shared_ptr<AppState> state, std::string file_id);

// The printer select and the Requeue button, added to the row's actions.
void add_requeue_controls(Element& actions, const std::string& file_id, const PageContext& page) {
    const auto& choices = page.state.requeue_choices.get();
    const auto chosen = choices.find(file_id);
    const std::string choice = chosen == choices.end() ? std::string() : chosen->second;

    // Its options name printers only: without a name of its own a screen reader announces an
    // unnamed control in every stuck or failed row.
    Element select = el("select")
                         .cls("custom-select requeue-select")
                         .style("font-size:0.75rem;padding:0.3rem 1.5rem 0.3rem 0.6rem")
                         .attr("aria-label", "Printer to requeue " + file_id + " on")
                         .with_value(choice)
                         .on_change([file_id, choices = page.state.requeue_choices](std::string v) {
                             on_requeue_printer_change(file_id, choices, std::move(v));
                         });
    select.add(el("option").attr("value", "").text("Select Printer"));
    bool listed = choice.empty();
    for (const PrinterInfo& printer : page.state.printer_list.get()) {
        listed = listed || printer.name == choice;
        select.add(render_printer_option(printer));
    }
    // A stored choice whose printer has left the list stays visible: it is what Requeue sends.
    if (!listed) {
        select.add(el("option").attr("value", choice).text(choice));
    }
    actions.add(std::move(select));
    actions.add(el("button")
                    .cls("btn btn-primary btn-sm requeue-btn")
                    .on_click([file_id, state = page.app, choices = page.state.requeue_choices,
                               errors = page.state.requeue_errors,
                               printers = page.state.printer_list, tasks = page.tasks] {
                        on_requeue_click(file_id, state, choices, errors, printers, tasks);
                    })
                    .text("Requeue"));
}

// Why the row's last Requeue was refused, under the row's header; nothing when it was not.
std::optional<Element> requeue_error(const std::string& file_id, const PageContext& page) {
    const auto& errors = page.state.requeue_errors.get();
    const auto error = errors.find(file_id);
    if (error == errors.end()) {
        return std::nullopt;
    }
    return el("div")
        .cls("requeue-error")
        .attr("role", "alert")
        .style("color: var(--destructive); font-size: 0.8rem; font-weight: 500;")
        .text(error->second);
}

Element timer_element(const JobRecord& job, std::uint64_t limit, const PageContext& page) {
    const JobTimer timer =
        job_timer(page.state.now_seconds.get(), read_updated_seconds(job.updated_at), limit);
    return el("div")
        .cls("job-timer")
        .add(el("div")
                 .cls("job-timer-bar-wrap")
                 .add(el("div").cls("job-timer-bar").style(timer.bar_style)))
        .add(el("span").cls("job-timer-label").text(timer.label));
}

}  // namespace

Element jobs_page(const PageContext& page, std::string badge_text) {
    const auto& jobs = page.state.job_list.get();
    Element list = el("div").cls("jobs-list");
    if (jobs.empty()) {
        list.add(el("div")
                     .cls("empty-state")
                     .add(el("p").text("No active print jobs"))
                     .add(el("span").text("Start the client to monitor incoming jobs.")));
    } else {
        // Without list semantics the web view leaves the rows' texts, flex items, out of the
        // accessibility tree.
        list.attr("role", "list");
    }
    // A desk that runs all week holds thousands of files: only the rows near the visible part are
    // in the page. A row is built again only when its record changed or a signal it read (the
    // clock for a timer, the printers and choices for a requeue select) was written; the
    // refresher's once-a-second rewrite of the whole list then costs only the rows that moved.
    view::add_windowed_items(list, jobs.size(), page.state.job_window,
                             [&](std::size_t i) -> view::Node {
                                 const JobRecord& job = jobs[i];
                                 return view::memo("job-row", job.file_id, job,
                                                   [&] { return render_job_row(job, page); });
                             });
    return page_section("Active Print Jobs",
                        el("span").cls("badge-count").text(std::move(badge_text)),
                        el("div").cls("jobs-list-container").add(std::move(list)));
}

namespace {

Element render_job_row(const JobRecord& job, const PageContext& page) {
    const std::string key = job_status_key(job.status);

    Element actions = el("div").cls("job-actions");
    std::optional<Element> refused;
    if (requeue_allowed(key)) {
        add_requeue_controls(actions, job.file_id, page);
        refused = requeue_error(job.file_id, page);
    }
    actions.add(el("button")
                    .cls("btn-reprint reprint-btn")
                    .on_click([file_id = job.file_id, state = page.app, tasks = page.tasks] {
                        on_reprint_click(file_id, state, tasks);
                    })
                    .text("Reprint"));

    Element pills = el("div").cls("job-pills");
    pills.add(el("span").cls("pill").text(color_pill_text(job.attributes.color)));
    for (std::string& pill : job_pills(job.attributes)) {
        pills.add(el("span").cls("pill").text(std::move(pill)));
    }

    Element row =
        el("div")
            .cls("job-row-new")
            .attr("role", "listitem")
            .with_key(job.file_id)
            .add(
                el("div")
                    .cls("job-row-header")
                    .add(el("div")
                             .style("display:flex;align-items:center;gap:0.5rem;min-width:0;flex:1")
                             .add(el("span")
                                      .cls("job-status-dot dot-" + key)
                                      .attr("role", "img")
                                      .attr("aria-label", job.status))
                             .add(el("span").cls("job-row-title").text(job_title(job))))
                    .add(std::move(actions)));
    if (refused) {
        row.add(std::move(*refused));
    }
    row.add(std::move(pills));
    if (const auto limit = timer_limit(key)) {
        row.add(timer_element(job, *limit, page));
    }
    return row;
}

Element render_printer_option(const PrinterInfo& printer) {
    return el("option").attr("value", printer.name).text(printer.name);
}

void on_requeue_printer_change(const std::string& file_id,
                               const Signal<std::map<std::string, std::string>>& requeue_choices,
                               std::string value) {
    log::info(log::app, "Requeue printer selected for {}: {}", file_id, value);
    requeue_choices.update([&](auto& choices) { choices[file_id] = std::move(value); });
}

void on_requeue_click(const std::string& file_id, const std::shared_ptr<AppState>& state,
                      const Signal<std::map<std::string, std::string>>& requeue_choices,
                      const Signal<std::map<std::string, std::string>>& requeue_errors,
                      const Signal<std::vector<PrinterInfo>>& printer_list,
                      const view::TaskSpawner& tasks) {
    log::info(log::app, "Requeue button clicked for {}", file_id);
    const auto& choices = requeue_choices.peek();
    const auto chosen = choices.find(file_id);
    std::string printer = chosen == choices.end() ? std::string() : chosen->second;
    if (!printer.empty() && requeue_errors.peek().contains(file_id)) {
        requeue_errors.update([&](auto& errors) { errors.erase(file_id); });
    }
    std::vector<std::string> listed;
    for (const PrinterInfo& listed_printer : printer_list.peek()) {
        listed.push_back(listed_printer.name);
    }
    tasks.spawn("requeue_stuck_job", requeue_task(state, file_id, std::move(printer),
                                                  std::move(listed), requeue_errors));
}

void on_reprint_click(const std::string& file_id, const std::shared_ptr<AppState>& state,
                      const view::TaskSpawner& tasks) {
    log::info(log::app, "Reprint button clicked for {}", file_id);
    tasks.spawn("reprint_job", reprint_task(state, file_id));
}

asio::awaitable<void> requeue_task(std::shared_ptr<AppState> state, std::string file_id,
                                   std::string printer, std::vector<std::string> listed,
                                   Signal<std::map<std::string, std::string>> requeue_errors) {
    // A missing record or an empty printer name is no failure the page shows.
    auto done = co_await requeue_stuck_job(print_services(*state), file_id, std::move(printer), {},
                                           std::move(listed));
    if (!done && done.error().printer_refused) {
        requeue_errors.update(
            [&](auto& errors) { errors[file_id] = std::move(done.error().text); });
    }
}

asio::awaitable<void> reprint_task(std::shared_ptr<AppState> state, std::string file_id) {
    (void)co_await reprint_job(print_services(*state), std::move(file_id));
}

}  // namespace

}  // namespace tavlo::ui

/*
 * Root component of the desk page: it resolves its context, creates the page signals, starts the
 * mount tasks and picks the page for the active tab. Page services come from the context when
 * given; otherwise defaults built on AppState's worker are made once and kept across renders. The
 * hooks are called unconditionally and in the same order on every render, and use_page_state adds
 * its signals in PageState's field order. Stats figures and the jobs badge are computed on every
 * render, whichever tab is drawn, and the chosen page is wrapped in page_frame with the app
 * stylesheet.
 */
#include "ui/app_view.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "desktop/window_handle.hpp"
#include "ui/add_printer_dialog.hpp"
#include "ui/completed_page.hpp"
#include "ui/job_display.hpp"
#include "ui/jobs_page.hpp"
#include "ui/page_frame.hpp"
#include "ui/page_loaders.hpp"
#include "ui/page_services.hpp"
#include "ui/page_state.hpp"
#include "ui/properties_dialog.hpp"
#include "ui/settings_page.hpp"
#include "ui/stats_page.hpp"
#include "ui/stylesheet.hpp"

namespace tavlo::ui {

namespace {

// Start-up always provides AppState; without it there is no page to run.
std::shared_ptr<AppState> required_app_state(std::shared_ptr<AppState> app) {
    // The error is flushed before abort so that the message is not lost when the process ends.
    if (!app) {
        log::error(log::app, "the root component has no AppState in its context");
        log::flush();
        std::abort();
    }
    return app;
}

}  // namespace

// Designated initialisers run in order, so the hooks do too.
PageState use_page_state(view::Scope& cx, const std::function<bool()>& client_running,
                         const Clock& clock) {
    // Most signals take a plain value; the string and document ones take a function that makes the
    // first value, and now_seconds asks the clock through one.
    return PageState{
        .is_running = cx.use_signal<bool>(client_running),
        .active_tab = cx.use_signal<Tab>(Tab::Jobs),
        .job_list = cx.use_signal<std::vector<JobRecord>>(),
        .printer_list = cx.use_signal<std::vector<PrinterInfo>>(),
        .completed_orders = cx.use_signal<std::vector<ApiOrder>>(),
        .order_search = cx.use_signal<std::string>(),
        .stats_period = cx.use_signal<std::string>([] { return std::string("current"); }),
        .stats_document = cx.use_signal<StatsDocument>([] { return StatsDocument(); }),
        .stats_shown_period = cx.use_signal<std::string>([] { return std::string("current"); }),
        .now_seconds = cx.use_signal<std::uint64_t>([&] { return clock.unix_seconds(); }),
        .requeue_choices = cx.use_signal<std::map<std::string, std::string>>(),
        .requeue_errors = cx.use_signal<std::map<std::string, std::string>>(),
        .show_add_printer = cx.use_signal<bool>(false),
        .new_printer_name = cx.use_signal<std::string>(),
        .new_printer_host = cx.use_signal<std::string>(),
        .new_printer_port = cx.use_signal<std::string>([] { return std::string("9100"); }),
        .new_printer_color = cx.use_signal<ColorMode>(ColorMode::Color),
        .add_printer_error = cx.use_signal<std::string>(),
        .editing_printer = cx.use_signal<std::optional<PrinterInfo>>(),
        .edit_media = cx.use_signal<std::string>([] { return std::string(kDefaultMedia); }),
        .edit_media_source =
            cx.use_signal<std::string>([] { return std::string(kDefaultMediaSource); }),
        .edit_orientation =
            cx.use_signal<std::string>([] { return std::string(kDefaultOrientation); }),
        .edit_print_quality =
            cx.use_signal<std::string>([] { return std::string(kDefaultPrintQuality); }),
        .edit_sides = cx.use_signal<std::string>([] { return std::string(kDefaultSides); }),
        .edit_color_mode = cx.use_signal<ColorMode>(ColorMode::Color),
        .job_window = cx.use_signal<view::ListWindow>(),
    };
}

view::Nodes app_view(view::Scope& cx) {
    auto window = cx.use_context<desktop::WindowHandle>();
    auto app = required_app_state(cx.use_context<AppState>());
    auto given_services = cx.use_context<PageServices>();
    // use_once keeps the pointer from the first render, so a default PageServices, and the clock
    // inside it, is made only once.
    const auto& services = cx.use_once([&] {
        return given_services
                   ? std::shared_ptr<const PageServices>(given_services)
                   : std::make_shared<const PageServices>(default_page_services(app->worker));
    });
    // A new PageContext is built on every render; the effect and the row handlers copy it, and the
    // mount lambdas capture it by reference.
    PageContext page{
        .state = use_page_state(
            cx, [&] { return app->client_running->load(); }, services->clock),
        .app = app,
        .tasks = cx.tasks(),
        .window = window,
    };

    cx.use_on_mount([&] { spawn_initial_printer_load(page); });
    cx.use_on_mount([&] { spawn_job_refresher(page, *services); });
    // The effect captures page by value, so the tab loader sees the signals of this render's
    // context.
    cx.use_effect([page] { run_tab_loader(page); });
    // The memo captures a copy of the clock, not a reference into the services object.
    const auto& periods =
        cx.use_memo([clock = services->clock] { return build_period_options(clock); });

    const StatsFigures figures = compute_stats_figures(page.state.stats_document.get());
    // The badge counts every record in job_list, e.g. 1 gives "1 Job" and 3 gives "3 Jobs", and it
    // is only drawn by the Jobs page.
    std::string badge = jobs_badge_text(page.state.job_list.get().size());

    view::Element active_page;
    // No default branch: a Tab value not listed here leaves active_page default-constructed.
    switch (page.state.active_tab.get()) {
        case Tab::Jobs:
            active_page = jobs_page(page, std::move(badge));
            break;
        case Tab::Stats:
            active_page = stats_page(page, periods, figures);
            break;
        case Tab::Completed:
            active_page = completed_page(page);
            break;
        case Tab::Settings:
            active_page = settings_page(page);
            break;
    }
    return page_frame(page, app_stylesheet(), std::move(active_page));
}

}  // namespace tavlo::ui

#pragma once
// The page's reactive state: the signals that every page, dialog, handler and loader reads and
// writes. `app_view` creates them on its first render, in this order; everything else receives
// copies of the handles (cheap) and touches them only on the UI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/records.hpp"
#include "desktop/window_handle.hpp"
#include "json/json.hpp"
#include "orders/order_records.hpp"
#include "orders/order_service.hpp"
#include "view/list_window.hpp"
#include "view/scope.hpp"
#include "view/signal.hpp"

namespace tavlo::ui {

using view::Signal;

// The page shown; the numbers are the tab's value.
enum class Tab : std::uint8_t { Jobs = 0, Stats = 1, Completed = 2, Settings = 3 };

struct PageState {
    Signal<bool> is_running;
    Signal<Tab> active_tab;
    Signal<std::vector<JobRecord>> job_list;
    Signal<std::vector<PrinterInfo>> printer_list;
    Signal<std::vector<ApiOrder>> completed_orders;
    Signal<std::string> order_search;
    Signal<std::string> stats_period;
    Signal<StatsDocument> stats_document;
    // The period whose figures `stats_document` holds ("current" before any answer): where the
    // select goes back to when a chosen period fails to load.
    Signal<std::string> stats_shown_period;
    Signal<std::uint64_t> now_seconds;
    Signal<std::map<std::string, std::string>> requeue_choices;  // file id -> printer name
    // file id -> why the last Requeue of that row was refused
    Signal<std::map<std::string, std::string>> requeue_errors;
    Signal<bool> show_add_printer;
    Signal<std::string> new_printer_name;
    Signal<std::string> new_printer_host;
    Signal<std::string> new_printer_port;
    Signal<ColorMode> new_printer_color;
    Signal<std::string> add_printer_error;
    Signal<std::optional<PrinterInfo>> editing_printer;
    Signal<std::string> edit_media;
    Signal<std::string> edit_media_source;
    Signal<std::string> edit_orientation;
    Signal<std::string> edit_print_quality;
    Signal<std::string> edit_sides;
    Signal<ColorMode> edit_color_mode;
    // The rows of `job_list` the jobs page keeps in the web view, as the page's scrolling moves it.
    Signal<view::ListWindow> job_window;
};

// What every page, dialog and handler is drawn with: the signals, the shared AppState (handlers
// that start work capture their own reference; its `origins` say where the CUPS and order
// service requests go), the spawner of UI tasks and the window.
struct PageContext {
    PageState state;
    std::shared_ptr<AppState> app;
    view::TaskSpawner tasks;
    std::shared_ptr<desktop::WindowHandle> window;
};

}  // namespace tavlo::ui

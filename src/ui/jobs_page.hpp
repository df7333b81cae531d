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
view::Element jobs_page(const PageContext& page, std::string badge_text);

}  // namespace tavlo::ui

#pragma once

// The desk's page as a whole.

#include <functional>

#include "base/clock.hpp"
#include "ui/page_state.hpp"
#include "view/element.hpp"
#include "view/scope.hpp"

namespace tavlo::ui {

// The root component of the desk: the whole page, for as long as the window lives. Its first
// render takes the WindowHandle and the shared AppState from the root context (it cannot run
// without AppState), and a PageServices when one was provided (tests, test hosts); without one
// it runs on the system clock. Its peers are AppState's origins. Hooks, in call order: the window
// handle, AppState, the page services, the 23 page signals, the printer load and the job
// refresher (spawned once, at mount), the tab loader effect, the period options memo.
view::Nodes app_view(view::Scope& cx);

// The 23 page signals with their initial values, one hook each, in the order of PageState;
// `client_running` and `clock` are asked by the first render only. app_view's own state, and the
// state of page tests that draw one page without the root.
PageState use_page_state(view::Scope& cx, const std::function<bool()>& client_running,
                         const Clock& clock);

}  // namespace tavlo::ui

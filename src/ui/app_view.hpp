#pragma once

#include "platform/desktop/element.hpp"
#include "platform/desktop/scope.hpp"

namespace tavlo::ui {

// The root component of the desk: the whole page, for as long as the window lives. It takes the
// shared AppState from the root context on its first render.
desktop::Nodes app_view(desktop::Scope& cx);

}  // namespace tavlo::ui

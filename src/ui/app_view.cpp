#include "ui/app_view.hpp"

namespace tavlo::ui {

desktop::Nodes app_view(desktop::Scope&) {
    desktop::Nodes nodes;
    nodes.push_back(desktop::el("div").cls("app-container"));
    return nodes;
}

}  // namespace tavlo::ui

#include "ui/properties_dialog.hpp"

namespace tavlo::ui {

desktop::Element properties_dialog(const PageContext&) {
    return desktop::el("div");
}

}  // namespace tavlo::ui

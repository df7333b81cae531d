#include "ui/add_printer_dialog.hpp"

namespace tavlo::ui {

desktop::Element add_printer_dialog(const PageContext&) {
    return desktop::el("div");
}

}  // namespace tavlo::ui

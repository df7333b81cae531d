#pragma once

#include "platform/desktop/element.hpp"
#include "ui/page_state.hpp"

namespace tavlo::ui {

desktop::Element add_printer_dialog(const PageContext& page);

}  // namespace tavlo::ui

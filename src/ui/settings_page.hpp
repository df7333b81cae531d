#pragma once

#include "platform/desktop/element.hpp"
#include "ui/page_state.hpp"

namespace tavlo::ui {

desktop::Element settings_page(const PageContext& page);

}  // namespace tavlo::ui

#include "ui/settings_page.hpp"

namespace tavlo::ui {

desktop::Element settings_page(const PageContext&) {
    return desktop::el("div").cls("page-view");
}

}  // namespace tavlo::ui

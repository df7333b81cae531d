#include "ui/completed_page.hpp"

namespace tavlo::ui {

desktop::Element completed_page(const PageContext&) {
    return desktop::el("div").cls("page-view");
}

}  // namespace tavlo::ui

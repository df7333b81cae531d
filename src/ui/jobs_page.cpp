#include "ui/jobs_page.hpp"

namespace tavlo::ui {

desktop::Element jobs_page(const PageContext&) {
    return desktop::el("div").cls("page-view");
}

}  // namespace tavlo::ui

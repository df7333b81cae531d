#include "ui/stats_page.hpp"

namespace tavlo::ui {

std::vector<PeriodOption> build_period_options() {
    return {};
}

desktop::Element stats_page(const PageContext&, const std::vector<PeriodOption>&) {
    return desktop::el("div").cls("page-view");
}

}  // namespace tavlo::ui

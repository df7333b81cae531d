#pragma once

#include <string>
#include <vector>

#include "platform/desktop/element.hpp"
#include "ui/page_state.hpp"

namespace tavlo::ui {

// One statistics period of the period select: its key ("all", "current" or a month "%Y-%m") and
// its label.
struct PeriodOption {
    std::string key;
    std::string label;
    bool operator==(const PeriodOption&) const = default;
};

// The period options, computed once at mount.
std::vector<PeriodOption> build_period_options();

desktop::Element stats_page(const PageContext& page, const std::vector<PeriodOption>& periods);

}  // namespace tavlo::ui

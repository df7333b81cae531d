#pragma once
// The printer properties dialog: edits the CUPS defaults of the printer in `editing_printer`
// (paper size, input tray, orientation, duplex, colour mode). The Properties task of the settings
// page fills the edit cells before it opens it; "Save Properties" hands them to the save task,
// which closes it whatever CUPS answered.

#include <string_view>

#include "ui/page_state.hpp"
#include "view/element.hpp"

namespace tavlo::ui {

// One choice of a select: the value sent, the text shown.
struct SelectOption {
    std::string_view value;
    std::string_view text;
};

inline constexpr SelectOption kMediaOptions[] = {
    {"iso_a4_210x297mm", "A4 (210 x 297 mm)"},
    {"na_letter_8.5x11in", "US Letter (8.5 x 11 in)"},
    {"iso_a3_297x420mm", "A3 (297 x 420 mm)"},
    {"na_legal_8.5x14in", "US Legal (8.5 x 14 in)"},
};
inline constexpr SelectOption kMediaSourceOptions[] = {
    {"auto", "Auto Select"},   {"main", "Main Tray"}, {"top", "Top Tray"},
    {"bottom", "Bottom Tray"}, {"tray-1", "Tray 1"},  {"tray-2", "Tray 2"},
    {"manual", "Manual Feed"},
};
inline constexpr SelectOption kOrientationOptions[] = {
    {"portrait", "Portrait"},
    {"landscape", "Landscape"},
};
inline constexpr SelectOption kSidesOptions[] = {
    {"one-sided", "Single-Sided (Simplex)"},
    {"two-sided-long-edge", "Two-Sided (Long Edge)"},
    {"two-sided-short-edge", "Two-Sided (Short Edge)"},
};
inline constexpr SelectOption kColorModeOptions[] = {
    {"color", "Color"},
    {"monochrome", "Monochrome (B&W)"},
};

// The dialog for the printer `editing_printer` holds; the root component draws it only while
// that holds one. Drawn without a printer, its title names none and its Save does nothing.
view::Element properties_dialog(const PageContext& page);

}  // namespace tavlo::ui

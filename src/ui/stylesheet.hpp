#pragma once

// The page's stylesheet.

#include <string_view>

namespace tavlo::ui {

// The page's one stylesheet (stylesheet.css, embedded at build time): the text of the `style`
// element ahead of the app container. The same text for the life of the process.
std::string_view app_stylesheet();

}  // namespace tavlo::ui

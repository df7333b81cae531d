/*
 * Gives the stylesheet bytes embedded at build time as a string view over the external array and
 * its size.
 */
#include "ui/stylesheet.hpp"

#include <cstddef>

extern const unsigned char tavlo_app_stylesheet[];
extern const std::size_t tavlo_app_stylesheet_size;

namespace tavlo::ui {

std::string_view app_stylesheet() {
    return {reinterpret_cast<const char*>(tavlo_app_stylesheet), tavlo_app_stylesheet_size};
}

}  // namespace tavlo::ui

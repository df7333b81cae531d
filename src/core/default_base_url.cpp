#include "core/default_base_url.hpp"

#ifndef TAVLO_DEFAULT_BASE_URL
#error "TAVLO_DEFAULT_BASE_URL must be defined by the build"
#endif

// Alone in its unit: a build variant (the local demo) links its own definition instead.
namespace tavlo {

std::string_view default_base_url() {
    return TAVLO_DEFAULT_BASE_URL;
}

}  // namespace tavlo

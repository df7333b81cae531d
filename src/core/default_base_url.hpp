#pragma once

#include <string_view>

namespace tavlo {

// The order service's built-in origin (no trailing slash), fixed when the program is built
// (CMake cache variable TAVLO_DEFAULT_BASE_URL). The order-service requests append their paths to
// it, and the fallback configuration copies it into `baseUrl`.
std::string_view default_base_url();

}  // namespace tavlo

#include "queue/api/queue_requests.hpp"

#ifndef TAVLO_QUEUE_API_ORIGIN
#error "TAVLO_QUEUE_API_ORIGIN must be defined by the build"
#endif

// Alone in its unit: a build variant (the local demo) links its own definition instead.
namespace tavlo {

std::string_view queue_api_origin() {
    return TAVLO_QUEUE_API_ORIGIN;
}

}  // namespace tavlo

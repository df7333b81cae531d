// The local demo's build of the desk client: the same program with the order service and the
// queue API at the demo's loopback services. Linked ahead of the libraries, these definitions
// take the place of the production ones.

#include "core/default_base_url.hpp"
#include "queue/api/queue_requests.hpp"

namespace tavlo {

std::string_view default_base_url() {
    return TAVLO_DEMO_BASE_URL;
}

std::string_view queue_api_origin() {
    return TAVLO_DEMO_QUEUE_API_ORIGIN;
}

}  // namespace tavlo

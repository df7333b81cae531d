// The remote origins the program is built with. This unit is compiled once per program variant
// (the product, the local demo), each time with its own TAVLO_ORIGIN_* definitions, and every
// program links exactly one of them.

#include "core/default_base_url.hpp"
#include "ipp/cups_address.hpp"
#include "queue/queue_requests.hpp"

#if !defined(TAVLO_ORIGIN_ORDER_SERVICE) || !defined(TAVLO_ORIGIN_QUEUE_API) || \
    !defined(TAVLO_ORIGIN_CUPS)
#error "the build defines every TAVLO_ORIGIN_* of this unit"
#endif

namespace tavlo {

std::string_view default_base_url() {
    return TAVLO_ORIGIN_ORDER_SERVICE;
}

std::string_view queue_api_origin() {
    return TAVLO_ORIGIN_QUEUE_API;
}

std::string_view ipp::cups_origin() {
    return TAVLO_ORIGIN_CUPS;
}

}  // namespace tavlo

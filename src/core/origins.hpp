#pragma once

// The remote peers' addresses, chosen by the program variant.

#include <string>

namespace tavlo {

// The remote origins the program talks to, each "scheme://host[:port]" without a trailing slash.
// Chosen with the program variant: src/main.cpp builds them from that program's build settings
// (the product's TAVLO_CUPS_ORIGIN, TAVLO_QUEUE_API_ORIGIN and TAVLO_DEFAULT_BASE_URL, or the
// demo's TAVLO_DEMO_*), and AppState hands them down. Tests set them to their fakes' and the
// bench's addresses.
struct Origins {
    // The CUPS server the program prints to and administers ("http://localhost:631" in the
    // product).
    std::string cups;
    // The queue REST API.
    std::string queue_api;
    // The order service; the order-service requests append their paths to it, and the fallback
    // configuration copies it into `baseUrl`.
    std::string order_service;

    bool operator==(const Origins&) const = default;
};

}  // namespace tavlo

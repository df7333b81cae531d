#pragma once
// What the page reaches outside itself besides AppState: the wall clock and the wait of the job
// refresher, and where its peers are. The product runs with default_page_services(); tests and
// test hosts put their own PageServices into the root context, so the refresher runs on a
// virtual clock and the page talks to loopback peers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/default_base_url.hpp"
#include "ipp/cups_address.hpp"
#include "platform/stop_channel.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;

struct PageServices {
    // Whole seconds since 1970-01-01 00:00 UTC; 0 for a clock before 1970. UI thread.
    std::function<std::uint64_t()> now_seconds;
    // The job refresher's one-second wait, awaited on the UI executor; must honour cancellation.
    Sleeper sleep;
    // Copied into the PageContext: where the CUPS requests and the order service requests go.
    std::string cups_origin = std::string(ipp::cups_origin());
    std::string order_base_url = std::string(default_base_url());
};

// The product's services: the system clock, real timers living on `timers` (the worker pool:
// the waiting UI task resumes on its own executor), the built-in peers.
PageServices default_page_services(asio::any_io_executor timers);

}  // namespace tavlo::ui

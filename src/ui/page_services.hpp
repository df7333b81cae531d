#pragma once
// What the page reaches outside itself besides AppState: the wall clock and the wait of the job
// refresher. The product runs with default_page_services(); tests and test hosts put their own
// PageServices into the root context, so the refresher and the statistics periods run on a
// virtual clock. Where its peers are is AppState's `origins`, which tests and test hosts point at
// loopback peers.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "async/stop_channel.hpp"
#include "base/clock.hpp"

namespace tavlo::ui {

namespace asio = boost::asio;

struct PageServices {
    // The wall clock: the refresher's seconds and the month the statistics periods count from.
    // Read on the UI thread.
    Clock clock;
    // The job refresher's one-second wait, awaited on the UI executor; must honour cancellation.
    Sleeper sleep;
};

// The product's services: the system clock, real timers living on `timers` (the worker pool:
// the waiting UI task resumes on its own executor), the built-in peers.
PageServices default_page_services(asio::any_io_executor timers);

}  // namespace tavlo::ui

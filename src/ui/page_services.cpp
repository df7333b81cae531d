#include "ui/page_services.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavlo::ui {

namespace {

// The timer lives on `timers`; the coroutine resumes on the executor it was awaited from.
asio::awaitable<void> sleep_on(asio::any_io_executor timers,
                               std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(timers, d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

PageServices default_page_services(asio::any_io_executor timers) {
    PageServices services;
    services.clock = Clock();
    services.sleep = [timers](std::chrono::steady_clock::duration d) {
        return sleep_on(timers, d);
    };
    return services;
}

}  // namespace tavlo::ui

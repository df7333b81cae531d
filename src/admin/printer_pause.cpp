#include "admin/printer_pause.hpp"

#include <utility>

#include "core/printer_registry.hpp"

namespace tavlo {

asio::awaitable<std::expected<PrinterList, std::string>> toggle_printer_pause(
    std::string uri, bool shown_paused, std::shared_ptr<AppState> state, std::string origin) {
    // Before any discovery there is no registry to write; the refresh below creates it.
    (void)co_await set_printer_paused(state->printer_manager, std::move(uri), !shown_paused);
    co_return co_await get_printers(state, std::move(origin));
}

}  // namespace tavlo

#include "admin/printer_pause.hpp"

#include <utility>

#include "core/printer_registry.hpp"

namespace tavlo {

asio::awaitable<void> toggle_printer_pause(std::string uri, bool shown_paused,
                                           std::shared_ptr<AppState> state,
                                           Cell<PrinterList> printer_list, std::string origin) {
    // Before any discovery there is no registry to write; the refresh below creates it.
    (void)co_await set_printer_paused(state->printer_manager, std::move(uri), !shown_paused);
    if (auto printers = co_await get_printers(state, std::move(origin))) {
        printer_list.set(std::move(*printers));
    }
}

}  // namespace tavlo

#include "admin/printer_pause.hpp"

#include <utility>

#include "core/printer_registry.hpp"

namespace tavlo {

asio::awaitable<std::expected<PrinterList, std::string>> toggle_printer_pause(std::string uri,
                                                                              bool shown_paused,
                                                                              CupsAdmin admin) {
    // Before any discovery there is no registry to write; the refresh below creates it.
    (void)co_await set_printer_paused(admin.printers, std::move(uri), !shown_paused);
    co_return co_await get_printers(std::move(admin));
}

}  // namespace tavlo

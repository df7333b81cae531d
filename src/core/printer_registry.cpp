/*
 * Keeps the list of known printers in step with changes. It pauses or unpauses a printer by URI
 * under the printer manager's lock. On a plain vector it updates a printer's properties and colour
 * mode, removes printers by name, and takes a name-to-paused snapshot.
 */
#include "core/printer_registry.hpp"

#include <algorithm>
#include <utility>

#include "base/logging.hpp"
#include "core/log_targets.hpp"

namespace tavlo {

asio::awaitable<std::expected<void, std::string>> set_printer_paused(
    SharedPrinterManager printer_manager, std::string uri, bool paused) {
    // Held for the rest of the coroutine, so the search and the flag change happen under one lock.
    auto registry = co_await printer_manager->lock();
    if (!registry->has_value()) {
        co_return std::unexpected(std::string(kPrinterManagerNotInitialized));
    }
    auto& printers = (*registry)->printers;
    const auto it = std::ranges::find(printers, uri, &PrinterInfo::uri);
    // An unknown URI changes nothing but is still logged and reported as success.
    if (it != printers.end()) {
        it->paused = paused;
    }
    if (paused) {
        log::info(log::app, "Paused printer: {}", uri);
    } else {
        log::info(log::app, "Unpaused printer: {}", uri);
    }
    co_return std::expected<void, std::string>{};
}

void update_printer_record(std::vector<PrinterInfo>& printers, std::string_view key,
                           PrinterProperties properties, ColorMode color_mode) {
    // A name match anywhere beats a URI match: every CUPS URI contains "/printers/", so a
    // substring test alone would send the defaults of a printer named "print" to the first one.
    auto it = std::ranges::find(printers, key, &PrinterInfo::name);
    if (it == printers.end()) {
        it = std::ranges::find_if(printers, [key](const PrinterInfo& printer) {
            return printer.uri.find(key) != std::string::npos;
        });
    }
    // Only the first match is updated; when nothing matches, the properties are dropped.
    if (it == printers.end()) {
        return;
    }
    it->properties = std::move(properties);
    it->color_mode = color_mode;
}

void remove_printer_record(std::vector<PrinterInfo>& printers, std::string_view name) {
    // Every record with that name is removed, not only the first.
    std::erase_if(printers, [name](const PrinterInfo& printer) { return printer.name == name; });
}

// Taken by value so the names can be moved out; when a name appears twice, the later record's flag
// wins.
std::unordered_map<std::string, bool> paused_by_name(std::vector<PrinterInfo> printers) {
    std::unordered_map<std::string, bool> flags;
    flags.reserve(printers.size());
    for (auto& printer : printers) {
        flags.insert_or_assign(std::move(printer.name), printer.paused);
    }
    return flags;
}

}  // namespace tavlo

#pragma once

// The printer registry's shared handle and its changes: pausing a printer, updating or removing
// its record.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/async_mutex.hpp"
#include "core/records.hpp"

namespace tavlo {

namespace asio = boost::asio;

// The `printer_manager` handle of AppState: absent until the first discovery.
using SharedPrinterManager = std::shared_ptr<AsyncMutex<std::optional<PrinterManager>>>;

inline constexpr std::string_view kPrinterManagerNotInitialized = "Printer manager not initialized";

// Sets `paused` on the first registry printer whose uri equals `uri` byte for byte (later ones
// with the same uri stay as they are) and logs "Paused printer: {}" / "Unpaused printer: {}",
// also when nothing matched. Fails with "Printer manager not initialized", logging nothing,
// when there is no registry. Holds the registry lock for the scan, the write and the log line.
asio::awaitable<std::expected<void, std::string>> set_printer_paused(
    SharedPrinterManager printer_manager, std::string uri, bool paused);

// Writes `properties` and `color_mode` into one registry printer: the first whose name equals
// `key`; only when no name does, the first whose uri contains `key`. Nothing else changes, pause
// flag included. No match (or an empty list): nothing changes. The caller holds the registry
// lock; this takes none.
void update_printer_record(std::vector<PrinterInfo>& printers, std::string_view key,
                           PrinterProperties properties, ColorMode color_mode);

// Removes every registry printer whose name equals `name`; no URI fallback, so "office2" stays
// when "office" goes. The caller holds the registry lock; this takes none.
void remove_printer_record(std::vector<PrinterInfo>& printers, std::string_view name);

// Printer name -> pause flag over a copy of the registry's printers; of two printers with one
// name the later one's flag wins.
std::unordered_map<std::string, bool> paused_by_name(std::vector<PrinterInfo> printers);

}  // namespace tavlo

#pragma once

// Which printer and tray a file goes to.

#include <functional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/printer_registry.hpp"
#include "core/records.hpp"

namespace tavlo {

namespace asio = boost::asio;

// The two input trays monochrome printing alternates between, one choice to the next.
inline constexpr std::string_view kEvenChoiceTray = "tray-1";
inline constexpr std::string_view kOddChoiceTray = "tray-4";

// The printers of `printers` with that colour mode that are not paused, in list order, as
// references into `printers` (valid while the list is neither changed nor moved).
std::vector<std::reference_wrapper<const PrinterInfo>> color_printer_pool(
    const std::vector<PrinterInfo>& printers);
std::vector<std::reference_wrapper<const PrinterInfo>> mono_printer_pool(
    const std::vector<PrinterInfo>& printers);

// One printer choice for a batch of files: the next unpaused colour printer (when `want_color`)
// and the next unpaused monochrome printer (when `want_mono`), round robin by the registry's
// cursors, and the monochrome tray by the parity of the selection count before this choice.
// Every call advances the selection count (wrapping at 2^64); a cursor advances only when its
// pool gave a printer. The caller holds the registry lock; this takes none and cannot fail.
PrinterSelection select_printers(PrinterManager& manager, bool want_color, bool want_mono);

// select_printers under the registry lock, held only for the choice itself. Without a registry no
// choice is made and every field of the selection is absent. Resumes on the caller's executor.
asio::awaitable<PrinterSelection> choose_printers(SharedPrinterManager printer_manager,
                                                  bool want_color, bool want_mono);

}  // namespace tavlo

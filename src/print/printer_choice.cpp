/*
 * Builds, for each colour mode, a pool of the registry's unpaused printers and takes the next one
 * from each pool round robin, with the monochrome tray alternating between two trays from one
 * selection to the next. choose_printers wraps that pick in the registry lock. The pools hold
 * references into manager.printers, so each one is built and used up within a single call and
 * never kept.
 */
#include "print/printer_choice.hpp"

#include <optional>
#include <string>

namespace tavlo {

namespace {

// Filters in list order: a printer joins only when its mode matches exactly and it is not paused,
// so the pool may be empty.
std::vector<std::reference_wrapper<const PrinterInfo>> pool_of(
    const std::vector<PrinterInfo>& printers, ColorMode mode) {
    std::vector<std::reference_wrapper<const PrinterInfo>> pool;
    for (const PrinterInfo& printer : printers) {
        if (printer.color_mode == mode && !printer.paused) {
            pool.emplace_back(printer);
        }
    }
    return pool;
}

// The printer at `cursor` mod the pool's size, advancing the cursor; nothing for an empty pool.
std::optional<PrinterInfo> next_in(
    const std::vector<std::reference_wrapper<const PrinterInfo>>& pool, std::uint64_t& cursor) {
    if (pool.empty()) {
        return std::nullopt;
    }
    // Example: cursor 5 with a pool of 3 picks index 2. The pool is rebuilt on each call, so
    // pausing a printer changes which printer the same cursor lands on.
    const PrinterInfo& chosen = pool[cursor % pool.size()].get();
    ++cursor;  // unsigned: wraps to 0 past the largest value
    return chosen;
}

}  // namespace

std::vector<std::reference_wrapper<const PrinterInfo>> color_printer_pool(
    const std::vector<PrinterInfo>& printers) {
    return pool_of(printers, ColorMode::Color);
}

std::vector<std::reference_wrapper<const PrinterInfo>> mono_printer_pool(
    const std::vector<PrinterInfo>& printers) {
    return pool_of(printers, ColorMode::Monochrome);
}

PrinterSelection select_printers(PrinterManager& manager, bool want_color, bool want_mono) {
    // The count before the increment decides the tray: selection 0 gets the even tray and
    // selection 1 the odd one, even when neither colour nor mono was wanted.
    const std::uint64_t n = manager.selection_count++;

    PrinterSelection selection;
    if (want_color) {
        selection.color_printer =
            next_in(color_printer_pool(manager.printers), manager.color_cursor);
    }
    if (want_mono) {
        selection.mono_printer = next_in(mono_printer_pool(manager.printers), manager.mono_cursor);
    }
    selection.mono_media_source = std::string(n % 2 == 0 ? kEvenChoiceTray : kOddChoiceTray);
    return selection;
}

asio::awaitable<PrinterSelection> choose_printers(SharedPrinterManager printer_manager,
                                                  bool want_color, bool want_mono) {
    auto registry = co_await printer_manager->lock();
    // Without a registry the selection is empty, tray included, and no count or cursor moves.
    if (!registry->has_value()) {
        co_return PrinterSelection{};
    }
    co_return select_printers(**registry, want_color, want_mono);
}

}  // namespace tavlo

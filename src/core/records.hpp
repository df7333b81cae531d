#pragma once

// The plain records of the shared state: jobs, printers and their properties.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/print_attributes.hpp"

namespace tavlo {

// Every record owns its texts, so a plain copy is independent of its source. Readers of the
// shared state take copies.

// One file's latest state in the job store.
struct JobRecord {
    std::string file_id;         // always the record's key in the store
    PrintAttributes attributes;  // its target_printer names the printer last chosen
    std::string status;          // a job status word, see job_store.hpp
    std::string updated_at;      // whole Unix seconds in decimal
    std::optional<std::string> order_id;

    bool operator==(const JobRecord&) const = default;
};

// File id -> record; at most one record per file, replaced whole on every update, never removed.
// Iteration order means nothing: whoever shows records sorts them.
using JobStore = std::unordered_map<std::string, JobRecord>;

// The defaults of one printer. A value-initialised record holds empty texts; the built-in
// defaults that the properties query and the discovery start from are default_printer_properties().
struct PrinterProperties {
    std::string media;
    std::string media_source;
    std::string orientation;
    std::string print_quality;
    std::string sides;

    friend bool operator==(const PrinterProperties&, const PrinterProperties&) = default;
};

inline constexpr std::string_view kDefaultMedia = "iso_a4_210x297mm";
inline constexpr std::string_view kDefaultMediaSource = "auto";
inline constexpr std::string_view kDefaultOrientation = "portrait";
inline constexpr std::string_view kDefaultPrintQuality = "normal";
inline constexpr std::string_view kDefaultSides = "one-sided";

PrinterProperties default_printer_properties();

// One line, e.g. `PrinterProperties { media: "iso_a4_210x297mm", media_source: "auto", ... }`.
// Quotes and backslashes in values get a backslash, control and line-breaking characters are
// escaped, so the text never spans lines (it goes into a log line).
std::string fmt_printer_properties(const PrinterProperties& properties);

// One CUPS printer.
struct PrinterInfo {
    std::string uri;   // printer-uri-supported; the key of pause and resume
    std::string name;  // printer-name; the key of target lookups, defaults updates, pause snapshot
    std::optional<PrinterProperties> properties;  // absent until known
    ColorMode color_mode = ColorMode::Color;
    bool paused = false;  // program-local: keeps the printer out of the automatic choice

    friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};

// The printer registry. The counters are changed only by the printer choice and wrap at 2^64.
struct PrinterManager {
    std::vector<PrinterInfo> printers;
    std::uint64_t color_cursor = 0;
    std::uint64_t mono_cursor = 0;
    std::uint64_t selection_count = 0;
};

// The result of one printer choice; the printers are copies, valid after the lock is released.
struct PrinterSelection {
    std::optional<PrinterInfo> color_printer;
    std::optional<PrinterInfo> mono_printer;
    std::optional<std::string> color_media_source;  // always absent
    std::optional<std::string> mono_media_source;   // "tray-1" or "tray-4"
};

}  // namespace tavlo

#pragma once
// What a job row shows of its JobRecord, derived on every render and never stored: the status
// key, the title, the pills, the timer bar and its label, and the list's badge. Pure functions,
// independent of the process locale.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/print_attributes.hpp"
#include "core/records.hpp"

namespace tavlo::ui {

// "{} Job{}": "0 Jobs", "1 Job", "2 Jobs".
std::string jobs_badge_text(std::size_t count);

// The status lower-cased by full Unicode rules, not trimmed ("STUCK" -> "stuck"). The dot's class
// is "dot-" followed by it.
std::string job_status_key(std::string_view status);
// Requeue is offered for exactly "stuck" and "failed".
bool requeue_allowed(std::string_view status_key);
// 120 s for "processing", 30 s for "queued"; no timer otherwise.
std::optional<std::uint64_t> timer_limit(std::string_view status_key);

// `updated_at` as unsigned 64-bit decimal: ASCII digits after at most one "+"; anything else
// (empty, a lone sign, "-", other characters, above 2^64 - 1) gives 0.
std::uint64_t read_updated_seconds(std::string_view text);
// A copies or number-up text as signed 32-bit decimal: ASCII digits after at most one "+" or "-";
// anything else (spaces included, out of range) gives 1.
std::int32_t read_count(std::string_view text);

// "{order_id} — {file_id}" when the record has an order id (an empty one too), else the file id.
std::string job_title(const JobRecord& job);

// "Color" or "B&W": the first pill.
std::string color_pill_text(ColorMode mode);
// The pills after the colour pill, in order, each under its condition: sides, "×{copies}",
// "{number_up}-up", paper format, "pp {page_ranges}", orientation, print scaling, target printer.
std::vector<std::string> job_pills(const PrintAttributes& attributes);

struct JobTimer {
    std::uint64_t shown_seconds = 0;  // the elapsed seconds, at most the limit
    double percent = 0;               // of the limit, at most 100
    std::string color;                // "hsl(...)"
    std::string bar_style;            // "width: {}%; background-color: {};"
    std::string label;                // "{}s / {}s"
};

// The timer of a row whose status has a limit: the seconds since `updated_seconds` by
// `now_seconds` (0 when the update lies ahead), stopped at the limit.
JobTimer job_timer(std::uint64_t now_seconds, std::uint64_t updated_seconds, std::uint64_t limit);

}  // namespace tavlo::ui

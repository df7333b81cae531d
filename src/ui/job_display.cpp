/*
 * Pure helpers that turn JobRecord fields into what a job row shows: the status key, the title,
 * the pills, the timer and the badge. One digit reader, read_digits, is bounded per caller: by
 * 2^64 - 1 for update times and by the signed 32-bit range for counts. A failed read gives 0 for a
 * time and 1 for a count.
 */
#include "ui/job_display.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ui/number_text.hpp"
#include "ui/unicode_case.hpp"

namespace tavlo::ui {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits only, at least one; nullopt when they are none or the value passes `max`.
std::optional<std::uint64_t> read_digits(std::string_view digits, std::uint64_t max) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This holds exactly when value * 10 + digit <= max, tested without overflowing. With max
        // 2147483647, "2147483648" stops at its last digit: 214748364 > (2147483647 - 8) / 10 =
        // 214748363.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::string jobs_badge_text(std::size_t count) {
    return fmt::format("{} Job{}", count, count == 1 ? "" : "s");
}

std::string job_status_key(std::string_view status) {
    return to_lower_unicode(status);
}

bool requeue_allowed(std::string_view status_key) {
    return status_key == "stuck" || status_key == "failed";
}

std::optional<std::uint64_t> timer_limit(std::string_view status_key) {
    if (status_key == "processing") {
        return 120;
    }
    if (status_key == "queued") {
        return 30;
    }
    return std::nullopt;
}

std::uint64_t read_updated_seconds(std::string_view text) {
    // Only one "+" is removed; a "-" reaches read_digits and fails, so "-5" gives 0.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    return read_digits(text, std::numeric_limits<std::uint64_t>::max()).value_or(0);
}

std::int32_t read_count(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The magnitude of INT32_MIN is one more than INT32_MAX.
    const std::uint64_t max = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    const auto magnitude = read_digits(text, max);
    if (!magnitude) {
        // A failed read gives 1, so job_pills shows no copies or number-up pill for a bad text.
        return 1;
    }
    // Negating in 64 bits lets the magnitude 2^31 become -2^31, which fits int32 though its
    // magnitude does not.
    const auto value = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string job_title(const JobRecord& job) {
    if (job.order_id) {
        return *job.order_id + " \u2014 " + job.file_id;
    }
    return job.file_id;
}

std::string color_pill_text(ColorMode mode) {
    return mode == ColorMode::Color ? "Color" : "B&W";
}

std::vector<std::string> job_pills(const PrintAttributes& a) {
    std::vector<std::string> pills;
    if (!a.sides.empty()) {
        pills.push_back(a.sides);
    }
    // Only counts above 1 make a pill: "0", "-3", "1" and bad texts show none.
    if (const std::int32_t copies = read_count(a.copies); copies > 1) {
        pills.push_back(fmt::format("\u00d7{}", copies));
    }
    if (const std::int32_t up = read_count(a.number_up); up > 1) {
        pills.push_back(fmt::format("{}-up", up));
    }
    if (!a.paper_format.empty()) {
        pills.push_back(a.paper_format);
    }
    if (!a.page_ranges.empty()) {
        pills.push_back("pp " + a.page_ranges);
    }
    if (!a.orientation.empty()) {
        pills.push_back(a.orientation);
    }
    if (!a.print_scaling.empty()) {
        pills.push_back(a.print_scaling);
    }
    if (a.target_printer) {
        pills.push_back(*a.target_printer);
    }
    return pills;
}

JobTimer job_timer(std::uint64_t now_seconds, std::uint64_t updated_seconds, std::uint64_t limit) {
    JobTimer timer;
    // An update time ahead of now gives 0 rather than wrapping the unsigned subtraction.
    const std::uint64_t elapsed = now_seconds > updated_seconds ? now_seconds - updated_seconds : 0;
    timer.shown_seconds = std::min(elapsed, limit);
    // Divide first, then scale: 10 s of 120 is 8.333333333333332, not 8.333333333333334.
    timer.percent = std::min(
        static_cast<double>(timer.shown_seconds) / static_cast<double>(limit) * 100.0, 100.0);
    // For limit 30: 14 s is 46.7% (green), 15 s is 50% (orange) and 24 s is 80% (red).
    if (timer.percent < 50) {
        timer.color = "hsl(142, 71%, 42%)";
    } else if (timer.percent < 80) {
        timer.color = "hsl(24, 90%, 55%)";
    } else {
        timer.color = "hsl(0, 78%, 56%)";
    }
    timer.bar_style = fmt::format("width: {}%; background-color: {};",
                                  shortest_decimal_text(timer.percent), timer.color);
    // Elapsed time is capped at the limit, so 200 s against 120 reads "120s / 120s".
    timer.label = fmt::format("{}s / {}s", timer.shown_seconds, limit);
    return timer;
}

}  // namespace tavlo::ui

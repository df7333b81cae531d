#include "ui/number_text.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace tavlo::ui {

std::string shortest_decimal_text(double value) {
    // Fixed notation without a precision is the shortest round-trip form; the largest double
    // needs 309 digits before the point.
    std::array<char, 400> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (ec != std::errc{}) {
        return fmt::format("{}", value);
    }
    return {buf.data(), end};
}

std::string rupee_text(double value) {
    // fmt's fixed precision rounds the exact binary value, ties to even, and ignores the locale.
    return fmt::format("\u20b9{:.2f}", value);
}

}  // namespace tavlo::ui

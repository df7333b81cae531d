#include "base/clock.hpp"

namespace tavlo {

std::uint64_t Clock::unix_seconds() const {
    return tavlo::unix_seconds(now());
}

std::uint64_t unix_seconds(Clock::time_point at) {
    // duration_cast truncates towards zero, so the last fraction of a second before 1970 is 0 too.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace tavlo

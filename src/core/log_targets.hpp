#pragma once

// The program's log targets: every line of ours carries one of them, and the rooms below core
// write theirs under `app` (log::set_shared_target, at start-up).

#include <string_view>

namespace tavlo::log {

inline constexpr std::string_view app = "kelvaro";
inline constexpr std::string_view ipp = "kelvaro::ipp";

}  // namespace tavlo::log

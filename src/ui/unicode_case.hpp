#pragma once

// Unicode lower-casing for searches and keys.

#include <string>
#include <string_view>

namespace tavlo::ui {

// `text` (UTF-8) under the full Unicode default lower-case mapping, context included (a final
// capital sigma becomes "ς"), with no language-specific rules and whatever the process locale:
// "ÄBC" -> "äbc", "İ" -> "i̇". Ill-formed bytes pass through unchanged.
std::string to_lower_unicode(std::string_view text);

}  // namespace tavlo::ui

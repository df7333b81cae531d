#pragma once

#include <string>
#include <string_view>

namespace tavlo {

// How a NUL byte is written inside a debug string.
enum class NulEscape {
    Short,   // "\0"
    Braced,  // "\u{0}", the form of every other control character
};

// Appends `text` in double quotes, escaped so that the debug text stays on one line: a backslash
// before '"' and '\\'; "\n", "\r" and "\t"; other C0 controls and DEL as "\u{x}" (lower-case hex,
// no leading zeros), NUL as `nul` says; the C1 controls U+0080..U+009F and the LINE and PARAGRAPH
// SEPARATOR (U+2028, U+2029) as "\u{x}" too, since some log viewers break lines at them. Every
// other byte, malformed UTF-8 included, is kept as it is.
void append_debug_quoted(std::string& out, std::string_view text, NulEscape nul = NulEscape::Short);

// `text` as append_debug_quoted writes it.
std::string debug_quoted(std::string_view text, NulEscape nul = NulEscape::Short);

}  // namespace tavlo

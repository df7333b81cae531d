#pragma once

#include <string>
#include <string_view>

namespace tavlo {

// 'A'..'Z' lower-cased; every other byte as it is.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with ASCII letters lower-cased; every other byte, UTF-8 included, as it is.
std::string ascii_lower(std::string_view text);

// Equal but for the case of ASCII letters, as header names, charset labels and keywords compare.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` without spaces and tabs at both ends: HTTP's optional white space around a header value
// or a parameter.
std::string_view trim_blanks(std::string_view text);

// `text` without the Unicode White_Space characters at both ends (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Bytes that are
// not one of those characters in UTF-8, malformed ones included, are kept.
std::string_view trim_white_space(std::string_view text);

}  // namespace tavlo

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

}  // namespace tavlo

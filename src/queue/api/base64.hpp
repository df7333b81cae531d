#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// Strict standard base64 (RFC 4648 alphabet with "+" and "/"): the length is a multiple of four,
// a short last group is padded with "=" and "=" stands nowhere else, the unused low bits of the
// last symbol are zero, and any other byte (blanks and line breaks included) fails. The empty
// text decodes to no bytes. nullopt when `text` is not such a text.
std::optional<std::string> decode_base64(std::string_view text);

// True when `bytes` is well-formed UTF-8 as a whole (no overlong forms, no surrogates, nothing
// above U+10FFFF, no cut-off sequence).
bool is_well_formed_utf8(std::string_view bytes);

}  // namespace tavlo

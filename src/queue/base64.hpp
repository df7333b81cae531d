#pragma once

// Strict base64 decoding for queue message bodies.

#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// Strict standard base64 (RFC 4648 alphabet with "+" and "/"): the length is a multiple of four,
// a short last group is padded with "=" and "=" stands nowhere else, the unused low bits of the
// last symbol are zero, and any other byte (blanks and line breaks included) fails. The empty
// text decodes to no bytes. nullopt when `text` is not such a text.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tavlo

#pragma once

// Text in an answer's charset, turned into UTF-8.

#include <string>
#include <string_view>

namespace tavlo {

// The charset parameter of a Content-Type value ("text/plain; charset=\"ISO-8859-1\"" gives
// "ISO-8859-1"), empty when there is none.
std::string charset_of_content_type(std::string_view content_type);

// Decodes `bytes` from `charset` (a label such as "ISO-8859-1") into UTF-8, replacing what does
// not decode with U+FFFD. An empty or unknown label reads the bytes as UTF-8.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace tavlo

#pragma once

// Reading IPP messages (RFC 8010) from bytes in memory.

#include <expected>
#include <string>
#include <string_view>

#include "ipp/ipp_message.hpp"

namespace tavlo::ipp {

// Reads an IPP response. Groups come in the order of the message, each with its delimiter tag,
// empty ones included; attributes keep their order and duplicates; every value keeps its own
// kind (a 1setOf may mix kinds). Unknown value tags are kept as Value::other with their bytes.
// Bytes after the end-of-attributes tag are ignored. Never reads outside `bytes`; malformed or
// truncated input gives an error text, for example "Truncated IPP message", "Invalid tag: 0",
// "Invalid IPP collection", "Invalid IPP resolution units: 5" (only 3, dpi, and 4, dpcm, exist).
std::expected<Response, std::string> decode(std::string_view bytes);
// The same for a request; the bytes after the end-of-attributes tag become its document.
std::expected<Request, std::string> decode_request(std::string_view bytes);

}  // namespace tavlo::ipp

#pragma once

// The IPP wire form (RFC 8010) of the messages of ipp_message.hpp. Both directions work on bytes
// in memory only; nothing here opens a connection.

#include <expected>
#include <string>
#include <string_view>

#include "ipp/ipp_message.hpp"

namespace tavlo::ipp {

// Writes the request through libcups (ippWriteIO with a memory callback), then the document
// bytes. Empty groups are left out; two groups of one tag in a row stay two groups. libcups
// writes charset and naturalLanguage values (and the language of ...WithLanguage values) in
// lower case with "-" for "_".
// Fails, without a partial result, for a value that cannot go on the wire: an attribute without
// a name or without values, values of several kinds in one attribute, several out-of-band
// values, ...WithLanguage values of differing languages, a NUL in a name or a string value, a
// name or value longer than 32767 bytes, collections nested deeper than 16, or a kind the
// encoder does not know (Value::other).
std::expected<std::string, std::string> encode(const Request& request);
// The same for a response (used by the test servers).
std::expected<std::string, std::string> encode(const Response& response);

// Reads an IPP response. Groups come in the order of the message, each with its delimiter tag,
// empty ones included; attributes keep their order and duplicates; every value keeps its own
// kind (a 1setOf may mix kinds). Unknown value tags are kept as Value::other with their bytes.
// Bytes after the end-of-attributes tag are ignored. Never reads outside `bytes`; malformed or
// truncated input gives an error text, for example "Truncated IPP message", "Invalid tag: 0",
// "Invalid IPP collection".
std::expected<Response, std::string> decode(std::string_view bytes);
// The same for a request; the bytes after the end-of-attributes tag become its document.
std::expected<Request, std::string> decode_request(std::string_view bytes);

}  // namespace tavlo::ipp

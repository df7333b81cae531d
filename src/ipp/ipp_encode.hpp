#pragma once

// The IPP wire form (RFC 8010) of our messages, written in memory through libcups.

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

}  // namespace tavlo::ipp

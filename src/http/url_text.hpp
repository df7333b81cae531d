#pragma once

// Texts made safe to put into a URL.

#include <string>
#include <string_view>

namespace tavlo {

// `text` with every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) and outside `kept`
// written as "%XX" (upper-case hex). With nothing kept this is the strictest form, which every
// reader of an address decodes back to the same bytes, so the text cannot add a path step, a
// query or a fragment; "/" kept lets a text name a path of several segments.
std::string percent_encode(std::string_view text, std::string_view kept = {});

// `text` as one path segment: percent_encode with nothing kept, and a whole "." or ".." written as
// "%2E" or "%2E%2E" (dots are unreserved, but such a segment would be folded away as a step).
std::string percent_encode_segment(std::string_view text);

// `text` without the user name and password of its address, so it can be shown and logged. A
// text that does not parse as an address loses what its authority (after "://", up to the next
// "/", "?" or "#") holds up to its last "@"; any other text is returned as it is.
std::string without_userinfo(std::string_view text);

}  // namespace tavlo

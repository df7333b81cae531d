#pragma once

// HTTP status codes: success and reason phrases.

#include <string>
#include <string_view>

namespace tavlo {

// Whether a status says the request succeeded (2xx).
bool is_success_status(long status);

// The registered reason phrase of an HTTP status code; empty for a code without one.
std::string_view http_reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string http_status_text(long status);

}  // namespace tavlo

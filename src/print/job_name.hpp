#pragma once

// The job-name of each Print-Job: what the shop reads in lpstat and on the CUPS page, and how the
// desk finds its own job again at CUPS. Unique to one attempt to print one file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// At most this many octets of the order id go into a name.
inline constexpr std::size_t kJobNameOrderLimit = 64;

// "order <order id> file <position + 1>/<count> <token>", or "file <position + 1>/<count>
// <token>" without an order id; the token is 12 hex digits, new at every call. Of the order id
// only ASCII letters, digits and "-_.:" are kept (each other octet becomes '_') and at most
// kJobNameOrderLimit of them: the name is printable ASCII well under the 255 octets of IPP's name
// syntax, whatever the queue sent.
std::string make_job_name(const std::optional<std::string>& order_id, std::size_t position,
                          std::size_t count);

// Whether the job-name CUPS shows for a job (nullopt when it shows none) is `ours`.
bool is_our_job_name(const std::optional<std::string>& shown, std::string_view ours);

}  // namespace tavlo

#pragma once

// Where the CUPS requests go: the server's origin, a queue's resource, and the request address
// with the optional CUPS credentials in it.

#include <optional>
#include <string>
#include <string_view>

#include "core/config.hpp"

namespace tavlo::ipp {

struct CupsCredentials {
    std::string username;
    std::string password;
    bool operator==(const CupsCredentials&) const = default;
};

// Both, when both are present and neither is empty; otherwise none (CUPS then sees an anonymous
// request).
std::optional<CupsCredentials> cups_credentials(const std::optional<std::string>& username,
                                                const std::optional<std::string>& password);
// cups_credentials(config.cups_username, config.cups_password).
std::optional<CupsCredentials> cups_credentials(const Config& config);

// "/printers/{}" with `name` percent-encoded as one path segment: CUPS decodes the path, so an
// unencoded "a%41" would address the queue "aA", and a "/" or "?" would change the request.
std::string printer_resource(std::string_view name);

// `origin` followed by `resource`. With credentials (both non-empty) the user name and password
// go before the host, percent-encoded, so any character of them reaches CUPS unchanged as HTTP
// Basic (the IPP client decodes them) and cannot change where the request goes. The result is
// a secret when it holds credentials: never log, show or return it in an error text; use
// cups_url(std::nullopt, ...) for that. `origin` is "scheme://host[:port]" without a path: the
// CUPS server the program prints to and administers (Origins::cups, which every operation that
// reaches it takes as its last parameter, so tests can aim at a fake server's port).
std::string cups_url(const std::optional<CupsCredentials>& credentials, std::string_view resource,
                     std::string_view origin);

}  // namespace tavlo::ipp

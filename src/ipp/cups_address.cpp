/*
 * Builds CUPS request addresses. Credentials are kept only as a complete pair, a queue name
 * becomes one encoded path segment, and cups_url puts the percent-encoded user and password right
 * after the origin's "://".
 */
#include "ipp/cups_address.hpp"

#include "http/url_text.hpp"

namespace tavlo::ipp {

std::optional<CupsCredentials> cups_credentials(const std::optional<std::string>& username,
                                                const std::optional<std::string>& password) {
    if (!username || !password || username->empty() || password->empty()) {
        return std::nullopt;
    }
    return CupsCredentials{*username, *password};
}

std::optional<CupsCredentials> cups_credentials(const Config& config) {
    return cups_credentials(config.cups_username, config.cups_password);
}

std::string printer_resource(std::string_view name) {
    return "/printers/" + percent_encode_segment(name);
}

std::string cups_url(const std::optional<CupsCredentials>& credentials, std::string_view resource,
                     std::string_view origin) {
    std::string url;
    if (credentials && !credentials->username.empty() && !credentials->password.empty()) {
        const std::size_t separator = origin.find("://");
        // Without "://" the credentials go at the very start: "host:631" becomes "u:p@host:631".
        const std::size_t host = separator == std::string_view::npos ? 0 : separator + 3;
        url.append(origin.substr(0, host));
        url.append(percent_encode(credentials->username));
        url.push_back(':');
        url.append(percent_encode(credentials->password));
        url.push_back('@');
        url.append(origin.substr(host));
    } else {
        url.append(origin);
    }
    url.append(resource);
    return url;
}

}  // namespace tavlo::ipp

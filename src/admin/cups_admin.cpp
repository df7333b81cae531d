#include "ipp/cups_admin.hpp"

#include <array>
#include <utility>

#include "platform/url_text.hpp"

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

bool add_modify_succeeded(std::uint16_t status_code) {
    return status_code <= 0x0002;
}

std::string_view cups_status_name(std::uint16_t status_code) {
    static constexpr std::array<std::string_view, 0x13> client_errors = {
        "ClientErrorBadRequest",
        "ClientErrorForbidden",
        "ClientErrorNotAuthenticated",
        "ClientErrorNotAuthorized",
        "ClientErrorNotPossible",
        "ClientErrorTimeout",
        "ClientErrorNotFound",
        "ClientErrorGone",
        "ClientErrorRequestEntityTooLong",
        "ClientErrorRequestValueTooLong",
        "ClientErrorDocumentFormatNotSupported",
        "ClientErrorAttributesOrValuesNotSupported",
        "ClientErrorUriSchemeNotSupported",
        "ClientErrorCharsetNotSupported",
        "ClientErrorConflictingAttributes",
        "ClientErrorCompressionNotSupported",
        "ClientErrorCompressionError",
        "ClientErrorDocumentFormatError",
        "ClientErrorDocumentAccessError",
    };
    static constexpr std::array<std::string_view, 0x0A> server_errors = {
        "ServerErrorInternalError",      "ServerErrorOperationNotSupported",
        "ServerErrorServiceUnavailable", "ServerErrorVersionNotSupported",
        "ServerErrorDeviceError",        "ServerErrorTemporaryError",
        "ServerErrorNotAcceptingJobs",   "ServerErrorBusy",
        "ServerErrorJobCanceled",        "ServerErrorMultipleDocumentJobsNotSupported",
    };
    if (status_code >= 0x0400 && status_code < 0x0400 + client_errors.size()) {
        return client_errors[status_code - 0x0400];
    }
    if (status_code >= 0x0500 && status_code < 0x0500 + server_errors.size()) {
        return server_errors[status_code - 0x0500];
    }
    return "UnknownStatusCode";
}

std::string attribute_text(const Group& group, std::string_view name, std::string_view fallback) {
    if (const Attribute* attribute = group.find(name)) {
        return attribute->text_form();
    }
    return std::string(fallback);
}

}  // namespace tavlo::ipp

/*
 * Holds the pieces that the CUPS admin requests share. These are a range test on add/modify status
 * codes, a table lookup that turns error codes into names, and the reading of a printer group: one
 * attribute as text, or the colour mode the group states.
 */
#include "admin/cups_admin.hpp"

#include <array>

#include "base/text.hpp"

namespace tavlo {

bool add_modify_succeeded(std::uint16_t status_code) {
    // The code is unsigned, so only the upper bound is needed: 0x0000, 0x0001 and 0x0002 pass.
    return status_code <= 0x0002;
}

std::string_view cups_status_name(std::uint16_t status_code) {
    // The index is the code minus the class base: 0x0403 gives index 3,
    // "ClientErrorNotAuthorized". The declared sizes bound the accepted ranges. If a size exceeds
    // its number of names, the extra entries hold empty views and a code mapped to one returns
    // empty text.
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
    // Codes between the two classes, such as 0x0413..0x04FF, and all codes below 0x0400 fall
    // through to the unknown name.
    if (status_code >= 0x0500 && status_code < 0x0500 + server_errors.size()) {
        return server_errors[status_code - 0x0500];
    }
    return "UnknownStatusCode";
}

std::string attribute_text(const ipp::Group& group, std::string_view name,
                           std::string_view fallback) {
    // When the attribute is found but its text form is empty, that empty text is returned and
    // `fallback` is not used.
    if (const ipp::Attribute* attribute = group.find(name)) {
        return attribute->text_form();
    }
    return std::string(fallback);
}

std::optional<ColorMode> stated_color_mode(const ipp::Group& group) {
    if (const ipp::Attribute* mode = group.find("print-color-mode-default")) {
        // ASCII lower-casing finds the same as a Unicode one would: no other character
        // lower-cases to a letter of "mono" or "gray".
        const std::string text = ascii_lower(mode->text_form());
        // This is a substring test, so "monochrome", "process-monochrome" and "auto-monochrome"
        // all give Monochrome. "color", an empty text and any other text give Color.
        const bool monochrome = text.contains("mono") || text.contains("gray");
        return monochrome ? ColorMode::Monochrome : ColorMode::Color;
    }
    if (const ipp::Attribute* color = group.find("color-supported")) {
        // Only the boolean kind counts; a keyword "false" says nothing.
        if (const ipp::Value* value = color->first();
            value && value->tag() == ipp::ValueTag::Boolean) {
            return *value->as_boolean() ? ColorMode::Color : ColorMode::Monochrome;
        }
    }
    return std::nullopt;
}

}  // namespace tavlo

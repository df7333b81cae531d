/*
 * Turns a queue message's JSON body into its list of print attribute records by trying each
 * accepted shape in turn and keeping the first reading that works. Strings are tried as base64
 * first and then as raw JSON text. Arrays and objects are read directly as JSON values. The
 * readings' own errors are dropped, and each failure returns one fixed text.
 */
#include "queue/message_body.hpp"

#include <optional>
#include <utility>

#include "base/text.hpp"
#include "queue/base64.hpp"

namespace tavlo {

namespace {

using Files = std::vector<PrintAttributes>;

// A list first, then one record, from JSON text.
std::optional<Files> read_files_text(std::string_view text) {
    if (auto list = read_print_attributes_list(text)) {
        return std::move(*list);
    }
    if (auto one = read_print_attributes(text)) {
        return Files{std::move(*one)};
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<PrintAttributes>, std::string> parse_message_body(
    const json::Value& body) {
    if (body.is_string()) {
        const std::string& text = body.get_ref<const std::string&>();
        // The decoded bytes are used only when they are well-formed UTF-8. If decoding fails, or
        // the decoded text holds no records, the raw string is tried next.
        if (auto decoded = decode_base64(text); decoded && is_well_formed_utf8(*decoded)) {
            if (auto files = read_files_text(*decoded)) {
                return std::move(*files);
            }
        }
        if (auto files = read_files_text(text)) {
            return std::move(*files);
        }
        return std::unexpected("Could not parse body string: " + text);
    }
    if (body.is_array() || body.is_object()) {
        if (body.is_array()) {
            if (auto list = read_print_attributes_list_value(body)) {
                return std::move(*list);
            }
        }
        // An array that fails as a list still gets this chance, read as one record in its array
        // form.
        if (auto one = read_print_attributes_value(body)) {
            return Files{std::move(*one)};
        }
        return std::unexpected("Could not parse body JSON structure: " + json::to_text(body));
    }
    return std::unexpected(std::string("Invalid body format in message"));
}

}  // namespace tavlo

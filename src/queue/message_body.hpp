#pragma once

// A queue message's body read into the files it orders.

#include <expected>
#include <string>
#include <vector>

#include "core/print_attributes.hpp"
#include "json/json.hpp"

namespace tavlo {

// Reads a queue message's body into the files it orders, in body order (possibly none). The body
// may be:
//   - a JSON string holding the strict standard base64 of UTF-8 JSON text, or that JSON text
//     itself (base64 is tried first); the text is a list of records or one record;
//   - a JSON array: a list of records, or one record in its array form;
//   - a JSON object: one record.
// Failures: "Could not parse body string: {the string as the body holds it}", "Could not parse
// body JSON structure: {the body as compact JSON}", "Invalid body format in message" (null,
// boolean, number). The failures of the single readings are not passed on. Pure: no logging.
std::expected<std::vector<PrintAttributes>, std::string> parse_message_body(
    const json::Value& body);

}  // namespace tavlo

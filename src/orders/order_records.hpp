#pragma once

// The records of the order service's orders answer. They are only read, never written. Readers
// follow the shared record rules: exact keys, unknown keys skipped, a key given twice refused, and
// an array form of the field values in field order that may end early.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "json/json_record.hpp"

namespace tavlo {

// One file of an order. No field is required; field order is the element order of the array form
// (0 to 12 values). `color`, `copies` and `number_up` are texts here, not a mode or numbers.
struct ApiFile {
    std::string file_id;                         // `fileId`: absent gives "", null is refused
    std::optional<std::string> order;            // `order`
    std::optional<std::string> orientation;      // `orientation`
    std::optional<std::string> color;            // `color`
    std::optional<std::string> copies;           // `copies`
    std::optional<std::string> paper_format;     // `paperFormat`
    std::optional<std::string> page_ranges;      // `pageRanges`
    std::optional<std::string> number_up;        // `numberUp`
    std::optional<std::string> sides;            // `sides`
    std::optional<std::string> print_scaling;    // `printScaling`
    std::optional<std::string> document_format;  // `documentFormat`
    std::optional<bool> printed;                 // `printed`

    bool operator==(const ApiFile&) const = default;
};

// One order. Field order is the element order of the array form (1 to 9 values).
struct ApiOrder {
    std::string id;                                 // `id`: required
    std::optional<std::string> email;               // `email`
    std::optional<double> amount;                   // `amount`: any JSON number
    std::optional<std::string> payment_request_id;  // `paymentRequestId`
    std::optional<bool> paid;                       // `paid`
    std::optional<std::int32_t> status;             // `status`: an integer token in range
    std::optional<std::string> printer_name;        // `printerName`
    std::optional<std::string> created_at;          // `createdAt`
    std::vector<ApiFile> files;                     // `files`: absent gives none, null is refused

    bool operator==(const ApiOrder&) const = default;
};

// The orders answer's record table; the text reader below is built on it.
const json::Record<ApiOrder>& api_order_record();

// The whole text as one JSON array of orders followed by nothing but whitespace; the first failing
// order fails the whole list.
json::Result<std::vector<ApiOrder>> read_api_order_list(std::string_view text);

}  // namespace tavlo

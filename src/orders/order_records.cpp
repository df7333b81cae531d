/*
 * Maps ApiOrder and ApiFile to JSON objects. Each Record names its fields by JSON key. The order
 * record nests the file record as the element codec of its "files" list, and read_api_order_list
 * reads a whole JSON array of orders with the order record. fileId and files are the fields marked
 * defaulted().
 */
#include "orders/order_records.hpp"

namespace tavlo {

namespace {

// Built on first call and kept for the life of the program; C++ makes the initialization of a
// function-local static thread-safe.
const json::Record<ApiFile>& api_file_record() {
    static const json::Record<ApiFile> record{
        {.name = "ApiFile", .min_array_length = 0},
        {
            json::field<&ApiFile::file_id>("fileId").defaulted(),
            json::field<&ApiFile::order>("order"),
            json::field<&ApiFile::orientation>("orientation"),
            json::field<&ApiFile::color>("color"),
            json::field<&ApiFile::copies>("copies"),
            json::field<&ApiFile::paper_format>("paperFormat"),
            json::field<&ApiFile::page_ranges>("pageRanges"),
            json::field<&ApiFile::number_up>("numberUp"),
            json::field<&ApiFile::sides>("sides"),
            json::field<&ApiFile::print_scaling>("printScaling"),
            json::field<&ApiFile::document_format>("documentFormat"),
            json::field<&ApiFile::printed>("printed"),
        }};
    return record;
}

}  // namespace

const json::Record<ApiOrder>& api_order_record() {
    // The initializer calls api_file_record(), so the file record exists before the order record
    // that uses its codec.
    static const json::Record<ApiOrder> record{
        {.name = "ApiOrder", .min_array_length = 1},
        {
            json::field<&ApiOrder::id>("id"),
            json::field<&ApiOrder::email>("email"),
            json::field<&ApiOrder::amount>("amount"),
            json::field<&ApiOrder::payment_request_id>("paymentRequestId"),
            json::field<&ApiOrder::paid>("paid"),
            json::field<&ApiOrder::status>("status"),
            json::field<&ApiOrder::printer_name>("printerName"),
            json::field<&ApiOrder::created_at>("createdAt"),
            json::field<&ApiOrder::files>("files", json::list_of(api_file_record().codec()))
                .defaulted(),
        }};
    return record;
}

// The text must hold a JSON array of order objects; any failure comes back as the Result's error
// string.
json::Result<std::vector<ApiOrder>> read_api_order_list(std::string_view text) {
    return json::read_text(text, json::list_of(api_order_record().codec()));
}

}  // namespace tavlo

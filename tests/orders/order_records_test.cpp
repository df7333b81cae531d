/*
 * Tests `read_api_order_list`, which reads a JSON array of `ApiOrder` records, each of which may
 * hold an array of `ApiFile` records. Either record may be written as an object or as a positional
 * array. Reading stops at the first fault, and the fault is returned as text carrying its line and
 * column. The tables below record which shapes the two records accept, including absent versus
 * null fields, strict integer ranges and ignored extra keys.
 */
#include "orders/order_records.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavlo {
namespace {

using testing::HasSubstr;

TEST(OrderRecords, ReadsAFullOrderWithItsFiles) {
    auto orders = read_api_order_list(R"([{
        "id": "ord-1", "email": "a@b.c", "amount": 12, "paymentRequestId": "pr\u0041",
        "paid": true, "status": 3, "printerName": "office", "createdAt": "2025-03-01T10:00:00Z",
        "files": [
          {"fileId": "f1", "order": "ord-1", "orientation": "portrait", "color": "Color",
           "copies": "2", "paperFormat": "A4", "pageRanges": "1-2", "numberUp": "1",
           "sides": "one-sided", "printScaling": "fit", "documentFormat": "application/pdf",
           "printed": false},
          ["f2", null, "landscape", null, null, null, null, null, null, "none", "image/png", true]
        ]}])");
    ASSERT_TRUE(orders) << orders.error();
    ASSERT_EQ(orders->size(), 1u);
    const ApiOrder& o = orders->front();
    EXPECT_EQ(o.id, "ord-1");
    EXPECT_EQ(o.email, "a@b.c");
    EXPECT_EQ(o.amount, 12.0);
    EXPECT_EQ(o.payment_request_id, "prA");
    EXPECT_EQ(o.paid, true);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.printer_name, "office");
    EXPECT_EQ(o.created_at, "2025-03-01T10:00:00Z");
    ASSERT_EQ(o.files.size(), 2u);
    EXPECT_EQ(o.files[0], (ApiFile{"f1", "ord-1", "portrait", "Color", "2", "A4", "1-2", "1",
                                   "one-sided", "fit", "application/pdf", false}));
    // The array form puts printScaling before documentFormat.
    EXPECT_EQ(o.files[1].print_scaling, "none");
    EXPECT_EQ(o.files[1].document_format, "image/png");
    EXPECT_EQ(o.files[1].orientation, "landscape");
    EXPECT_EQ(o.files[1].order, std::nullopt);
    EXPECT_EQ(o.files[1].printed, true);
}

// One table row: a label shown by `SCOPED_TRACE`, the answer text, and the expected outcome.
struct ReadCase {
    const char* name;
    const char* text;
    // Empty when the answer reads; otherwise a part of the error text.
    const char* error;
};

// The rules shown by the rows: an order's `id` is required and must be a string. A file's `fileId`
// may be absent, or the file may be an empty array, but the field may not be null. `files` may be
// absent but not null. `status` accepts only integers within the i32 range. Unknown keys are
// ignored, even when repeated, and keys are matched case-sensitively. An order array takes 1 to 9
// elements, and a file array is refused at 13.
TEST(OrderRecords, AcceptsAndRefusesAnswersAsTheRecordRulesSay) {
    const ReadCase cases[] = {
        {"empty answer", "[]", ""},
        {"whitespace around", " \t\r\n[ ]\n ", ""},
        {"id as number", R"([{"id": 7}])", "invalid type: integer `7`, expected a string"},
        {"id null", R"([{"id": null}])", "invalid type: null, expected a string"},
        {"id missing", R"([{"email": "x"}])", "missing field `id`"},
        {"files absent", R"([{"id": "a"}])", ""},
        {"files null", R"([{"id": "a", "files": null}])",
         "invalid type: null, expected a sequence"},
        {"amount integer", R"([{"id": "a", "amount": 12}])", ""},
        {"amount string", R"([{"id": "a", "amount": "12.50"}])",
         "invalid type: string \"12.50\", expected f64"},
        {"status 3.0", R"([{"id": "a", "status": 3.0}])",
         "invalid type: floating point `3.0`, expected i32"},
        {"status 3e0", R"([{"id": "a", "status": 3e0}])", "expected i32"},
        {"status too big", R"([{"id": "a", "status": 2147483648}])",
         "invalid value: integer `2147483648`, expected i32"},
        {"status lowest", R"([{"id": "a", "status": -2147483648}])", ""},
        {"status too small", R"([{"id": "a", "status": -2147483649}])", "expected i32"},
        {"paid null", R"([{"id": "a", "paid": null, "status": null}])", ""},
        {"paid as text", R"([{"id": "a", "paid": "true"}])", "expected a boolean"},
        {"copies number", R"([{"id": "a", "files": [{"copies": 2}]}])",
         "invalid type: integer `2`, expected a string"},
        {"copies text", R"([{"id": "a", "files": [{"copies": "2"}]}])", ""},
        {"extra nested key", R"([{"x": {"id": 1, "y": [[{}]]}, "id": "a", "z": [1, {"q": null}]}])",
         ""},
        {"extra key twice", R"([{"id": "a", "x": 1, "x": 2}])", ""},
        {"key case differs", R"([{"id": "a", "Status": "x", "ID": 5}])", ""},
        {"status twice", R"([{"id": "a", "status": 1, "status": 1}])", "duplicate field `status`"},
        {"file key twice", R"([{"id": "a", "files": [{"fileId": "f", "fileId": "f"}]}])",
         "duplicate field `fileId`"},
        {"order as id only", R"([["a"]])", ""},
        {"order empty array", R"([[]])",
         "invalid length 0, expected struct ApiOrder with 9 elements"},
        {"order array too long", R"([["a", null, null, null, null, null, null, null, [], 1]])",
         "trailing characters"},
        {"order array nine", R"([["a", "e", 1.5, "p", false, 2, "n", "c", [[]]]])", ""},
        {"order array null files", R"([["a", null, null, null, null, null, null, null, null]])",
         "invalid type: null, expected a sequence"},
        {"file empty array", R"([{"id": "a", "files": [[]]}])", ""},
        {"file array too long",
         R"([{"id": "a", "files": [["", null, null, null, null, null, null, null, null, null, null, null, 1]]}])",
         "trailing characters"},
        {"file array null fileId", R"([{"id": "a", "files": [[null]]}])",
         "invalid type: null, expected a string"},
        {"fileId null", R"([{"id": "a", "files": [{"fileId": null}]}])",
         "invalid type: null, expected a string"},
        {"fileId absent", R"([{"id": "a", "files": [{"printed": true}]}])", ""},
        {"order as text", R"(["a"])", "invalid type: string \"a\", expected struct ApiOrder"},
        {"file as number", R"([{"id": "a", "files": [5]}])",
         "invalid type: integer `5`, expected struct ApiFile"},
        {"top level object", R"({"id": "a"})", "invalid type: map, expected a sequence"},
        {"text after array", R"([] x)", "trailing characters"},
        {"second answer", R"([] [])", "trailing characters"},
        {"html page", "<html><body>502</body></html>", "expected value"},
        {"empty body", "", "EOF while parsing"},
        {"cut short", R"([{"id": "a")", "EOF while parsing"},
        {"second order fails", R"([{"id": "a"}, {"id": 2}])", "expected a string"},
    };
    // Every refusal must also name its position, so an error without " at line " fails the test
    // even when its wording matches.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto orders = read_api_order_list(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(orders) << orders.error();
        } else {
            ASSERT_FALSE(orders);
            EXPECT_THAT(orders.error(), HasSubstr(c.error));
            EXPECT_THAT(orders.error(), HasSubstr(" at line "));
        }
    }
}

// Builds an order that differs from a default `ApiOrder` only in its `id`. Comparing against it
// checks that null and absent fields both leave their default values.
ApiOrder order_with_id(std::string id) {
    ApiOrder order;
    order.id = std::move(id);
    return order;
}

// The order given as `["a"]`, and the one whose optional fields are all null, both equal a default
// record apart from `id`. An empty file array gives a default `ApiFile`.
TEST(OrderRecords, AbsentAndNullFieldsTakeTheirAbsentValues) {
    auto orders = read_api_order_list(
        R"([["a"], {"id": "b", "paid": null, "status": null, "email": null},
            {"id": "c", "amount": 12, "files": [[], {"copies": "2"}]}])");
    ASSERT_TRUE(orders) << orders.error();
    ASSERT_EQ(orders->size(), 3u);
    EXPECT_EQ((*orders)[0], order_with_id("a"));
    EXPECT_EQ((*orders)[1], order_with_id("b"));
    const ApiOrder& c = (*orders)[2];
    EXPECT_EQ(c.amount, 12.0);
    ASSERT_EQ(c.files.size(), 2u);
    EXPECT_EQ(c.files[0], ApiFile{});
    EXPECT_EQ(c.files[1].file_id, "");
    EXPECT_EQ(c.files[1].copies, "2");
}

// An object file and a positional file can appear in the same list. `["g", "o"]` puts "o" in the
// file's second field, `order`.
TEST(OrderRecords, ReadsAnOrdersFilesInBothForms) {
    auto orders = read_api_order_list(R"([{"id": "a", "files": [{"fileId": "f"}, ["g", "o"]]}])");
    ASSERT_TRUE(orders) << orders.error();
    ASSERT_EQ(orders->size(), 1u);
    const std::vector<ApiFile>& files = (*orders)[0].files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].file_id, "f");
    EXPECT_EQ(files[1].order, "o");
}

}  // namespace
}  // namespace tavlo

// The order service's orders answer, whose text and value paths must read alike.

#include "fuzz/fuzz_support.hpp"
#include "json/json.hpp"
#include "json/json_record.hpp"
#include "orders/order_records.hpp"

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const auto value = json::parse(text);
    static const auto orders = json::list_of(api_order_record().codec());
    fuzz::paths_agree(
        text, value, read_api_order_list, [](const json::Value& v) { return orders.read(v); },
        "the orders list");
    return 0;
}

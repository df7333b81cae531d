// The queue's pull answer and the records inside it. Every record reader takes the whole text;
// what any of them reads is JSON, and the body and metadata a message keeps are its values as
// the JSON reader reads them.

#include <string>

#include "fuzz/fuzz_support.hpp"
#include "json/json.hpp"
#include "queue/queue_records.hpp"

using namespace tavlo;

namespace {

// The message's members as the text gives them, by key in the object form or by position in
// the array form.
void check_message(const CfQueueMessage& message, const json::Value& value) {
    const json::Value* body = nullptr;
    const json::Value* metadata = nullptr;
    if (value.is_object()) {
        body = &value.at("body");
        metadata = value.contains("metadata") ? &value.at("metadata") : nullptr;
    } else {
        fuzz::expect(value.is_array() && value.size() >= 3, "a message of another shape");
        body = &value.at(2);
        metadata = value.size() > 5 ? &value.at(5) : nullptr;
    }
    fuzz::expect(fuzz::same_json(message.body, *body), "a message body differs");
    const bool kept = metadata != nullptr && !metadata->is_null();
    fuzz::expect(message.metadata.has_value() == kept, "metadata kept otherwise");
    fuzz::expect(!kept || fuzz::same_json(*message.metadata, *metadata), "metadata differs");
}

void check_messages(const std::vector<CfQueueMessage>& messages, const json::Value& list) {
    fuzz::expect(list.is_array() && list.size() == messages.size(), "messages counted otherwise");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        check_message(messages[i], list.at(i));
    }
}

const json::Value& member(const json::Value& record, std::string_view key, std::size_t index) {
    static const json::Value absent;
    if (record.is_object()) {
        const auto it = record.find(key);
        return it == record.end() ? absent : *it;
    }
    return index < record.size() ? record.at(index) : absent;
}

void check_result(const CfQueuePullResult& result, const json::Value& value) {
    const json::Value& messages = member(value, "messages", 1);
    if (messages.is_null()) {
        fuzz::expect(result.messages.empty(), "messages without a list");
        return;
    }
    check_messages(result.messages, messages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const auto value = json::parse(text);
    const auto read_json = [&](bool read) {
        fuzz::expect(!read || value.has_value(), "a record was read from text that is not JSON");
        return read;
    };

    if (const auto response = read_cf_queue_pull_response(text); read_json(response.has_value())) {
        const json::Value& result = member(*value, "result", 2);
        fuzz::expect(response->result.has_value() == !result.is_null(), "result kept otherwise");
        if (response->result) {
            check_result(*response->result, result);
        }
    }
    if (const auto result = read_cf_queue_pull_result(text); read_json(result.has_value())) {
        check_result(*result, *value);
    }
    if (const auto option = read_cf_queue_pull_result_option(text); read_json(option.has_value())) {
        fuzz::expect(option->has_value() == !value->is_null(), "null read otherwise");
    }
    if (const auto message = read_cf_queue_message(text); read_json(message.has_value())) {
        check_message(*message, *value);
    }
    if (const auto list = read_cf_queue_message_list(text); read_json(list.has_value())) {
        check_messages(*list, *value);
    }
    return 0;
}

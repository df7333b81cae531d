// The queue's pull answer and the records inside it: the text as a whole answer, as its result
// and as one of its messages. What the reader reads is JSON, and the body and metadata a message
// keeps are its values as the JSON reader reads them.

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

void check_answer(std::string_view text) {
    const auto value = json::parse(text);
    const auto response = read_cf_queue_pull_response(text);
    if (!response) {
        return;
    }
    fuzz::expect(value.has_value(), "a record was read from text that is not JSON");
    const json::Value& result = member(*value, "result", 2);
    fuzz::expect(response->result.has_value() == !result.is_null(), "result kept otherwise");
    if (response->result) {
        check_result(*response->result, result);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::text_of(data, size));
    check_answer(text);
    check_answer(R"({"success":true,"result":)" + text + "}");
    check_answer(R"({"success":true,"result":{"messages":[)" + text + "]}}");
    return 0;
}

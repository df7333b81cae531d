/*
 * Holds the JSON reading rules for the queue's pull answer and exposes one call that reads the
 * whole response text. Each record or codec is a function-local static, built on first use and
 * shared by later calls. The outer rules reuse the inner ones: the response reads its result
 * through the optional codec, the result reads its messages through the list codec, and the list
 * reads each element with the message record.
 */
#include "queue/queue_records.hpp"

#include "json/json_record.hpp"

namespace tavlo {

namespace {

const json::Record<CfQueueMessage>& message_record() {
    // min_array_length 3 means an array-form message must give id, lease_id and body by position;
    // the three optional fields after them may be left off.
    static const json::Record<CfQueueMessage> record{
        {.name = "CfQueueMessage", .min_array_length = 3},
        {
            json::field<&CfQueueMessage::id>("id"),
            json::field<&CfQueueMessage::lease_id>("lease_id"),
            json::field<&CfQueueMessage::body>("body"),
            json::field<&CfQueueMessage::timestamp_ms>("timestamp_ms"),
            json::field<&CfQueueMessage::attempts>("attempts"),
            json::field<&CfQueueMessage::metadata>("metadata"),
        }};
    return record;
}

const json::Codec<std::vector<CfQueueMessage>>& message_list_codec() {
    static const json::Codec<std::vector<CfQueueMessage>> codec =
        json::list_of(message_record().codec());
    return codec;
}

const json::Record<CfQueuePullResult>& result_record() {
    static const json::Record<CfQueuePullResult> record{
        {.name = "CfQueuePullResult", .min_array_length = 0},
        {
            json::field<&CfQueuePullResult::message_backlog_count>("message_backlog_count"),
            json::field<&CfQueuePullResult::messages>("messages", message_list_codec()).defaulted(),
        }};
    return record;
}

const json::Codec<std::optional<CfQueuePullResult>>& result_option_codec() {
    static const json::Codec<std::optional<CfQueuePullResult>> codec =
        json::optional_of(result_record().codec());
    return codec;
}

const json::Record<CfQueuePullResponse>& response_record() {
    // With min_array_length 1, only success is required in array form, e.g. [true] reads as a
    // success with no errors and no result.
    static const json::Record<CfQueuePullResponse> record{
        {.name = "CfQueuePullResponse", .min_array_length = 1},
        {
            json::field<&CfQueuePullResponse::success>("success"),
            json::field<&CfQueuePullResponse::errors>("errors").defaulted(),
            json::field<&CfQueuePullResponse::result>("result", result_option_codec()),
        }};
    return record;
}

}  // namespace

json::Result<CfQueuePullResponse> read_cf_queue_pull_response(std::string_view text) {
    return json::read_text(text, response_record());
}

}  // namespace tavlo

#pragma once

// The records of the queue's pull answer. Each reads from JSON text in the object form (exact,
// case-sensitive keys; other keys skipped; a key twice fails) or the array form (field values by
// position, ending anywhere after the last required field). The program never writes them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tavlo {

// One pulled message.
struct CfQueueMessage {
    std::string id;        // names the message in log lines
    std::string lease_id;  // what an acknowledgement or retry refers to
    json::Value body;      // any JSON; null is kept as a value
    std::optional<std::uint64_t> timestamp_ms;
    std::optional<std::uint32_t> attempts;
    std::optional<json::Value> metadata;
};

struct CfQueuePullResult {
    std::optional<std::uint64_t> message_backlog_count;
    std::vector<CfQueueMessage> messages;  // absent: empty; null fails
};

struct CfQueuePullResponse {
    bool success = false;             // required
    std::vector<json::Value> errors;  // absent: empty; null fails; elements as the answer gave them
    std::optional<CfQueuePullResult> result;  // absent or null: nullopt
};

// Reads the whole text: one value followed by nothing but whitespace.
json::Result<CfQueuePullResponse> read_cf_queue_pull_response(std::string_view text);

}  // namespace tavlo

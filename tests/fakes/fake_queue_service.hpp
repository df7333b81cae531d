#pragma once

// An in-process stand-in for the queue REST API on 127.0.0.1 with an ephemeral port. It serves
// POST /client/v4/accounts/{account}/queues/{queue}/messages/pull and .../messages/ack like the
// real service: a pull leases up to `batch_size` available messages for `visibility_timeout_ms`,
// each delivery raising `attempts` and issuing a fresh `lease_id`; an ack of a current lease
// removes its message, a retry makes it available again after `delay_seconds`; an expired lease
// makes the message available again and its old lease id stale. With `max_retries` set, a
// delivery that ends without an acknowledgement (its lease ran out, or it was retried) once the
// message has had max_retries + 1 of them drops the message, as the service does at a consumer's
// retry limit (deleted, or moved to a dead-letter queue); dropped() records it.
//
// Every request is checked against what our client must send (method, path, the Authorization
// header before Content-Type, each once, and the exact compact body bytes); a faulty one is
// answered 400/401/404 and its fault listed in protocol_errors(). Answers can be scripted per
// request (status, body, charset, hold, close without answer, truncated body); a scripted answer
// leaves the queue as it was. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"

namespace tavlo::testing {

class FakeQueueService {
  public:
    struct Options {
        std::string account_id = "0123456789abcdef0123456789abcdef";
        std::string queue_id = "fedcba9876543210fedcba9876543210";
        std::string api_token = "queue-api-token-for-tests";
        std::uint16_t port = 0;  // 0: an ephemeral port
        // The consumer's retry limit (the service's default is 3, 0-100 allowed); unset: none.
        std::optional<std::uint32_t> max_retries = std::nullopt;
    };

    // What one ack request said about one lease.
    struct AckEvent {
        enum class Kind { Ack, Retry };
        Kind kind;
        std::string lease_id;
        std::optional<std::uint32_t> delay_seconds;
        std::string message_id;  // empty when the lease was unknown or stale
        bool current = false;    // the lease was the message's live one and took effect
    };

    // One message handed out by a pull.
    struct Delivery {
        std::string message_id;
        std::string lease_id;
        std::uint32_t attempts;
    };

    enum class Endpoint { Pull, Ack, Other };

    FakeQueueService();
    explicit FakeQueueService(Options options);
    ~FakeQueueService();
    FakeQueueService(const FakeQueueService&) = delete;
    FakeQueueService& operator=(const FakeQueueService&) = delete;

    // "http://127.0.0.1:<port>", to use in place of the production origin.
    std::string origin() const;
    const Options& options() const { return options_; }

    // Enqueues a message and returns its id. The body is sent as the JSON value itself
    // (content type "json"), as a JSON string holding `text` ("text"), as a JSON string holding
    // the standard base64 of `text` ("bytes"), or as `raw_json` written into the answer verbatim.
    std::string push_json(const nlohmann::json& body);
    std::string push_text(std::string text);
    std::string push_base64(std::string_view text);
    std::string push_raw(std::string raw_json);

    // The next pull (or ack) request is answered with `reply` instead of the service's answer,
    // in the order scripted; the queue's state stays as it was.
    void script_pull(ScriptedReply reply);
    void script_ack(ScriptedReply reply);
    // A JSON body with Content-Type application/json, as the service answers.
    static ScriptedReply json_reply(int status, std::string body);
    // A text/plain body in `charset` (the bytes are sent as given).
    static ScriptedReply text_reply(int status, std::string body, std::string_view charset);
    // Announces 100 bytes more than `body`, sends `body` and closes the connection.
    static ScriptedReply truncated_reply(int status, std::string body);
    // Closes the connection without answering.
    static ScriptedReply closed_reply();
    // `reply`, held back until release_held() or until the client goes away (20 s at most).
    static ScriptedReply held_reply(ScriptedReply reply);
    // {"success":true,"errors":[],"messages":[],"result":{"message_backlog_count":0,
    // "messages":<messages_json>}}
    static std::string pull_answer(std::string_view messages_json);
    // The next `count` unscripted answers of `endpoint` do what the service does (a pull leases its
    // messages) and are then held with `hold`: a service that stops answering part way.
    void hold_answers(Endpoint endpoint, std::size_t count, ScriptedReply::Hold hold);
    // Lets held scripted answers go on.
    void release_held();
    // While on, every lease a pull hands out is lost to the queue: an ack or retry naming one is
    // held (as held_reply) and leaves the queue as it was, whenever it comes, like the last
    // answer of a desk that died while it was on its way. Leases handed out while off are
    // answered as usual.
    void lose_answers_of_new_leases(bool on);

    // Moves the service's clock forward: leases run out and delayed retries come due.
    void advance(std::chrono::milliseconds by);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(Endpoint endpoint) const;
    std::vector<std::string> protocol_errors() const;
    std::vector<Delivery> deliveries() const;
    std::vector<AckEvent> ack_events() const;
    // Messages not yet acknowledged (leased or not).
    std::size_t messages_left() const;
    // Scripted pull answers no pull has taken yet.
    std::size_t scripted_pulls_left() const;
    bool acknowledged(std::string_view message_id) const;
    std::size_t abandoned() const;
    // Sets Options::max_retries from now on.
    void set_max_retries(std::optional<std::uint32_t> max_retries);
    // The ids of the messages dropped at the retry limit, in the order they went.
    std::vector<std::string> dropped();

    // Wait up to `limit` (a guard against hangs, not a timing check); false when it ran out.
    bool wait_for_requests(Endpoint endpoint, std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool wait_for_ack_events(std::size_t count,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool wait_for_abandoned(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Closes the listener and every connection; idempotent.
    void stop();

    // Path and body checks, also for tests that build requests by hand.
    static std::string path_of(std::string_view account_id, std::string_view queue_id,
                               std::string_view action);

  private:
    using Clock = std::chrono::steady_clock;

    struct Message {
        std::string id;
        std::string body_json;  // the `body` member's JSON text
        std::string content_type;
        std::uint64_t timestamp_ms;
        std::uint32_t attempts = 0;
        std::optional<std::string> lease_id;  // the live lease
        Clock::time_point available_at;       // lease end or retry time
    };

    struct PullParams {
        std::uint64_t visibility_timeout_ms;
        std::uint64_t batch_size;
    };
    struct Entry {
        std::string lease_id;
        std::optional<std::uint32_t> delay_seconds;
    };
    struct AckParams {
        std::vector<Entry> acks;
        std::vector<Entry> retries;
    };

    // All under mutex_.
    ScriptedReply handle(const RecordedRequest& request);
    std::optional<PullParams> check_pull(const nlohmann::ordered_json& body,
                                         std::string_view bytes);
    std::optional<AckParams> check_ack(const nlohmann::ordered_json& body, std::string_view bytes);
    ScriptedReply pull(const PullParams& params);
    ScriptedReply ack(const AckParams& params);
    void expire_leases();
    // A delivery of `m` ended unacknowledged: true when that was its last one.
    bool at_retry_limit(const Message& m) const;
    void drop(const std::string& id);
    std::string push(std::string body_json, std::string content_type);
    Endpoint endpoint_of(std::string_view target) const;
    Clock::time_point now() const;
    void fault(std::string text);

    Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Message> messages_;
    std::deque<ScriptedReply> pull_script_;
    std::deque<ScriptedReply> ack_script_;
    std::deque<ScriptedReply::Hold> pull_holds_;
    std::deque<ScriptedReply::Hold> ack_holds_;
    bool losing_new_leases_ = false;
    std::vector<std::string> lost_leases_;
    std::vector<std::pair<Endpoint, RecordedRequest>> requests_;
    std::vector<std::string> faults_;
    std::vector<Delivery> deliveries_;
    std::vector<AckEvent> ack_events_;
    std::vector<std::string> acknowledged_;
    std::vector<std::string> dropped_;
    Clock::duration offset_{};
    std::uint64_t next_id_ = 1;
    std::uint64_t next_lease_ = 1;
    // Last, so it stops (and its threads stop calling handle()) before the state goes away.
    LoopbackServer server_;
};

}  // namespace tavlo::testing

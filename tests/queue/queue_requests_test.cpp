/*
 * Exercises pull_queue_messages and send_queue_ack end to end against a fake queue service on a
 * loopback port, and tests the URL, header and body builders directly. The QueueRequests fixture
 * owns a one-thread pool, an HttpClient built on that pool and the fake. Its helpers build
 * QueueSettings from the fake's options, optionally with another token, and run each coroutine to
 * completion with run_here. Tests check the exact method, path, headers and bodies sent, and lease
 * and retry timing on the fake's clock. They also check how each scripted reply becomes messages
 * or one error text, that the token never shows up in error text, and that held, cancelled or
 * overdue requests end and are seen as abandoned by the fake.
 */
#include "queue/queue_requests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/fake_queue_service.hpp"
#include "fakes/loopback_server.hpp"
#include "support/run_here.hpp"

namespace tavlo {
namespace {

using test::run_here;
using testing::FakeQueueService;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RecordedRequest;
using testing::ScriptedReply;
using ::testing::StartsWith;
using Endpoint = FakeQueueService::Endpoint;
using PullResult = std::expected<std::vector<CfQueueMessage>, std::string>;
using AckResult = std::expected<void, std::string>;
using namespace std::chrono_literals;

// The exact pull body the fake expects: a 180000 ms visibility timeout and a batch of 10, written
// compactly with the members in this order; the fake flags spacing or reordering.
constexpr std::string_view pull_body = R"({"visibility_timeout_ms":180000,"batch_size":10})";

class QueueRequests : public ::testing::Test {
  protected:
    // Derived fixtures pass other ids and tokens or a shorter per-request limit; total defaults to
    // kQueueRequestLimit.
    explicit QueueRequests(FakeQueueService::Options options = {},
                           std::chrono::milliseconds total = kQueueRequestLimit)
        : fake_(std::move(options)), total_(total) {
        // The client runs on the pool's single thread; throwing here fails the test before its
        // body runs.
        auto client = HttpClient::create(pool_.get_executor());
        if (!client) {
            throw std::runtime_error(client.error());
        }
        http_ = *client;
    }
    // The fake is stopped and the client released before the pool is joined, so join is not left
    // waiting on connections the fake still holds.
    ~QueueRequests() override {
        fake_.stop();
        http_.reset();
        pool_.join();
    }

    // nullopt uses the fake's own token, while an empty string is sent as a real, empty token.
    PullResult pull(std::optional<std::string> token = std::nullopt) {
        const auto& o = fake_.options();
        return run_here(pull_queue_messages(
            api(), QueueSettings{o.account_id, o.queue_id, token.value_or(o.api_token)}));
    }

    AckResult ack(std::vector<CfQueueAckEntry> acks, std::vector<CfQueueAckEntry> retries,
                  std::optional<std::string> token = std::nullopt) {
        const auto& o = fake_.options();
        const QueueSettings queue{o.account_id, o.queue_id, token.value_or(o.api_token)};
        // Both lists are moved into the request, and run_here blocks until the coroutine has
        // finished.
        return run_here(send_queue_ack(api(), queue, std::move(acks), std::move(retries)));
    }

    // `id` is leased: a pull gets nothing until the lease runs out, then `id` on its second
    // attempt, which is returned.
    std::optional<CfQueueMessage> leased_then_delivered_again(const std::string& id) {
        auto during_lease = pull();
        EXPECT_TRUE(during_lease) << during_lease.error();
        EXPECT_THAT(during_lease.value_or(std::vector<CfQueueMessage>{}), IsEmpty());
        // 180001 ms is one millisecond past the 180000 ms visibility timeout in pull_body, so the
        // lease has just run out.
        fake_.advance(180001ms);
        auto again = pull();
        if (!again || again->size() != 1) {
            ADD_FAILURE() << (again ? "not one message" : again.error());
            return std::nullopt;
        }
        EXPECT_EQ((*again)[0].id, id);
        // The second delivery of the same message reports 2 attempts.
        EXPECT_EQ((*again)[0].attempts, 2u);
        return (*again)[0];
    }

    // The fake's API through the test's client.
    QueueApi api() const {
        // The client, the fake's origin and this fixture's limit; HungQueue shortens the limit to
        // 500 ms through total_.
        return QueueApi{.http = http_, .origin = fake_.origin(), .total = total_};
    }

    // Declared first, the pool is destroyed last, after the fake and the client that use it.
    asio::thread_pool pool_{1};
    std::shared_ptr<HttpClient> http_;
    FakeQueueService fake_;
    std::chrono::milliseconds total_;
};

// The fake can store a body as JSON, as text or as base64, and a single pull returns all three in
// push order.
TEST_F(QueueRequests, PullSendsTheExactRequestAndReadsEveryBodyForm) {
    const std::string json_id = fake_.push_json({{"fileId", "f1"}});
    const std::string text_id = fake_.push_text(R"({"fileId":"f2"})");
    const std::string b64_id = fake_.push_base64(R"({"fileId":"f3"})");

    auto messages = pull();
    ASSERT_TRUE(messages) << messages.error();
    EXPECT_THAT(fake_.protocol_errors(), IsEmpty());

    auto sent = fake_.requests_to(Endpoint::Pull);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The path is /client/v4/accounts/{account}/queues/{queue}/messages/pull, and plain ids are
    // written without escaping.
    EXPECT_EQ(sent[0].target, "/client/v4/accounts/" + fake_.options().account_id + "/queues/" +
                                  fake_.options().queue_id + "/messages/pull");
    EXPECT_EQ(sent[0].body, pull_body);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + fake_.options().api_token);
    EXPECT_EQ(sent[0].header_count("Content-Type"), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    auto names = sent[0].header_names();
    auto auth = std::find(names.begin(), names.end(), "Authorization");
    auto type = std::find(names.begin(), names.end(), "Content-Type");
    // Authorization has to be sent before Content-Type; the fake flags the swapped order.
    EXPECT_LT(auth, type);

    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[0].id, json_id);
    EXPECT_EQ(json::to_text((*messages)[0].body), R"({"fileId":"f1"})");
    EXPECT_EQ((*messages)[1].id, text_id);
    // A text body arrives as a JSON string holding the text; the reader does not parse it.
    EXPECT_EQ((*messages)[1].body, json::Value(R"({"fileId":"f2"})"));
    EXPECT_EQ((*messages)[2].id, b64_id);
    // A base64 body also stays a string of the encoded text, and the client does not decode it.
    EXPECT_EQ((*messages)[2].body, json::Value("eyJmaWxlSWQiOiJmMyJ9"));
    // Each first delivery from the fake carries a lease, a timestamp and metadata, with 1 attempt.
    for (const auto& m : *messages) {
        EXPECT_EQ(m.attempts, 1u);
        EXPECT_FALSE(m.lease_id.empty());
        EXPECT_TRUE(m.timestamp_ms);
        EXPECT_TRUE(m.metadata);
    }
}

TEST_F(QueueRequests, PulledMessagesStayLeasedUntilTheVisibilityTimeoutRunsOut) {
    const std::string id = fake_.push_json({{"fileId", "f1"}});
    auto first = pull();
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->size(), 1u);

    const auto again = leased_then_delivered_again(id);
    ASSERT_TRUE(again);
    // Redelivery brings a new lease, so the first lease id can no longer settle the message.
    EXPECT_NE(again->lease_id, (*first)[0].lease_id);

    // The first lease ran out, so acknowledging it changes nothing.
    ASSERT_TRUE(ack({{(*first)[0].lease_id, std::nullopt}}, {}));
    EXPECT_EQ(fake_.messages_left(), 1u);
    // Only the current lease removes the message from the fake and marks its id acknowledged.
    ASSERT_TRUE(ack({{again->lease_id, std::nullopt}}, {}));
    EXPECT_EQ(fake_.messages_left(), 0u);
    EXPECT_TRUE(fake_.acknowledged(id));
    EXPECT_THAT(fake_.protocol_errors(), IsEmpty());
}

TEST_F(QueueRequests, AckAndRetrySendExactBodies) {
    fake_.push_json({{"fileId", "f1"}});
    fake_.push_json({{"fileId", "f2"}});
    auto messages = pull();
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 2u);
    const std::string& done = (*messages)[0].lease_id;
    const std::string& again = (*messages)[1].lease_id;

    ASSERT_TRUE(ack({{done, std::nullopt}}, {}));
    // A retry carries its delay in seconds, here 60.
    ASSERT_TRUE(ack({}, {{again, 60}}));

    auto sent = fake_.requests_to(Endpoint::Ack);
    ASSERT_EQ(sent.size(), 2u);
    // An ack entry without a delay leaves out delay_seconds, and the unused list is still written
    // as an empty array.
    EXPECT_EQ(sent[0].body, R"({"acks":[{"lease_id":")" + done + R"("}],"retries":[]})");
    EXPECT_EQ(sent[1].body,
              R"({"acks":[],"retries":[{"lease_id":")" + again + R"(","delay_seconds":60}]})");
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_THAT(r.target, ::testing::EndsWith("/messages/ack"));
        EXPECT_EQ(r.header("Authorization"), "Bearer " + fake_.options().api_token);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    EXPECT_THAT(fake_.protocol_errors(), IsEmpty());

    // The retried message comes back only after its delay, with a fresh lease.
    auto early = pull();
    ASSERT_TRUE(early) << early.error();
    EXPECT_THAT(*early, IsEmpty());
    // Advancing exactly the 60 second delay is enough for the retried message to be delivered
    // again.
    fake_.advance(60s);
    auto redelivered = pull();
    ASSERT_TRUE(redelivered) << redelivered.error();
    ASSERT_EQ(redelivered->size(), 1u);
    EXPECT_EQ((*redelivered)[0].id, (*messages)[1].id);
    EXPECT_EQ((*redelivered)[0].attempts, 2u);
    EXPECT_NE((*redelivered)[0].lease_id, again);

    auto events = fake_.ack_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, FakeQueueService::AckEvent::Kind::Ack);
    EXPECT_TRUE(events[0].current);
    EXPECT_EQ(events[1].kind, FakeQueueService::AckEvent::Kind::Retry);
    EXPECT_EQ(events[1].delay_seconds, 60u);
}

// The fake rejects the empty token and answers 401, so the test checks the request head rather
// than the result.
TEST_F(QueueRequests, EmptyTokenStillSendsTheBearerWord) {
    // This fake wants another token, so the answer is its 401; what matters is what went out.
    auto pulled = pull("");
    ASSERT_FALSE(pulled);
    EXPECT_THAT(pulled.error(), StartsWith("Cloudflare Queue pull error ("));
    auto sent = fake_.requests();
    ASSERT_EQ(sent.size(), 1u);
    // An empty token still gives the word Bearer and one space, and the header line stays whole.
    EXPECT_THAT(sent[0].head, HasSubstr("\r\nAuthorization: Bearer \r\n"));
}

// A token holding CR LF is rejected before anything is written: both calls fail at the send stage,
// neither error repeats the token, and the fake records no request at all.
TEST_F(QueueRequests, TokenWithLineBreakIsNeverSent) {
    const std::string token = "abc\r\nX-Injected: 1";
    auto pulled = pull(token);
    ASSERT_FALSE(pulled);
    EXPECT_THAT(pulled.error(), StartsWith("Failed to send pull request to Cloudflare Queue: "));
    EXPECT_THAT(pulled.error(), Not(HasSubstr(token)));
    auto acked = ack({{"l", std::nullopt}}, {}, token);
    ASSERT_FALSE(acked);
    EXPECT_THAT(acked.error(), StartsWith("Failed to send ack request to Cloudflare Queue: "));
    EXPECT_THAT(fake_.requests(), IsEmpty());
}

// Scripted replies are taken in order for each endpoint: the first pull gets the 403, the ack gets
// its own 403, and the second pull gets the 200 with a reported failure.
TEST_F(QueueRequests, TokenEchoedByTheServiceStaysOutOfErrors) {
    const std::string& token = fake_.options().api_token;
    fake_.script_pull(FakeQueueService::json_reply(403, "bad token " + token));
    fake_.script_ack(FakeQueueService::json_reply(403, "bad token " + token));
    fake_.script_pull(
        FakeQueueService::json_reply(200, R"({"success":false,"errors":[")" + token + R"("]})"));

    auto pulled = pull();
    ASSERT_FALSE(pulled);
    // The token echoed in an error body is replaced with ***, whether the body comes with a bad
    // status or inside the errors list.
    EXPECT_EQ(pulled.error(), "Cloudflare Queue pull error (bad token ***)");
    auto acked = ack({{"l", std::nullopt}}, {});
    ASSERT_FALSE(acked);
    EXPECT_EQ(acked.error(), "Cloudflare Queue ack error (bad token ***)");
    auto reported = pull();
    ASSERT_FALSE(reported);
    EXPECT_EQ(reported.error(), R"(Cloudflare Queue pull reported failure: [String("***")])");
}

// A row for the pull table: a scripted reply, then either the expected error text or the message
// count.
struct AnswerCase {
    std::string name;
    ScriptedReply reply;
    // Empty: the pull yields `messages` messages.
    std::string error;
    std::size_t messages = 0;
    // Set when the reader's detail follows the expected text, so only the start is compared.
    bool error_is_prefix = false;
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

ScriptedReply answer(int status, std::string body) {
    return FakeQueueService::json_reply(status, std::move(body));
}

// The body is labelled ISO-8859-1, and the rows expect the error text converted to UTF-8.
ScriptedReply latin1_answer(int status, std::string body) {
    return FakeQueueService::text_reply(status, std::move(body), "ISO-8859-1");
}

// A reply whose body ends before its announced length; the rows expect the cut body to show as
// empty text.
ScriptedReply truncated(int status, std::string body) {
    return FakeQueueService::truncated_reply(status, std::move(body));
}

// The fake closes the connection without replying, which the client reports as a send failure.
ScriptedReply closed_without_answer() {
    return FakeQueueService::closed_reply();
}

// A failure answer used both as the body of non-2xx statuses and as a 200 ack that must still
// succeed.
const std::string unauthorized =
    R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}],)"
    R"("messages":[],"result":null})";
const std::string good_message = R"({"id":"a","lease_id":"la","body":{"fileId":"f"}})";

// `error` is `expected`, or with `prefix` starts with it and goes on (with the reader's detail).
void expect_error_text(const std::string& error, const std::string& expected, bool prefix) {
    if (prefix) {
        EXPECT_THAT(error, StartsWith(expected));
        // In prefix mode some detail must follow, so an error that stops right at the prefix fails
        // the check.
        EXPECT_GT(error.size(), expected.size());
    } else {
        EXPECT_EQ(error, expected);
    }
}

class PullAnswers : public QueueRequests, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(PullAnswers, TurnIntoMessagesOrOneErrorText) {
    const AnswerCase& c = GetParam();
    fake_.script_pull(c.reply);
    auto result = pull();
    // Each reply here answers a correct request, so the fake must not have flagged anything the
    // client sent.
    EXPECT_THAT(fake_.protocol_errors(), IsEmpty());
    if (c.error.empty()) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->size(), c.messages);
        return;
    }
    ASSERT_FALSE(result);
    expect_error_text(result.error(), c.error, c.error_is_prefix);
}

// Any status outside 2xx, 304 included, gives "pull error (body)" with the body converted from its
// charset, or empty when cut off. Any 2xx, 201 included, is parsed. success false reports the
// errors in debug notation and ignores result messages, and a missing result or messages gives
// zero messages. Parse failures prefix the reader's text, one bad message fails the whole pull,
// and a closed connection is a send failure.
INSTANTIATE_TEST_SUITE_P(
    Table, PullAnswers,
    ::testing::Values(
        AnswerCase{"StatusBeforeBody", answer(401, unauthorized),
                   "Cloudflare Queue pull error (" + unauthorized + ")"},
        AnswerCase{"ServerErrorEmpty", answer(500, ""), "Cloudflare Queue pull error ()"},
        AnswerCase{"ErrorBodyInItsCharset", latin1_answer(503, "caf\xe9 ferm\xe9"),
                   "Cloudflare Queue pull error (caf\xc3\xa9 ferm\xc3\xa9)"},
        AnswerCase{"ErrorBodyCutOff", truncated(502, "upstream"), "Cloudflare Queue pull error ()"},
        AnswerCase{"RedirectIsNoSuccess", answer(304, ""), "Cloudflare Queue pull error ()"},
        AnswerCase{"OnlySuccess", answer(200, R"({"success":true})"), ""},
        AnswerCase{"ResultNull", answer(200, R"({"success":true,"result":null})"), ""},
        AnswerCase{"NoMessages", answer(200, R"({"success":true,"result":{}})"), ""},
        AnswerCase{"AnyTwoHundred", answer(201, FakeQueueService::pull_answer("[]")), ""},
        AnswerCase{"MessagesNull", answer(200, R"({"success":true,"result":{"messages":null}})"),
                   "Failed to parse Cloudflare Queue pull response: invalid type: null", 0, true},
        AnswerCase{"FailureWithoutErrors", answer(200, R"({"success":false,"errors":[]})"),
                   "Cloudflare Queue pull reported failure: []"},
        AnswerCase{"FailureDropsResult",
                   answer(200, R"({"success":false,"result":{"messages":[)" + good_message + "]}}"),
                   "Cloudflare Queue pull reported failure: []"},
        AnswerCase{
            "FailureInDebugNotation",
            answer(200, R"({"success":false,"errors":[{"message":"say \"hi\"\n","code":10000},)"
                        R"(null,true,-3,2.5,"a\\b\u0001",[1,[]],{}]})"),
            R"(Cloudflare Queue pull reported failure: [Object {"code": Number(10000), )"
            R"("message": String("say \"hi\"\n")}, Null, Bool(true), Number(-3), Number(2.5), )"
            R"(String("a\\b\u{1}"), Array [Number(1), Array []], Object {}])"},
        AnswerCase{"NoJson", answer(200, "<html>gateway</html>"),
                   "Failed to parse Cloudflare Queue pull response: ", 0, true},
        AnswerCase{"TextAfterJson", answer(200, R"({"success":true} {})"),
                   "Failed to parse Cloudflare Queue pull response: trailing characters", 0, true},
        AnswerCase{"EmptyBody", answer(200, ""),
                   "Failed to parse Cloudflare Queue pull response: ", 0, true},
        AnswerCase{"BodyCutOff", truncated(200, FakeQueueService::pull_answer("[]")),
                   "Failed to parse Cloudflare Queue pull response: ", 0, true},
        AnswerCase{"ExtraMembersIgnored",
                   answer(200, FakeQueueService::pull_answer(
                                   R"([{"id":"a","lease_id":"l","body":1,"queue":"q",)"
                                   R"("extra":{"deep":[1]}}])")),
                   "", 1},
        AnswerCase{"OneBadMessageFailsAll",
                   answer(200, FakeQueueService::pull_answer("[" + good_message +
                                                             R"(,{"id":"b","lease_id":"lb"}])")),
                   "Failed to parse Cloudflare Queue pull response: missing field `body`", 0, true},
        AnswerCase{"ClosedWithoutAnswer", closed_without_answer(),
                   "Failed to send pull request to Cloudflare Queue: ", 0, true}),
    [](const auto& info) { return info.param.name; });

// A row for the ack table: a scripted reply, then either an empty error for success or the
// expected error text.
struct AckCase {
    std::string name;
    ScriptedReply reply;
    std::string error;  // empty: success
    bool error_is_prefix = false;
    friend void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }
};

class AckAnswers : public QueueRequests, public ::testing::WithParamInterface<AckCase> {};

// Each ack sends one plain ack and one retry with a 60 second delay, so both lists are non-empty.
TEST_P(AckAnswers, SucceedOnAnyTwoHundred) {
    const AckCase& c = GetParam();
    fake_.script_ack(c.reply);
    auto result = ack({{"lease", std::nullopt}}, {{"other", 60}});
    EXPECT_THAT(fake_.protocol_errors(), IsEmpty());
    if (c.error.empty()) {
        EXPECT_TRUE(result) << result.error();
        return;
    }
    ASSERT_FALSE(result);
    expect_error_text(result.error(), c.error, c.error_is_prefix);
}

// An ack is judged by its status alone: any 2xx succeeds, even with a reported failure, a non-JSON
// body or a cut body, while other statuses give "ack error (body)" as a pull would.
INSTANTIATE_TEST_SUITE_P(
    Table, AckAnswers,
    ::testing::Values(AckCase{"ReportedFailureIsStillSuccess", answer(200, unauthorized), ""},
                      AckCase{"NoJsonIsStillSuccess", answer(200, "not json"), ""},
                      AckCase{"CutOffBodyIsStillSuccess", truncated(200, "{\"success\":"), ""},
                      AckCase{"AcceptedTwoHundredTwo", answer(202, ""), ""},
                      AckCase{"NotFoundEmpty", answer(404, ""), "Cloudflare Queue ack error ()"},
                      AckCase{"ServerErrorWithBody", answer(500, unauthorized),
                              "Cloudflare Queue ack error (" + unauthorized + ")"},
                      AckCase{"ErrorBodyInItsCharset", latin1_answer(400, "d\xe9j\xe0"),
                              "Cloudflare Queue ack error (d\xc3\xa9j\xc3\xa0)"},
                      AckCase{"ErrorBodyCutOff", truncated(503, "busy"),
                              "Cloudflare Queue ack error ()"},
                      AckCase{"ClosedWithoutAnswer", closed_without_answer(),
                              "Failed to send ack request to Cloudflare Queue: ", true}),
    [](const auto& info) { return info.param.name; });

// Ids that would change the path if they were written into it as they are.
class UnusualIds : public QueueRequests {
  protected:
    // The account holds a slash, a question mark and a hash, and the queue is "..", which could
    // otherwise climb a level in the path.
    UnusualIds()
        : QueueRequests(
              {.account_id = "a/b?c#d", .queue_id = "..", .api_token = "t0ken-with-length"}) {}
};

TEST_F(UnusualIds, StayInsideTheirPathSegments) {
    fake_.push_json({{"fileId", "f1"}});
    auto messages = pull();
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 1u);
    ASSERT_TRUE(ack({{messages->at(0).lease_id, std::nullopt}}, {}));
    auto sent = fake_.requests();
    ASSERT_EQ(sent.size(), 2u);
    // Each reserved byte is percent-encoded with uppercase hex, and the dots are encoded so the
    // segment cannot be read as a parent step.
    EXPECT_EQ(sent[0].target, "/client/v4/accounts/a%2Fb%3Fc%23d/queues/%2E%2E/messages/pull");
    EXPECT_EQ(sent[1].target, "/client/v4/accounts/a%2Fb%3Fc%23d/queues/%2E%2E/messages/ack");
    EXPECT_THAT(fake_.protocol_errors(), IsEmpty());
    EXPECT_EQ(fake_.messages_left(), 0u);
}

TEST(QueueRequestBuilding, WritesUrlsHeadersAndBodies) {
    // Origin, account, queue and the last path word are joined under /client/v4.
    EXPECT_EQ(queue_messages_url("https://api.example", "acc", "q1", "pull"),
              "https://api.example/client/v4/accounts/acc/queues/q1/messages/pull");
    // A trailing slash on the origin is not doubled, an empty account gives an empty segment, and
    // a lone dot is encoded.
    EXPECT_EQ(queue_messages_url("http://127.0.0.1:8/", "", ".", "ack"),
              "http://127.0.0.1:8/client/v4/accounts//queues/%2E/messages/ack");
    // A space and a percent sign are encoded, and a multi-byte character is encoded one byte at a
    // time.
    EXPECT_EQ(queue_messages_url("https://h", "a b%", "\xc3\xa9", "pull"),
              "https://h/client/v4/accounts/a%20b%25/queues/%C3%A9/messages/pull");

    // The default pull request writes exactly the body the fake expects.
    EXPECT_EQ(write_pull_request({}), pull_body);
    EXPECT_EQ(write_ack_request({}), R"({"acks":[],"retries":[]})");
    const std::vector<CfQueueAckEntry> entries = {
        {"a\"b\\c\n\x01", std::nullopt}, {"", 0}, {"z", 4294967295u}};
    const std::string written =
        R"([{"lease_id":"a\"b\\c\n\u0001"},{"lease_id":"","delay_seconds":0},)"
        R"({"lease_id":"z","delay_seconds":4294967295}])";
    EXPECT_EQ(write_ack_request({.acks = entries, .retries = {}}),
              R"({"acks":)" + written + R"(,"retries":[]})");
    EXPECT_EQ(write_ack_request({.acks = {}, .retries = entries}),
              R"({"acks":[],"retries":)" + written + "}");

    HttpRequest own_type;
    own_type.headers.push_back({"content-type", "application/json; charset=utf-8"});
    // A Content-Type already present, in any letter case, is kept and no second one is added.
    set_ack_request_body(own_type, {{{"l", std::nullopt}}, {}});
    ASSERT_EQ(own_type.headers.size(), 1u);
    EXPECT_EQ(own_type.body, R"({"acks":[{"lease_id":"l"}],"retries":[]})");
    HttpRequest bare;
    // A request with no headers gets exactly one, Content-Type: application/json.
    set_pull_request_body(bare, {});
    ASSERT_EQ(bare.headers.size(), 1u);
    EXPECT_EQ(bare.headers[0].name, "Content-Type");
    EXPECT_EQ(bare.headers[0].value, "application/json");

    // The two headers in their order, so the body writer adds no second Content-Type.
    HttpRequest request = queue_request("https://h", "a", "q", "tok", "pull");
    set_pull_request_body(request, {});
    // queue_request always sets POST, for pull as for ack.
    EXPECT_EQ(request.method, "POST");
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers[0].name, "Authorization");
    EXPECT_EQ(request.headers[0].value, "Bearer tok");
    EXPECT_EQ(request.headers[1].name, "Content-Type");
}

// The end-to-end tests rely on the fake to notice a client that sends something else.
TEST_F(QueueRequests, FakeFlagsRequestsThatDifferFromTheProtocol) {
    const auto& o = fake_.options();
    // Gives the status, or 0 when the request could not be made at all.
    auto send = [&](HttpRequest request) {
        auto r = run_here(http_->request(std::move(request)));
        return r ? r->status : 0;
    };
    // Builds a fresh valid pull each time, so every faulty variant differs from it in only one
    // way.
    auto valid_pull = [&] {
        HttpRequest r =
            queue_request(fake_.origin(), o.account_id, o.queue_id, o.api_token, "pull");
        set_pull_request_body(r, {});
        return r;
    };

    // The variants in turn: headers swapped, body spaced, body members reordered, a null delay, an
    // ack without retries, a wrong account path, GET, and a second Content-Type.
    HttpRequest swapped = valid_pull();
    std::swap(swapped.headers[0], swapped.headers[1]);
    HttpRequest spaced = valid_pull();
    spaced.body = R"({"visibility_timeout_ms": 180000, "batch_size": 10})";
    HttpRequest reordered = valid_pull();
    reordered.body = R"({"batch_size":10,"visibility_timeout_ms":180000})";
    HttpRequest null_delay =
        queue_request(fake_.origin(), o.account_id, o.queue_id, o.api_token, "ack");
    null_delay.body = R"({"acks":[],"retries":[{"lease_id":"l","delay_seconds":null}]})";
    HttpRequest acks_only =
        queue_request(fake_.origin(), o.account_id, o.queue_id, o.api_token, "ack");
    acks_only.body = R"({"acks":[]})";
    HttpRequest elsewhere = valid_pull();
    elsewhere.url = fake_.origin() + "/client/v4/accounts/other/queues/q/messages/pull";
    HttpRequest get = valid_pull();
    get.method = "GET";
    HttpRequest twice = valid_pull();
    twice.headers.push_back({"Content-Type", "application/json"});

    fake_.push_json({{"fileId", "f1"}});
    // The references let each request be moved into send inside the loop, and the URL is copied
    // first for the failure message.
    for (HttpRequest& faulty :
         {std::ref(swapped), std::ref(spaced), std::ref(reordered), std::ref(null_delay),
          std::ref(acks_only), std::ref(elsewhere), std::ref(get), std::ref(twice)}) {
        const std::size_t before = fake_.protocol_errors().size();
        const std::string url = faulty.url;
        EXPECT_GE(send(std::move(faulty)), 400) << url;
        // Each fault has to raise the fake's error count, not only get a 4xx or 5xx status.
        EXPECT_GT(fake_.protocol_errors().size(), before) << url;
    }
    // None of them leased the message.
    EXPECT_THAT(fake_.deliveries(), IsEmpty());
    // A valid pull after the faulty ones still leases the message, which shows the faults left the
    // queue as it was.
    EXPECT_EQ(send(valid_pull()), 200);
    EXPECT_EQ(fake_.deliveries().size(), 1u);
}

TEST_F(QueueRequests, UnreachableServiceGivesTheSendText) {
    // A port that refuses connections: the failure comes at the send stage, and the token must not
    // appear in its text.
    testing::RefusingPort refusing;
    auto pulled = run_here(pull_queue_messages(
        QueueApi{.http = http_, .origin = "http://127.0.0.1:" + std::to_string(refusing.port())},
        QueueSettings{"a", "q", "secret-token-value"}));
    ASSERT_FALSE(pulled);
    EXPECT_THAT(pulled.error(), StartsWith("Failed to send pull request to Cloudflare Queue: "));
    EXPECT_THAT(pulled.error(), Not(HasSubstr("secret-token-value")));
}

TEST_F(QueueRequests, DroppingAHeldPullAbandonsTheRequest) {
    // The fake holds this reply, so the pull stays in flight until it is cancelled.
    fake_.script_pull(FakeQueueService::held_reply(
        FakeQueueService::json_reply(200, FakeQueueService::pull_answer("[]"))));

    asio::io_context ctx;
    asio::cancellation_signal cancel;
    std::optional<PullResult> result;
    bool ended = false;
    const auto& o = fake_.options();
    asio::co_spawn(
        ctx, pull_queue_messages(api(), QueueSettings{o.account_id, o.queue_id, o.api_token}),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, PullResult r) {
            ended = true;
            if (!e) {
                result = std::move(r);
            }
        }));
    // The signal is emitted only after the fake has the request, so the cancel meets a request in
    // flight. It is posted onto ctx so it runs on the thread running the operation, since a
    // cancellation_signal is not safe to emit from another thread.
    std::thread canceller([&] {
        fake_.wait_for_requests(Endpoint::Pull, 1);
        asio::post(ctx, [&] { cancel.emit(asio::cancellation_type::terminal); });
    });
    ctx.run();
    canceller.join();
    EXPECT_TRUE(ended);
    // Cancellation may end the coroutine with an exception and no result, or with an error value;
    // either way it must not succeed.
    if (result) {
        EXPECT_FALSE(*result);
    }
    // The fake has to see the held connection dropped by the client.
    EXPECT_TRUE(fake_.wait_for_abandoned(1));
}

// A queue that takes the request and then stops answering, before or after its headers.
class HungQueue : public QueueRequests {
  protected:
    // A 500 ms limit makes held replies end quickly.
    HungQueue() : QueueRequests({}, 500ms) {}
};

// The status line and headers are sent, but the body never is.
ScriptedReply held_after_head(ScriptedReply reply) {
    reply.hold = ScriptedReply::Hold::after_head;
    return reply;
}

TEST_F(HungQueue, APullEndsAtItsLimitAsNoAnswerWhereverTheAnswerStops) {
    // Nothing sent, 200 headers only, and 503 headers only; each has to end at the limit as a send
    // failure that mentions the timeout, even when a status had arrived.
    const ScriptedReply replies[] = {
        FakeQueueService::held_reply(answer(200, FakeQueueService::pull_answer("[]"))),
        held_after_head(answer(200, FakeQueueService::pull_answer("[]"))),
        held_after_head(answer(503, "busy")),
    };
    std::size_t held = 0;
    for (const ScriptedReply& reply : replies) {
        SCOPED_TRACE(reply.status);
        fake_.script_pull(reply);
        auto result = pull();
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(),
                    StartsWith("Failed to send pull request to Cloudflare Queue: "));
        EXPECT_THAT(result.error(), HasSubstr("timed out"));
        // The fake's count of abandoned requests grows with each case, so the target rises by one
        // each time.
        EXPECT_TRUE(fake_.wait_for_abandoned(++held));
    }
    EXPECT_THAT(fake_.protocol_errors(), IsEmpty());
}

TEST_F(HungQueue, MessagesOfAPullThatEndedAtItsLimitStayLeasedAndComeAgain) {
    const std::string id = fake_.push_json({{"fileId", "f1"}});
    // The next pull answer is held before it is written, after the fake has already leased the
    // message.
    fake_.hold_answers(Endpoint::Pull, 1, ScriptedReply::Hold::before_reply);
    auto cut = pull();
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error(), StartsWith("Failed to send pull request to Cloudflare Queue: "));
    ASSERT_EQ(fake_.deliveries().size(), 1u);
    EXPECT_TRUE(fake_.wait_for_abandoned(1));

    // Neither acknowledged nor retried: leased until its visibility timeout runs out.
    EXPECT_THAT(fake_.ack_events(), IsEmpty());
    // Without an ack or a retry, the message comes back only after its visibility timeout, on its
    // second attempt.
    EXPECT_TRUE(leased_then_delivered_again(id));
}

// Unlike a pull, an ack that received its headers is judged by that status: 200 succeeds and 503
// gives an ack error with an empty body; only a reply that never started is a send failure.
TEST_F(HungQueue, AnAckEndsAtItsLimitAndAStatusThatCameStillDecides) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<std::string> error_start;  // nullopt: success
    };
    const Case cases[] = {
        {"no answer", FakeQueueService::held_reply(answer(200, "{}")),
         "Failed to send ack request to Cloudflare Queue: "},
        {"200 headers only", held_after_head(answer(200, "{}")), std::nullopt},
        {"503 headers only", held_after_head(answer(503, "busy")), "Cloudflare Queue ack error ()"},
    };
    std::size_t held = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.script_ack(c.reply);
        auto result = ack({{"lease", std::nullopt}}, {});
        if (c.error_start) {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error(), StartsWith(*c.error_start));
        } else {
            EXPECT_TRUE(result) << result.error();
        }
        EXPECT_TRUE(fake_.wait_for_abandoned(++held));
    }
    EXPECT_THAT(fake_.protocol_errors(), IsEmpty());
}

}  // namespace
}  // namespace tavlo

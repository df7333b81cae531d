/*
 * Tests that read_cf_queue_pull_response turns the text of a queue pull answer into a response
 * record or into one error text. One test checks every field of a full answer. A parameterised
 * table feeds answers with missing, null, duplicate, mistyped, extra or positional members, and
 * each row checks either a substring of the error or the message count and whether a result was
 * read. The last tests check that error items and bodies keep the JSON they were given, that null
 * optionals read as absent, and that each nested record also accepts its array form in its own
 * place.
 */
#include "queue/queue_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tavlo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A message with every member, in the order the service writes them.
constexpr std::string_view full_message =
    R"({"body":{"fileId":"f1"},"id":"m1","timestamp_ms":1700000000000,"attempts":2,)"
    R"("lease_id":"L1","metadata":{"CF-Content-Type":"json"}})";

// Splices a messages array text into a successful answer with a backlog of 3, so a test only
// writes the messages; the text goes in unchecked, so a malformed array reaches the reader as
// written.
std::string answer_with(std::string_view messages) {
    return R"({"success":true,"errors":[],"result":{"message_backlog_count":3,"messages":)" +
           std::string(messages) + "}}";
}

TEST(QueueRecords, ReadsAFullAnswer) {
    // Bracketing full_message gives a messages array of one element.
    auto r = read_cf_queue_pull_response(answer_with("[" + std::string(full_message) + "]"));
    // On failure the reader's own text is printed, and the dereferences below need the read to
    // have succeeded.
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success);
    EXPECT_TRUE(r->errors.empty());
    ASSERT_TRUE(r->result);
    EXPECT_EQ(r->result->message_backlog_count, 3u);
    ASSERT_EQ(r->result->messages.size(), 1u);
    const CfQueueMessage& m = r->result->messages[0];
    EXPECT_EQ(m.id, "m1");
    EXPECT_EQ(m.lease_id, "L1");
    // The body is held as a JSON value and compared through its written text; a one-member object
    // has only one such text.
    EXPECT_EQ(json::to_text(m.body), R"({"fileId":"f1"})");
    // 1700000000000 does not fit in 32 bits, so timestamp_ms has to hold a wider unsigned value.
    EXPECT_EQ(m.timestamp_ms, 1700000000000u);
    EXPECT_EQ(m.attempts, 2u);
    ASSERT_TRUE(m.metadata);
    EXPECT_EQ(json::to_text(*m.metadata), R"({"CF-Content-Type":"json"})");
}

// One table row: the answer text, then either an error fragment or the outcome a successful read
// must have.
struct AnswerCase {
    std::string name;
    std::string text;
    // Empty: the read succeeds with `messages` messages and `has_result`.
    std::string error_part;
    std::size_t messages = 0;
    bool has_result = false;
    // gtest prints only the row name in failure output instead of the whole struct.
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class PullAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PullAnswers, ReadAsTheRulesSay) {
    const AnswerCase& c = GetParam();
    auto r = read_cf_queue_pull_response(c.text);
    if (!c.error_part.empty()) {
        ASSERT_FALSE(r) << "read although it should fail: " << c.text;
        EXPECT_THAT(r.error(), HasSubstr(c.error_part));
        return;
    }
    ASSERT_TRUE(r) << r.error();
    // An absent result and a result without messages both count as zero messages, so has_result is
    // what tells them apart.
    EXPECT_EQ(r->result.has_value(), c.has_result);
    EXPECT_EQ(r->result ? r->result->messages.size() : 0u, c.messages);
}

// Two minimal valid messages: id, lease_id and body are the members a message cannot do without,
// and m2's null body still counts as given.
const std::string m1 = R"({"id":"a","lease_id":"la","body":1})";
const std::string m2 = R"({"id":"b","lease_id":"lb","body":null})";

// The rows fix the reader's rules. success is required, and in a message id is reported missing
// before lease_id, and lease_id before body. Null reads as absent for result and the optional
// scalars, but fails for messages, errors and success. Unknown members are skipped at every depth,
// while names are case-sensitive. A duplicate member fails. attempts must fit in 32 bits unsigned,
// and timestamps reject fractions and exponents. Each record may also be an array that supplies at
// least its required elements and no more than its member count. Only whitespace may follow the
// value.
INSTANTIATE_TEST_SUITE_P(
    Table, PullAnswers,
    ::testing::Values(
        AnswerCase{"OnlySuccess", R"({"success":true})", ""},
        AnswerCase{"NoSuccess", R"({"errors":[],"result":null})", "missing field `success`"},
        AnswerCase{"ResultNull", R"({"success":true,"result":null})", ""},
        AnswerCase{"ResultEmptyObject", R"({"success":true,"result":{}})", "", 0, true},
        AnswerCase{"ResultEmptyArray", R"({"success":true,"result":[]})", "", 0, true},
        AnswerCase{"MessagesNull", R"({"success":true,"result":{"messages":null}})",
                   "invalid type: null"},
        AnswerCase{"ErrorsNull", R"({"success":true,"errors":null})", "invalid type: null"},
        AnswerCase{"SuccessNull", R"({"success":null})", "invalid type: null"},
        AnswerCase{"SuccessText", R"({"success":"true"})", "invalid type: string"},
        AnswerCase{"TwoMessages", answer_with("[" + m1 + "," + m2 + "]"), "", 2, true},
        AnswerCase{"ExtraMembersSkipped",
                   R"({"success":true,"messages":[{"x":1}],"result":{"extra":[1,{"a":2}],)"
                   R"("messages":[{"id":"a","lease_id":"l","body":{},"queue":"q","x":null}]}})",
                   "", 1, true},
        AnswerCase{"OneBadMessageFailsAll",
                   answer_with("[" + m1 + R"(,{"id":"b","lease_id":"lb"}])"),
                   "missing field `body`"},
        AnswerCase{"MessageWithoutId", answer_with(R"([{"lease_id":"l","body":1}])"),
                   "missing field `id`"},
        AnswerCase{"IdBeforeLeaseBeforeBody", answer_with(R"([{"metadata":{}}])"),
                   "missing field `id`"},
        AnswerCase{"LeaseBeforeBody", answer_with(R"([{"id":"a"}])"), "missing field `lease_id`"},
        AnswerCase{"LeaseTwice",
                   answer_with(R"([{"id":"a","lease_id":"l","lease_id":"m",)"
                               R"("body":1}])"),
                   "duplicate field `lease_id`"},
        AnswerCase{"SuccessTwice", R"({"success":true,"success":true})",
                   "duplicate field `success`"},
        AnswerCase{"AttemptsTooLarge",
                   answer_with(R"([{"id":"a","lease_id":"l","body":1,"attempts":4294967296}])"),
                   "invalid value"},
        AnswerCase{"AttemptsLargest",
                   answer_with(R"([{"id":"a","lease_id":"l","body":1,"attempts":4294967295}])"), "",
                   1, true},
        AnswerCase{"AttemptsNegative",
                   answer_with(R"([{"id":"a","lease_id":"l","body":1,"attempts":-1}])"), "invalid"},
        AnswerCase{"TimestampFraction",
                   answer_with(R"([{"id":"a","lease_id":"l","body":1,"timestamp_ms":1.5}])"),
                   "invalid type: floating point"},
        AnswerCase{"TimestampExponent",
                   answer_with(R"([{"id":"a","lease_id":"l","body":1,"timestamp_ms":1e3}])"),
                   "invalid type"},
        AnswerCase{"BacklogNull", R"({"success":true,"result":{"message_backlog_count":null}})", "",
                   0, true},
        AnswerCase{"IdNumber", answer_with(R"([{"id":7,"lease_id":"l","body":1}])"),
                   "invalid type: integer `7`, expected a string"},
        AnswerCase{"MessageArrayOfThree", answer_with(R"([["a","l",{"x":1}]])"), "", 1, true},
        AnswerCase{"MessageArrayOfTwo", answer_with(R"([["a","l"]])"),
                   "invalid length 2, expected struct CfQueueMessage with 6 elements"},
        AnswerCase{"MessageArrayOfSeven", answer_with(R"([["a","l",1,2,3,null,8]])"),
                   "trailing characters"},
        AnswerCase{"MessageAsText", answer_with(R"(["a"])"),
                   "invalid type: string \"a\", expected struct CfQueueMessage"},
        AnswerCase{"MessagesAnObject", R"({"success":true,"result":{"messages":{}}})",
                   "invalid type: map, expected a sequence"},
        AnswerCase{"AnswerArrayOfOne", R"([true])", ""},
        AnswerCase{"AnswerArrayOfThree", R"([true,[],{"messages":[["a","l",1]]}])", "", 1, true},
        AnswerCase{"AnswerEmptyArray", R"([])",
                   "invalid length 0, expected struct CfQueuePullResponse with 3 elements"},
        AnswerCase{"AnswerNumber", R"(200)", "expected struct CfQueuePullResponse"},
        AnswerCase{"ResultText", R"({"success":true,"result":"none"})",
                   "expected struct CfQueuePullResult"},
        AnswerCase{"WhitespaceAfter", "{\"success\":true} \t\r\n", ""},
        AnswerCase{"TextAfter", R"({"success":true} x)", "trailing characters"},
        AnswerCase{"TwoValues", R"({"success":true}{"success":true})", "trailing characters"},
        AnswerCase{"NoJson", "<html>Bad gateway</html>", "line 1 column 1"},
        AnswerCase{"Empty", "", "line"},
        AnswerCase{"CaseDiffersSkipped", R"({"Success":true})", "missing field `success`"}),
    [](const auto& info) { return info.param.name; });

// Even with success false the result is still read. Each error item keeps its JSON, whether an
// object, null or an array, and a duplicate key inside such a free value is allowed, unlike a
// duplicate member of a record.
TEST(QueueRecords, KeepsErrorsAndBodiesAsTheAnswerGaveThem) {
    auto r = read_cf_queue_pull_response(
        R"({"success":false,"errors":[{"z":1,"a":"x","z":2},null,[true]],)"
        R"("result":{"messages":[{"id":"","lease_id":"","body":{"b":[1],"a":{"d":0,"c":0}}}]}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success);
    ASSERT_EQ(r->errors.size(), 3u);
    // One member per key, the last one given, in byte order.
    EXPECT_EQ(json::to_text(r->errors[0]), R"({"a":"x","z":2})");
    EXPECT_TRUE(r->errors[1].is_null());
    const CfQueueMessage& m = r->result->messages.at(0);
    // Empty strings are accepted for id and lease_id; only the member's presence is required.
    EXPECT_EQ(m.id, "");
    EXPECT_EQ(m.lease_id, "");
    // Nested objects inside the body come out with their keys sorted as well, at every depth.
    EXPECT_EQ(json::to_text(m.body), R"({"a":{"c":0,"d":0},"b":[1]})");
}

// The records inside an answer, each in its place in a pull answer.
std::string answer_with_result(const std::string& result) {
    // Builds a successful answer around a result text, spliced in unchecked.
    return R"({"success":true,"result":)" + result + "}";
}

std::string answer_with_message(const std::string& message) {
    // Puts one message text, unchecked, into the messages array of a result.
    return answer_with_result(R"({"messages":[)" + message + "]}");
}

TEST(QueueRecords, NullBodyIsAValueAndNullOptionalsAreAbsent) {
    // Because body takes any JSON, an explicit null is kept as a null value, while the null
    // optionals become empty.
    auto r = read_cf_queue_pull_response(answer_with_message(
        R"({"id":"a","lease_id":"l","body":null,"timestamp_ms":null,"attempts":null,)"
        R"("metadata":null})"));
    ASSERT_TRUE(r) << r.error();
    const CfQueueMessage& m = r->result->messages.at(0);
    EXPECT_TRUE(m.body.is_null());
    EXPECT_FALSE(m.timestamp_ms);
    EXPECT_FALSE(m.attempts);
    EXPECT_FALSE(m.metadata);

    // In array form, three elements fill id, lease_id and body in order, and the three optional
    // members left off read as absent.
    auto short_answer = read_cf_queue_pull_response(answer_with_message(R"(["a","l",[1,2]])"));
    ASSERT_TRUE(short_answer) << short_answer.error();
    const CfQueueMessage& short_form = short_answer->result->messages.at(0);
    EXPECT_EQ(json::to_text(short_form.body), "[1,2]");
    EXPECT_FALSE(short_form.timestamp_ms);
    EXPECT_FALSE(short_form.attempts);
    EXPECT_FALSE(short_form.metadata);
}

TEST(QueueRecords, ReadsTheNestedRecordsInTheirPlaces) {
    auto none = read_cf_queue_pull_response(answer_with_result("null"));
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->result);

    auto some = read_cf_queue_pull_response(answer_with_result(R"({"message_backlog_count":0})"));
    ASSERT_TRUE(some) << some.error();
    ASSERT_TRUE(some->result);
    EXPECT_EQ(some->result->message_backlog_count, 0u);

    // Result in array form: the first element is the backlog count, 7, and the second is the
    // messages array, which here holds one message in array form.
    auto result = read_cf_queue_pull_response(answer_with_result(R"([7,[["a","l",0]]])"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->result->message_backlog_count, 7u);
    EXPECT_EQ(result->result->messages.size(), 1u);
    // A third element is one more than the result record has, so the whole read fails.
    EXPECT_FALSE(read_cf_queue_pull_response(answer_with_result("[1,[],3]")));

    auto list = read_cf_queue_pull_response(answer_with_result(R"({"messages":[]})"));
    ASSERT_TRUE(list) << list.error();
    EXPECT_TRUE(list->result->messages.empty());
    // A valid array-form message followed by an empty object fails the whole read; no partial list
    // is returned.
    auto bad = read_cf_queue_pull_response(answer_with_result(R"({"messages":[["a","l",1],{}]})"));
    ASSERT_FALSE(bad);
    // The error text begins with the field problem, and the position follows it.
    EXPECT_THAT(bad.error(), StartsWith("missing field `id`"));
    EXPECT_THAT(bad.error(), HasSubstr(" at line 1 column "));
}

}  // namespace
}  // namespace tavlo

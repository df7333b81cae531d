#include "queue/client_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/add_printer.hpp"
#include "client_support.hpp"
#include "core/printer_registry.hpp"
#include "fakes/fake_file_store.hpp"
#include "fakes/loopback_server.hpp"
#include "queue/client_toggle.hpp"
#include "queue/queue_message.hpp"
#include "support/cups_bench.hpp"
#include "support/pdf_assembly.hpp"
#include "support/sample_attributes.hpp"
#include "support/socket_sink.hpp"

namespace tavlo::client_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeQueueService;
using ::testing::HasSubstr;
using testing::ScriptedReply;
using ::testing::StartsWith;

using secs = std::chrono::seconds;

// Builds a registry entry with no properties, unpaused and in colour unless told otherwise; the
// name and uri are moved in.
PrinterInfo printer(std::string name, std::string uri, bool paused = false,
                    ColorMode mode = ColorMode::Color) {
    return PrinterInfo{.uri = std::move(uri),
                       .name = std::move(name),
                       .properties = std::nullopt,
                       .color_mode = mode,
                       .paused = paused};
}

// ---- The pure pieces ----

TEST(NextBackoff, DoublesUpToSixtySeconds) {
    // Each pair is (current wait, next wait) in seconds: the wait doubles until 32 would become
    // 64, which is capped to 60, and 60 stays at 60.
    const std::pair<int, int> cases[] = {{2, 4}, {4, 8}, {8, 16}, {16, 32}, {32, 60}, {60, 60}};
    for (auto [from, to] : cases) {
        // Streaming `from` names the failing row, since the loop would otherwise report every row
        // alike.
        EXPECT_EQ(next_backoff(secs(from)), secs(to)) << from;
    }
}

// The expected results show that resolution needs an account and a queue id, and takes the api
// token when one is present, even an empty one, falling back to the key only when the token is
// absent.
TEST(ResolveQueueSettings, TakesTheTokenFromTheApiTokenElseTheKey) {
    struct Case {
        const char* name;
        std::optional<std::string> account, queue, token, key;
        std::optional<QueueSettings> expected;
    };
    // Rows 3 and 4 pin down that presence, not content, decides: an empty token still wins over
    // the key, and empty ids pass through unchanged.
    const Case cases[] = {
        {"all three", "a", "q", "t", "k", QueueSettings{"a", "q", "t"}},
        {"key stands in for a missing token", "a", "q", std::nullopt, "k",
         QueueSettings{"a", "q", "k"}},
        {"an empty token is a token", "a", "q", "", "k", QueueSettings{"a", "q", ""}},
        {"empty ids are used as they are", "", "", std::nullopt, "", QueueSettings{"", "", ""}},
        {"no account", std::nullopt, "q", "t", "k", std::nullopt},
        {"no queue", "a", std::nullopt, "t", "k", std::nullopt},
        {"neither token nor key", "a", "q", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh Config per row, so a field set by one row cannot leak into the next; only the
        // four fields under test are set.
        Config config;
        config.cf_account_id = c.account;
        config.cf_queue_id = c.queue;
        config.cf_api_token = c.token;
        config.tavlo_key = c.key;
        EXPECT_EQ(resolve_queue_settings(config), c.expected) << c.name;
    }
}

TEST(RebuiltPrinterManager, CarriesPausesByUriToTheFirstMatchAndResetsTheCounters) {
    // The old manager mixes a pause under a different name, a pause on a uri the listing drops,
    // and an unpaused monochrome printer. Its counters are all non-zero so the reset to zero is
    // visible.
    PrinterManager old{.printers = {printer("a-old-name", "ipp://h/a", true),
                                    printer("gone", "ipp://h/gone", true),
                                    printer("b", "ipp://h/b", false, ColorMode::Monochrome)},
                       .color_cursor = 5,
                       .mono_cursor = 6,
                       .selection_count = 7};
    // Old properties on "b" show that nothing but the pause is carried: the expected records take
    // "b" exactly as listed, without properties.
    old.printers[2].properties = default_printer_properties();
    // Three entries share the uri of the paused "a-old-name", two of them in exact letter case;
    // only index 0 may get the pause.
    std::vector<PrinterInfo> listed = {printer("a", "ipp://h/a"), printer("b", "ipp://h/b"),
                                       printer("a-again", "ipp://h/a"), printer("c", "IPP://h/a")};

    const PrinterManager rebuilt = rebuilt_printer_manager(old, listed);

    // The listing's records as they are, with only the pause of the first "ipp://h/a" added: a
    // name does not carry a pause, nor does a uri that differs in letter case.
    std::vector<PrinterInfo> expected = listed;
    expected[0].paused = true;
    EXPECT_EQ(rebuilt.printers, expected);
    EXPECT_EQ(rebuilt.color_cursor, 0u);
    EXPECT_EQ(rebuilt.mono_cursor, 0u);
    EXPECT_EQ(rebuilt.selection_count, 0u);

    // With no old manager the listing comes back unchanged; with an empty listing the rebuilt
    // registry is empty whatever was paused before.
    EXPECT_EQ(rebuilt_printer_manager(std::nullopt, listed).printers, listed);
    EXPECT_TRUE(rebuilt_printer_manager(old, {}).printers.empty());
}

TEST(QueueRequestLimit, ProductionLimitEndsEveryPullAndAnswerWithinAMinute) {
    // Both defaults must stay at 60 s, the request limit named in the test.
    EXPECT_EQ(ClientLoopOptions{}.queue_total, secs(60));
    EXPECT_EQ(QueueApi{}.total, secs(60));
}

TEST(PausedPrinterUris, ListsPausedUrisInOrder) {
    // The order of the input is kept and duplicates are not merged: "u1" appears twice because two
    // paused entries carry it.
    EXPECT_THAT(paused_printer_uris({printer("x", "u1", true), printer("y", "u2"),
                                     printer("z", "u3", true), printer("w", "u1", true)}),
                ElementsAre("u1", "u3", "u1"));
}

// ---- The loop against the fake queue and a CUPS stand-in ----

ScriptedReply failed_pull() {
    // An HTTP 500 with an error body; the loop logs it as a Cloudflare Queue pull error and backs
    // off, as WaitSequence counts.
    return FakeQueueService::json_reply(
        500, R"({"success":false,"errors":[{"code":10001,"message":"internal"}]})");
}

ScriptedReply empty_pull() {
    // A successful answer with an empty message list, which sends the loop into its ordinary 2 s
    // wait.
    return FakeQueueService::json_reply(200, FakeQueueService::pull_answer("[]"));
}

std::string message_json(const std::string& id) {
    // The lease id is derived from the message id, so "m1" gets "lease-m1"; the timestamp and
    // attempt count are fixed.
    return R"({"body":{"n":1},"id":")" + id + R"(","timestamp_ms":1700000000000,"attempts":1,)" +
           R"("lease_id":"lease-)" + id + R"("})";
}

ScriptedReply messages_pull(const std::vector<std::string>& ids) {
    std::string list = "[";
    for (const auto& id : ids) {
        // The separator depends on whether anything follows the opening bracket: for {"m1","m2"}
        // the first append sees size 1 and adds none, and the second sees a longer string and adds
        // a comma.
        list += (list.size() > 1 ? "," : "") + message_json(id);
    }
    return FakeQueueService::json_reply(200, FakeQueueService::pull_answer(list + "]"));
}

// Adds only the shared stop step to the base fixture; the constructor is inherited so subclasses
// can pass its argument, as HungPull does.
class ClientLoop : public ClientFixture {
  protected:
    using ClientFixture::ClientFixture;

    // Ends the client and waits for the loop's last line.
    void stop_and_wait() {
        EXPECT_EQ(stop(), "Client stopped");
        // Waiting until the stop line count equals the number of loops started covers tests that
        // start the client twice, where one line would be found too early.
        EXPECT_TRUE(wait_for_log_count(kLoopStopped, loops_started()));
    }
};

// One back-off scenario: the kinds of scripted pulls, one letter each, and the waits expected in
// the order the clock saw them.
struct WaitCase {
    const char* name;
    // F: a failed pull, E: an empty pull, M: a pull with three messages.
    std::string pulls;
    std::vector<int> waits;  // the last one is the wait the loop is found in
};

// Makes gtest print the case's name in failure output instead of a dump of its bytes.
void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.name;
}

class WaitSequence : public ClientLoop, public ::testing::WithParamInterface<WaitCase> {};

// The pull after the script runs out answers empty, which is why every case ends in a 2 s wait.
// For example "FFFEF" gives 2, 4, 8 for the failures, 2 after the empty pull, 2 for a back-off
// restarted from the bottom, then 2 after the unscripted empty pull.
TEST_P(WaitSequence, BacksOffAfterFailuresAndResetsOnSuccess) {
    const WaitCase& c = GetParam();
    make_state();
    // The pulls are scripted before the start so the loop meets them in this order from its first
    // pull on.
    for (char kind : c.pulls) {
        queue.script_pull(kind == 'F'   ? failed_pull()
                          : kind == 'E' ? empty_pull()
                                        : messages_pull({"m1", "m2", "m3"}));
    }
    // The clock lets every wait but the last one end, then holds the loop in the last one, so the
    // recorded waits are complete and stable.
    clock = VirtualClock(c.waits.size() - 1);

    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(clock.wait_for_held());

    std::vector<secs> expected;
    for (int w : c.waits) {
        expected.push_back(secs(w));
    }
    EXPECT_EQ(clock.waits(), expected);
    // One error line per failed pull: the loop logs each failure once, whatever its back-off.
    EXPECT_EQ(logs.count("error pulling from Cloudflare Queue: Cloudflare Queue pull error"),
              static_cast<std::size_t>(std::ranges::count(c.pulls, 'F')));
    stop_and_wait();
    // The streamed message is only built when the expectation fails, so `front()` is read only
    // from a non-empty list.
    EXPECT_TRUE(queue.protocol_errors().empty()) << queue.protocol_errors().front();
}

INSTANTIATE_TEST_SUITE_P(
    Loop, WaitSequence,
    ::testing::Values(
        WaitCase{"SevenFailures", "FFFFFFF", {2, 4, 8, 16, 32, 60, 60, 2}},
        WaitCase{"AnEmptyPullResets", "FFFEF", {2, 4, 8, 2, 2, 2}},
        WaitCase{"MessagesReset", "FFFMF", {2, 4, 8, 2, 2}},
        WaitCase{"BackoffStaysAtSixty", "FFFFFFFFFE", {2, 4, 8, 16, 32, 60, 60, 60, 60, 2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the loop is when the stop arrives; each place has its own cancellation line.
enum class Place { ConfigWait, EmptyPullWait, Backoff, HeldPull };

struct StopCase {
    const char* name;
    Place place;
    const char* line;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopDuring : public ClientLoop, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuring, EndsTheLoopAtOnceWithItsLine) {
    const StopCase& c = GetParam();
    // A clock that holds its very first wait, so the loop stays parked in the place under test.
    clock = VirtualClock(0);
    if (c.place == Place::ConfigWait) {
        // Without a queue id the settings cannot be resolved, so the loop sits in its wait for
        // configuration.
        make_state([](Config& config) { config.cf_queue_id.reset(); });
    } else {
        make_state();
    }
    // EmptyPullWait scripts nothing and so gets an empty pull; Backoff needs one failure to enter
    // the back-off instead.
    if (c.place == Place::Backoff) {
        queue.script_pull(failed_pull());
    }
    // The reply is held before it is sent, so the loop sits inside the pull request rather than on
    // the clock.
    if (c.place == Place::HeldPull) {
        // An answer that would bring a message, had the loop waited for it.
        ScriptedReply reply = messages_pull({"late"});
        reply.hold = ScriptedReply::Hold::before_reply;
        queue.script_pull(std::move(reply));
    }
    ASSERT_EQ(start(), "Client started");
    if (c.place == Place::HeldPull) {
        // A held pull never reaches the clock, so the test waits for the request to arrive at the
        // fake queue instead.
        ASSERT_TRUE(queue.wait_for_requests(Endpoint::Pull, 1));
    } else {
        ASSERT_TRUE(clock.wait_for_held());
    }
    // Taken before the stop to prove the stop causes no further pull.
    const std::size_t pulls_before = pulls();

    stop_and_wait();

    // The stopping thread logs its own line at a moment of its own; only the loop's lines keep an
    // order.
    auto all = lines();
    // Only the stopping thread writes this line, at a time of its own, so it is removed before the
    // order of the loop's lines is checked.
    std::erase(all, std::string("sent stop signal to client loop"));
    // The place's cancellation line must be followed directly by the loop-stopped line, with
    // nothing logged in between.
    const auto at = std::ranges::find(all, c.line);
    ASSERT_NE(at, all.end()) << c.line;
    ASSERT_NE(at + 1, all.end());
    EXPECT_EQ(*(at + 1), kLoopStopped);
    EXPECT_EQ(logs.count(kLoopStopped), 1u);
    // After the stop: the running flag is cleared, no sender is kept, no pull was added, and
    // nothing was dispatched, so the held "late" message never arrived.
    EXPECT_FALSE(state->client_running->load());
    EXPECT_FALSE(sender_stored());
    EXPECT_EQ(pulls(), pulls_before);
    EXPECT_TRUE(dispatched.ids().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Loop, StopDuring,
    ::testing::Values(StopCase{"TheConfigWait", Place::ConfigWait,
                               "client loop cancelled while waiting for config"},
                      StopCase{"TheWaitAfterAnEmptyPull", Place::EmptyPullWait,
                               "client loop cancelled while waiting"},
                      StopCase{"TheBackoff", Place::Backoff,
                               "client loop cancelled during backoff"},
                      StopCase{"AHeldPull", Place::HeldPull, "client loop cancelled via channel"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stop must cut the connection, not just stop listening: the fake queue counts the request as
// abandoned while its answer was still held.
TEST_F(ClientLoop, AStopDuringAHeldPullAbandonsTheRequest) {
    make_state();
    ScriptedReply reply = messages_pull({"late"});
    reply.hold = ScriptedReply::Hold::before_reply;
    queue.script_pull(std::move(reply));
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(queue.wait_for_requests(Endpoint::Pull, 1));

    stop_and_wait();

    // The connection was dropped while the answer was held: the request did not run on.
    EXPECT_TRUE(queue.wait_for_abandoned(1));
    EXPECT_TRUE(dispatched.ids().empty());
}

// The test checks that a whole batch is dispatched in order with the resolved settings, and that
// the next pull follows with no wait in between.
TEST_F(ClientLoop, DispatchesEveryPulledMessageInOrderAndPullsAgainAtOnce) {
    make_state([](Config& c) {
        // Removing the token and setting the key to the fake queue's token keeps the pull
        // authorised only if the key really stands in.
        c.cf_api_token.reset();
        c.tavlo_key = FakeQueueService::Options{}.api_token;
    });
    queue.script_pull(messages_pull({"m1", "m2", "m3"}));
    clock = VirtualClock(0);
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(clock.wait_for_held());

    EXPECT_THAT(dispatched.ids(), ElementsAre("m1", "m2", "m3"));
    // Each with the settings the loop resolved: the key stood in for the missing token.
    const QueueSettings settings{queue.options().account_id, queue.options().queue_id,
                                 queue.options().api_token};
    EXPECT_THAT(dispatched.settings(), ElementsAre(settings, settings, settings));
    EXPECT_TRUE(has_log(log::Level::Info, "pulled 3 message(s) from Cloudflare Queue"));
    // No wait between the batch and the next pull; the empty pull after it waits 2 s.
    EXPECT_EQ(pulls(), 2u);
    EXPECT_THAT(clock.waits(), ElementsAre(secs(2)));
    stop_and_wait();
    EXPECT_TRUE(queue.protocol_errors().empty()) << queue.protocol_errors().front();
}

// A desk with a pull's batch of messages in hand takes no more: the backlog stays in the queue
// for another desk. The deliveries of messages in hand (lease renewals) take no place.
TEST_F(ClientLoop, TakesNoMoreWhileAPullsBatchOfMessagesIsInHand) {
    // Ten messages admitted with the same lease fill the ledger before the start, so the loop
    // reports ten in hand and does not pull.
    make_state();
    for (int i = 0; i < 10; ++i) {
        state->message_ledger->admit("held-" + std::to_string(i), "L");
    }
    clock = VirtualClock(0);
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(
        wait_for_log("10 messages in hand; waiting for one to finish before pulling again"));
    // No pull while the ledger is full; the backlog stays in the queue.
    EXPECT_EQ(pulls(), 0u);
    // A Stop ends the wait at once.
    stop_and_wait();
    EXPECT_TRUE(has_log(log::Level::Info, "client loop cancelled while waiting for a free place"));
    // It waited on no clock: what frees a place wakes it.
    EXPECT_TRUE(clock.waits().empty());

    // A second start with the same ledger, still holding ten, meets the same wait; the log count
    // becomes 2 because the first run's line remains.
    clock = VirtualClock(0);
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(wait_for_log_count(
        "10 messages in hand; waiting for one to finish before pulling again", 2));
    // One finished, as a message task's answer ends it: the loop pulls at once.
    state->message_ledger->finish("held-3", true);
    state->print_schedule->notify();
    ASSERT_TRUE(clock.wait_for_held());
    EXPECT_EQ(pulls(), 1u);
    stop_and_wait();
}

TEST_F(ClientLoop, WithoutQueueSettingsWarnsEveryFiveSecondsAndNeverPulls) {
    // The default config here has no key, so dropping the token leaves the settings unresolvable,
    // as the missing-configuration line confirms.
    make_state([](Config& c) { c.cf_api_token.reset(); });
    // Three waits end and the fourth holds, giving four 5 s waits and four warnings.
    clock = VirtualClock(3);
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(clock.wait_for_held());

    EXPECT_THAT(clock.waits(), ElementsAre(secs(5), secs(5), secs(5), secs(5)));
    EXPECT_EQ(logs.count("Cloudflare Queue configuration missing (cf_account_id, cf_queue_id, or "
                         "cf_api_token/tavlo_key)"),
              4u);
    EXPECT_EQ(pulls(), 0u);
    stop_and_wait();
}

// Guards against the bearer token leaking into logs, even when the service's own answer repeats
// it.
TEST_F(ClientLoop, NeitherLogsNorShowsTheToken) {
    const std::string token = queue.options().api_token;
    make_state();
    // A service that echoes the request back, token included.
    queue.script_pull(FakeQueueService::json_reply(
        500, R"({"success":false,"errors":[],"echo":"Bearer )" + token + R"("})"));
    clock = VirtualClock(0);
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(clock.wait_for_held());
    stop_and_wait();

    // Exactly one pull error line; then every record, that one included, is searched for the
    // token.
    ASSERT_EQ(logs.count("error pulling from Cloudflare Queue: "), 1u);
    for (const auto& record : logs.records()) {
        EXPECT_THAT(record.message, ::testing::Not(HasSubstr(token)));
    }
}

// One record without a lease id makes the whole pull fail to parse, so even the well-formed "good"
// message is not dispatched and the loop backs off 2 s.
TEST_F(ClientLoop, APullWithOneBadRecordBacksOffAndStartsNothing) {
    make_state();
    // The second message lacks its lease id.
    queue.script_pull(FakeQueueService::json_reply(
        200, FakeQueueService::pull_answer("[" + message_json("good") +
                                           R"(,{"body":{},"id":"bad","attempts":1}])")));
    clock = VirtualClock(0);
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(clock.wait_for_held());

    EXPECT_THAT(clock.waits(), ElementsAre(secs(2)));
    EXPECT_EQ(logs.count("error pulling from Cloudflare Queue: Failed to parse Cloudflare Queue "
                         "pull response: missing field `lease_id`"),
              1u);
    EXPECT_TRUE(dispatched.ids().empty());
    stop_and_wait();
}

// A queue that takes the pull and stops answering, before or after the headers of its answer.
class HungPull : public ClientLoop, public ::testing::WithParamInterface<ScriptedReply::Hold> {
  protected:
    // The fixture gets a one-second limit, so the hung pull times out, as the "timed out" check
    // shows, instead of holding the test.
    HungPull() : ClientLoop(std::chrono::seconds(1)) {}
};

TEST_P(HungPull, EndsAtItsLimitAndTheLoopBacksOffAndPullsAgain) {
    make_state();
    ScriptedReply hung = messages_pull({"never-seen"});
    hung.hold = GetParam();
    queue.script_pull(std::move(hung));
    // Waiting in the queue while the first pull hangs.
    const std::string waiting = queue.push_json({{"n", 1}});
    // The back-off after the cut pull ends at once; the wait after the next empty pull holds.
    clock = VirtualClock(1);
    ASSERT_EQ(start(), "Client started");

    ASSERT_TRUE(clock.wait_for_held());
    const auto all = lines();
    const auto failed = std::ranges::find_if(all, [](const std::string& line) {
        return line.starts_with(
            "error pulling from Cloudflare Queue: Failed to send pull request to Cloudflare "
            "Queue: ");
    });
    ASSERT_NE(failed, all.end());
    EXPECT_THAT(*failed, HasSubstr("timed out"));
    EXPECT_EQ(logs.count("error pulling from Cloudflare Queue: "), 1u);
    EXPECT_THAT(clock.waits(), ElementsAre(secs(2), secs(2)));
    EXPECT_THAT(dispatched.ids(), ElementsAre(waiting));
    EXPECT_EQ(pulls(), 3u);
    // A timed-out pull is an ordinary failure: the client is still running.
    EXPECT_TRUE(state->client_running->load());
    // The hung connection was dropped rather than left open.
    EXPECT_TRUE(queue.wait_for_abandoned(1));
    stop_and_wait();
    EXPECT_TRUE(queue.protocol_errors().empty()) << queue.protocol_errors().front();
}

INSTANTIATE_TEST_SUITE_P(Loop, HungPull,
                         ::testing::Values(ScriptedReply::Hold::before_reply,
                                           ScriptedReply::Hold::after_head),
                         [](const auto& info) {
                             // Names the two holds for test output: no answer at all, or headers
                             // and then silence.
                             return info.param == ScriptedReply::Hold::before_reply
                                        ? std::string("NoAnswer")
                                        : std::string("HeadersOnly");
                         });

// ---- The registry rebuild at client start ----

TEST_F(ClientLoop, ClientStartReplacesTheRegistryKeepingPausesByUri) {
    make_state();
    // An old registry with two paused printers and non-zero counters; only the "office" uri
    // reappears in the listing.
    install_registry(PrinterManager{.printers = {printer("office", "ipp://h/printers/office", true),
                                                 printer("old", "ipp://h/printers/old", true)},
                                    .color_cursor = 3,
                                    .mono_cursor = 4,
                                    .selection_count = 9});
    // "lab" is listed with `false`, which the checks below show arriving as monochrome with
    // default properties. "office-2" shares office's uri but, coming after it, gets no pause.
    cups.list({FakeCups::printer("office", "ipp://h/printers/office"),
               FakeCups::printer("lab", "ipp://h/printers/lab", false),
               FakeCups::printer("office-2", "ipp://h/printers/office")});
    clock = VirtualClock(0);
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(clock.wait_for_held());

    auto manager = registry();
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->printers.size(), 3u);
    EXPECT_EQ(manager->printers[0].name, "office");
    EXPECT_TRUE(manager->printers[0].paused);
    EXPECT_EQ(manager->printers[1].name, "lab");
    EXPECT_FALSE(manager->printers[1].paused);
    EXPECT_EQ(manager->printers[1].color_mode, ColorMode::Monochrome);
    EXPECT_EQ(manager->printers[1].properties, default_printer_properties());
    EXPECT_FALSE(manager->printers[2].paused);
    EXPECT_EQ(manager->color_cursor, 0u);
    EXPECT_EQ(manager->mono_cursor, 0u);
    EXPECT_EQ(manager->selection_count, 0u);
    // This line is written only when the listing succeeds and the registry is installed; CupsDown
    // expects it absent.
    EXPECT_TRUE(has_log(log::Level::Info, "printer manager initialized in background task"));
    stop_and_wait();
}

struct CupsDownCase {
    const char* name;
    bool had_registry;
};

void PrintTo(const CupsDownCase& c, std::ostream* out) {
    *out << c.name;
}

class CupsDown : public ClientLoop, public ::testing::WithParamInterface<CupsDownCase> {};

TEST_P(CupsDown, KeepsAnExistingRegistryAndCreatesOnlyAMissingOne) {
    make_state();
    const PrinterManager before{.printers = {printer("office", "ipp://h/printers/office", true)},
                                .color_cursor = 1,
                                .mono_cursor = 2,
                                .selection_count = 3};
    if (GetParam().had_registry) {
        install_registry(before);
    }
    // A port that refuses connections stands in for a CUPS that is down.
    testing::RefusingPort refusing;
    clock = VirtualClock(0);
    state->origins.cups = refusing.url("");
    ASSERT_EQ(run(start_client(state, options())), "Client started");
    ASSERT_TRUE(clock.wait_for_held());

    auto manager = registry();
    ASSERT_TRUE(manager);
    // A failed listing leaves an existing registry untouched, counters included, and only creates
    // an empty one when there was none.
    if (GetParam().had_registry) {
        EXPECT_EQ(manager->printers, before.printers);
        EXPECT_EQ(manager->color_cursor, 1u);
        EXPECT_EQ(manager->mono_cursor, 2u);
        EXPECT_EQ(manager->selection_count, 3u);
    } else {
        EXPECT_TRUE(manager->printers.empty());
    }
    const auto records = logs.records();
    // The warning's middle carries the connection error, whose text varies, so only its start and
    // end are matched.
    const bool warned = std::ranges::any_of(records, [](const log::Record& r) {
        return r.level == log::Level::Warn &&
               r.message.starts_with("failed to get ipp printers: ") &&
               r.message.ends_with("; initializing empty manager");
    });
    EXPECT_TRUE(warned);
    EXPECT_EQ(logs.count("printer manager initialized in background task"), 0u);
    // The cycles begin anyway.
    EXPECT_EQ(pulls(), 1u);
    stop_and_wait();
}

INSTANTIATE_TEST_SUITE_P(Loop, CupsDown,
                         ::testing::Values(CupsDownCase{"WithARegistry", true},
                                           CupsDownCase{"WithoutARegistry", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientLoop, ACupsThatNeverAnswersMeetsTheListingLimit) {
    make_state();
    const PrinterManager before{.printers = {printer("office", "ipp://h/printers/office", true)},
                                .selection_count = 5};
    install_registry(before);
    cups.close();
    clock = VirtualClock(0);
    ClientLoopOptions opts = options();
    // The limit's timer runs out as soon as it starts; the listing is held by CUPS.
    opts.listing_timer = immediate_sleeper();
    ASSERT_EQ(run(start_client(state, opts)), "Client started");
    ASSERT_TRUE(clock.wait_for_held());

    EXPECT_TRUE(has_log(log::Level::Warn,
                        "failed to get ipp printers: CUPS did not answer CUPS-Get-Printers within "
                        "30 s; initializing empty manager"));
    auto manager = registry();
    ASSERT_TRUE(manager);
    // The timeout is handled like a refused connection: the old registry, with its paused printer
    // and selection count, is kept.
    EXPECT_EQ(manager->printers, before.printers);
    EXPECT_EQ(manager->selection_count, 5u);
    EXPECT_EQ(pulls(), 1u);
    stop_and_wait();
}

TEST_F(ClientLoop, AStopDuringTheListingEndsTheLoopAtItsFirstCheck) {
    make_state();
    // CUPS is closed so the listing blocks; no clock is set because this loop must never reach a
    // wait.
    cups.close();
    cups.list({FakeCups::printer("office", "ipp://h/printers/office")});
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(cups.wait_for_requests(1));

    EXPECT_EQ(stop(), "Client stopped");
    // CUPS is opened only after the stop, so the listing completes after the loop has been told to
    // stop.
    cups.open();
    ASSERT_TRUE(wait_for_log(kLoopStopped));

    // The listing ran to its end, but a stopped loop installs nothing; no pull was made.
    EXPECT_EQ(logs.count("printer manager initialized in background task"), 0u);
    // The loop's stop line is followed by its loop-stopped line. No pull was made and no registry
    // exists.
    const auto all = lines();
    const auto at = std::ranges::find(all, "client stop requested in Cloudflare Queue loop");
    ASSERT_NE(at, all.end());
    EXPECT_EQ(*(at + 1), kLoopStopped);
    EXPECT_EQ(pulls(), 0u);
    EXPECT_FALSE(registry());
}

TEST_F(ClientLoop, AnOldLoopsLateListingLeavesTheNewerLoopsRegistry) {
    make_state();
    clock = VirtualClock(0);
    cups.list({FakeCups::printer("old", "ipp://h/printers/old")});
    // The first loop's listing is held, so it is still in flight when that loop is stopped.
    cups.hold_next();
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(cups.wait_for_requests(1));
    EXPECT_EQ(stop(), "Client stopped");

    // The newer loop lists and installs while the older one's listing is still held.
    cups.list({FakeCups::printer("new", "ipp://h/printers/new")});
    // The second loop lists "new" and installs it while the first loop's listing is still held.
    ASSERT_EQ(start(), "Client started");
    ASSERT_TRUE(wait_for_log("printer manager initialized in background task"));
    ASSERT_TRUE(clock.wait_for_held());

    // Releasing the held listing lets the old loop finish. It installs nothing and only logs its
    // stop, leaving "new" in place and the client running.
    cups.release_held();
    ASSERT_TRUE(wait_for_log(kLoopStopped));
    auto manager = registry();
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->printers.size(), 1u);
    EXPECT_EQ(manager->printers[0].name, "new");
    EXPECT_EQ(logs.count("printer manager initialized in background task"), 1u);
    EXPECT_TRUE(state->client_running->load());
    stop_and_wait();
}

// ---- End to end: the real print tasks, the fake queue and file store, the bench's CUPS ----

using test::env;

// Runs the real print tasks against the fake queue, the fake file store and, when the environment
// names one, a bench CUPS.
class EndToEnd : public ClientLoop {
  protected:
    void SetUp() override {
        // File downloads go to the fake store, so tests control which files exist and when.
        make_state([this](Config& c) { c.s3_base_url = files.base_url(); });
        cups_origin_ = env("TAVLO_CUPS_URL");
        cups_port_ = env("TAVLO_CUPS_PORT");
    }

    // The bench counts as up only when both its url and port are set.
    bool bench_up() const { return !cups_origin_.empty() && !cups_port_.empty(); }

    // The real print tasks, polling every 50 ms, acknowledging to the fake queue.
    ClientLoopOptions print_options() {
        // Short sleeps, no listing timer, and the real dispatcher with a 50 ms poll keep
        // end-to-end runs quick. Without a bench, CUPS points at a refusing port.
        ClientLoopOptions opts = options();
        opts.sleeper = short_sleeper();
        opts.listing_timer = {};
        state->origins.cups = bench_up() ? cups_origin_ : refusing_.url("");
        QueueMessageOptions message;
        message.print.print_and_poll.poll_interval = std::chrono::milliseconds(50);
        opts.dispatch = state_dispatcher(*state, std::move(message));
        return opts;
    }

    // A queue uri on the bench's port, for messages that target a printer by uri rather than by
    // name.
    std::string queue_uri(const std::string& name) const {
        return "ipp://localhost:" + cups_port_ + "/printers/" + name;
    }

    // try_lock instead of waiting: a held lock fails the expectation and yields no record rather
    // than blocking the test.
    std::optional<JobRecord> record(const std::string& id) {
        auto guard = state->job_store.records->try_lock();
        EXPECT_TRUE(guard.has_value());
        if (!guard) {
            return std::nullopt;
        }
        auto it = (*guard)->find(id);
        return it == (*guard)->end() ? std::nullopt : std::optional<JobRecord>(it->second);
    }
    // Gives 0 when the lock is held.
    std::size_t record_count() {
        auto guard = state->job_store.records->try_lock();
        return guard ? (*guard)->size() : 0;
    }
    std::size_t status_lines(const std::string& id, const std::string& status) const {
        return logs.count("updated job status for " + id + " to " + status);
    }

    // A name no other test run uses, so parallel runs on one bench keep apart.
    static std::string unique(const std::string& stem) {
        // The process id and a counter together make each name distinct, for example
        // "e2e-office.pdf-4242-1".
        static std::atomic<int> counter{0};
        return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    }

    testing::FakeFileStore files;
    testing::RefusingPort refusing_;
    std::string cups_origin_;
    std::string cups_port_;
};

// The do/while makes the macro a single statement; GTEST_SKIP returns from the test body.
#define REQUIRE_BENCH()                                                         \
    do {                                                                        \
        if (!bench_up()) {                                                      \
            GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_URL unset)"; \
        }                                                                       \
    } while (false)

TEST_F(EndToEnd, ABase64MessageForOfficePrintsAndIsAcknowledgedOnce) {
    REQUIRE_BENCH();
    // The queue's name: the registry the client start just built from the bench's CUPS
    // resolves it to the queue's own uri.
    const std::string file = unique("e2e-office.pdf");
    files.put(file, test::one_page_pdf(file), "application/pdf");
    // A base64-wrapped JSON array holding one order for the printer named "office".
    const std::string id = queue.push_base64(
        nlohmann::json::array({test::sample_attributes_json(file, "office")}).dump());

    ASSERT_EQ(run(start_client(state, print_options())), "Client started");
    ASSERT_TRUE(queue.wait_for_ack_events(1, std::chrono::seconds(60)));
    // Some more pulls: nothing comes back and nothing is acknowledged twice.
    const std::size_t seen = pulls();
    ASSERT_TRUE(queue.wait_for_requests(Endpoint::Pull, seen + 3));
    stop_and_wait();

    auto record_of = record(file);
    ASSERT_TRUE(record_of);
    EXPECT_EQ(record_of->status, "Completed");
    EXPECT_EQ(status_lines(file, "Processing"), 1u);
    const auto events = queue.ack_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FakeQueueService::AckEvent::Kind::Ack);
    EXPECT_FALSE(events[0].delay_seconds);
    EXPECT_TRUE(events[0].current);
    EXPECT_TRUE(queue.acknowledged(id));
    EXPECT_EQ(queue.deliveries().size(), 1u);
    EXPECT_TRUE(queue.protocol_errors().empty()) << queue.protocol_errors().front();
}

TEST_F(EndToEnd, AFailedFileRetriesTheMessageAndTheRedeliveryPrintsOnlyThatFile) {
    REQUIRE_BENCH();
    const std::string good = unique("e2e-good.pdf");
    const std::string late = unique("e2e-late.pdf");
    files.put(good, test::one_page_pdf(good), "application/pdf");
    // `late` is not in the store yet: its download fails the first time.
    const std::string id = queue.push_json(
        nlohmann::json::array({test::sample_attributes_json(good, queue_uri("rawq")),
                               test::sample_attributes_json(late, queue_uri("rawq"))}));

    ASSERT_EQ(run(start_client(state, print_options())), "Client started");
    ASSERT_TRUE(queue.wait_for_ack_events(1, std::chrono::seconds(60)));
    auto events = queue.ack_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FakeQueueService::AckEvent::Kind::Retry);
    EXPECT_EQ(events[0].delay_seconds, 60u);
    EXPECT_TRUE(events[0].current);
    // Read while the loop still runs: the good file completed even though the message as a whole
    // was retried.
    EXPECT_EQ(record(good)->status, "Completed");
    EXPECT_EQ(record(late)->status, "Failed");

    // The retry comes due; the store has the file now.
    files.put(late, test::one_page_pdf(late), "application/pdf");
    // Moves the fake queue's time on 60 s, so the retried message comes due and is delivered
    // again.
    queue.advance(std::chrono::seconds(60));
    ASSERT_TRUE(queue.wait_for_ack_events(2, std::chrono::seconds(60)));
    stop_and_wait();

    events = queue.ack_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, FakeQueueService::AckEvent::Kind::Ack);
    EXPECT_TRUE(events[1].current);
    EXPECT_TRUE(queue.acknowledged(id));
    const auto deliveries = queue.deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].attempts, 2u);
    // Only the file that had failed went through again; the one that printed stays Completed.
    EXPECT_EQ(files.downloads(good), 1u);
    EXPECT_EQ(status_lines(good, "Completed"), 1u);
    EXPECT_EQ(record(good)->status, "Completed");
    EXPECT_EQ(status_lines(late, "Failed"), 1u);
    EXPECT_EQ(status_lines(late, "Completed"), 1u);
    EXPECT_EQ(record(late)->status, "Completed");
    EXPECT_TRUE(queue.protocol_errors().empty()) << queue.protocol_errors().front();
}

TEST_F(EndToEnd, AMonochromePrinterAddedThroughTheDeskTakesMonochromeFilesAfterAStart) {
    REQUIRE_BENCH();
    // Adding a printer needs an lpadmin login, which the bench has to export.
    const std::string user = env("TAVLO_BENCH_USER");
    const std::string password = env("TAVLO_BENCH_PASSWORD");
    if (user.empty() || password.empty()) {
        GTEST_SKIP() << "the bench exports no lpadmin user";
    }
    // Replaces the state SetUp made, adding the CUPS credentials the add-printer call uses.
    make_state([&](Config& c) {
        c.s3_base_url = files.base_url();
        c.cups_username = user;
        c.cups_password = password;
    });
    // A raw queue, as the add-printer dialog makes it: CUPS lists it with a monochrome default
    // colour mode and no color-supported.
    test::SocketSink sink;
    test::QueueGuard added(test::unique_queue_name("queue", "mono"));
    CupsAdmin admin = cups_admin(*state);
    admin.origin = cups_origin_;
    // Adds an AppSocket printer that sends to the local sink, marked monochrome, via the bench's
    // CUPS.
    const auto made = run(add_appsocket_printer(added.name(), "127.0.0.1", sink.port(),
                                                ColorMode::Monochrome, std::move(admin)));
    ASSERT_TRUE(made) << made.error();

    ASSERT_EQ(run(start_client(state, print_options())), "Client started");
    // The registry was built at this start, so it includes the printer just added.
    ASSERT_TRUE(wait_for_log("printer manager initialized in background task"));
    // Every other printer paused: office, and queues that tests beside this one make, would
    // otherwise share the files with the added printer.
    const auto manager = registry();
    ASSERT_TRUE(manager);
    ASSERT_NE(std::ranges::find(manager->printers, added.name(), &PrinterInfo::name),
              manager->printers.end());
    // Pausing every other printer leaves the added one as the only candidate for untargeted
    // orders.
    for (const PrinterInfo& printer : manager->printers) {
        if (printer.name != added.name()) {
            ASSERT_TRUE(run(set_printer_paused(state->printer_manager, printer.uri, true)));
        }
    }

    const std::string mono = unique("e2e-added-mono.pdf");
    const std::string colour = unique("e2e-added-colour.pdf");
    files.put(mono, test::one_page_pdf(mono), "application/pdf");
    files.put(colour, test::one_page_pdf(colour), "application/pdf");
    // Orders with no target printer, chosen only by colour mode.
    const auto untargeted = [](const std::string& file, const char* color) {
        nlohmann::json attributes = test::sample_attributes_json(file, "");
        attributes.erase("targetPrinter");
        attributes["color"] = color;
        return attributes;
    };
    queue.push_json(
        nlohmann::json::array({untargeted(mono, "Monochrome"), untargeted(colour, "Color")}));
    // A single Retry event: the colour order fails, so the whole message is retried while the
    // monochrome file stays Completed.
    ASSERT_TRUE(queue.wait_for_ack_events(1, std::chrono::seconds(60)));
    stop_and_wait();

    const auto mono_record = record(mono);
    ASSERT_TRUE(mono_record);
    EXPECT_EQ(mono_record->status, "Completed");
    // The monochrome order was routed to the added printer, and the sink received the job naming
    // that file.
    EXPECT_EQ(mono_record->attributes.target_printer, added.name());
    const auto job = sink.wait_for_job();
    ASSERT_TRUE(job);
    EXPECT_THAT(*job, HasSubstr(mono));
    // The added printer is no colour printer, and no other is unpaused.
    const auto colour_record = record(colour);
    ASSERT_TRUE(colour_record);
    EXPECT_EQ(colour_record->status, "Failed");
    EXPECT_EQ(logs.count("no color printer found for order"), 1u);
    EXPECT_EQ(logs.count("no monochrome printer found for order"), 0u);
    EXPECT_EQ(sink.jobs().size(), 1u);
    const auto events = queue.ack_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FakeQueueService::AckEvent::Kind::Retry);
}

// The body is plain text, so parsing fails before any printing. The message is acknowledged, no
// job record is written, and the bench is not needed.
TEST_F(EndToEnd, AnUnreadableBodyIsAcknowledgedAndWritesNoRecord) {
    // Nothing prints, so the bench is not needed: CUPS may be down.
    const std::string id = queue.push_text("this is no print order");

    ASSERT_EQ(run(start_client(state, print_options())), "Client started");
    ASSERT_TRUE(queue.wait_for_ack_events(1));
    stop_and_wait();

    const auto events = queue.ack_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FakeQueueService::AckEvent::Kind::Ack);
    EXPECT_TRUE(events[0].current);
    EXPECT_TRUE(queue.acknowledged(id));
    EXPECT_EQ(record_count(), 0u);
    EXPECT_EQ(logs.count("failed to parse message body (id: " + id +
                         "): Could not parse body string: this is no print order"),
              1u);
}

}  // namespace
}  // namespace tavlo::client_test

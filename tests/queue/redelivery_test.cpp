// A message the queue delivers again while this desk still prints it, or after its
// acknowledgement came too late, prints once: the whole path from the client loop's pulls through
// the product's dispatcher, the message task, the printer and the webhook to the queue's answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "client_support.hpp"
#include "fakes/fake_file_store.hpp"
#include "fakes/fake_ipp_server.hpp"
#include "fakes/loopback_server.hpp"
#include "print/print_and_poll.hpp"
#include "support/sample_attributes.hpp"

namespace tavlo::client_test {
namespace {

using AckEvent = testing::FakeQueueService::AckEvent;
using testing::FakeIppReply;
using testing::FakeIppRequest;

// Longer than the lease of every pull (180 s): the queue's clock moved past it.
constexpr auto kPastTheLease = std::chrono::seconds(181);

// The file's printing waits at `gate` before it starts: a download that takes longer than the
// lease.
// The file records nothing in the ledger: these tests follow the leases.
asio::awaitable<PrintOutcome> print_after_gate(StopReceiver gate,
                                               std::shared_ptr<std::atomic<int>> started,
                                               PrintServices services, FileJob job) {
    ++*started;
    co_await gate.wait();
    job.journal = {};
    co_return co_await print_and_poll(
        std::move(job), std::move(services),
        PrintAndPollOptions{.poll_interval = std::chrono::milliseconds(5)});
}

class Redelivery : public ClientFixture {
  protected:
    Redelivery() {
        printer.set_handler([this](const FakeIppRequest& request) {
            if (request.ipp && request.ipp->operation == ipp::Operation::PrintJob) {
                ++print_jobs;
                return FakeIppReply::ipp(testing::print_job_response(41));
            }
            return FakeIppReply::ipp(testing::job_state_response(9));
        });
        files.put("file-1", "%PDF-1.4 the file that must print once\n");
        make_state([this](Config& config) {
            config.s3_base_url = files.base_url();
            config.webhook_url = webhook.url("/hooks/print");
        });
        auto [open, gate] = make_stop_channel();
        gate_sender.emplace(std::move(open));
        dispatch_to_printer(std::move(gate));
    }

    ~Redelivery() override {
        open_gate();
        printer.stop();
    }

    void dispatch_to_printer(StopReceiver gate) {
        QueueMessageOptions message_options;
        message_options.print.print_file = [gate, started = started,
                                            services = print_services(*state)](FileJob job) {
            return print_after_gate(gate, started, services, std::move(job));
        };
        dispatcher = state_dispatcher(*state, std::move(message_options));
    }

    // The loop pulls every few milliseconds; its waits never hold.
    ClientLoopOptions loop_options() {
        ClientLoopOptions o = options();
        o.sleeper = short_sleeper();
        o.dispatch = dispatcher;
        return o;
    }
    std::string start_printing() { return run(start_client(state, loop_options())); }

    std::string push_order() {
        return queue.push_json(
            test::sample_attributes_json("file-1", printer.ipp_url("/printers/office")));
    }

    bool wait_for_deliveries(std::size_t count) const {
        return wait_until([&] { return queue.deliveries().size() >= count; });
    }

    // One file printed, one webhook, and the queue answered once with a live lease.
    void expect_printed_once_and_acknowledged(const std::string& id) {
        ASSERT_TRUE(queue.wait_for_ack_events(1));
        ASSERT_TRUE(wait_until([&] { return state->message_ledger->handling() == 0; }));
        EXPECT_EQ(started->load(), 1);
        EXPECT_EQ(print_jobs.load(), 1);
        EXPECT_EQ(webhook.requests().size(), 1u);
        EXPECT_TRUE(queue.acknowledged(id));
        const auto events = queue.ack_events();
        ASSERT_FALSE(events.empty());
        for (const AckEvent& event : events) {
            EXPECT_EQ(event.kind, AckEvent::Kind::Ack);
        }
        EXPECT_TRUE(events.back().current);
        EXPECT_TRUE(queue.protocol_errors().empty());
    }

    std::size_t stale_answers() const {
        std::size_t stale = 0;
        for (const AckEvent& event : queue.ack_events()) {
            stale += event.current ? 0 : 1;
        }
        return stale;
    }

    testing::FakeIppServer printer;
    testing::FakeFileStore files;
    testing::LoopbackServer webhook;
    std::atomic<int> print_jobs{0};
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
    void open_gate() { gate_sender->send(); }

    std::optional<StopSender> gate_sender;
    MessageDispatcher dispatcher;
};

TEST_F(Redelivery, ALeaseThatRunsOutWhileTheFileDownloadsRenewsTheMessageInsteadOfPrintingAgain) {
    const std::string id = push_order();
    EXPECT_EQ(start_printing(), kClientStarted);
    ASSERT_TRUE(wait_until([&] { return started->load() == 1; }));

    // Two leases run out while the download goes on; each time the loop pulls the message again.
    for (std::size_t delivery = 2; delivery <= 3; ++delivery) {
        queue.advance(kPastTheLease);
        ASSERT_TRUE(wait_for_deliveries(delivery));
        ASSERT_TRUE(wait_for_log_count("delivered again while it prints", delivery - 1));
    }
    EXPECT_EQ(state->message_ledger->lease(id), queue.deliveries().back().lease_id);
    EXPECT_TRUE(has_log(log::Level::Info,
                        "message (id: " + id +
                            ") delivered again while it prints; its answer goes with the new "
                            "lease"));

    open_gate();
    expect_printed_once_and_acknowledged(id);
    EXPECT_EQ(queue.ack_events().size(), 1u);
    EXPECT_EQ(stale_answers(), 0u);
}

TEST_F(Redelivery, AStopAndStartWhileTheFileDownloadsKeepsTheMessageItsOwnTask) {
    const std::string id = push_order();
    EXPECT_EQ(start_printing(), kClientStarted);
    ASSERT_TRUE(wait_until([&] { return started->load() == 1; }));

    // The loop is stopped in a pull that leases nothing: a pull abandoned on its way could
    // otherwise reach the queue after the clock moved and take the next delivery with it. The
    // held answer must be the old loop's: a pull already on its way when it was scripted takes
    // an ordinary answer.
    queue.script_pull(testing::FakeQueueService::held_reply(
        testing::FakeQueueService::json_reply(200, testing::FakeQueueService::pull_answer("[]"))));
    ASSERT_TRUE(wait_until([&] { return queue.scripted_pulls_left() == 0; }));
    EXPECT_EQ(stop(), kClientStopped);
    ASSERT_TRUE(wait_for_log_count(kLoopStopped, 1));
    queue.advance(kPastTheLease);
    EXPECT_EQ(start_printing(), kClientStarted);
    ASSERT_TRUE(wait_for_deliveries(2));
    ASSERT_TRUE(wait_for_log("delivered again while it prints"));

    open_gate();
    expect_printed_once_and_acknowledged(id);
    EXPECT_EQ(queue.ack_events().size(), 1u);
    EXPECT_EQ(stale_answers(), 0u);
}

TEST_F(Redelivery, ADeliveryWhileTheAcknowledgementIsOnItsWayIsAcknowledgedWithItsLease) {
    const std::string id = push_order();
    // The first acknowledgement is lost on its way: it never takes effect, and its answer comes
    // only after the lease ran out and the message was leased again.
    queue.script_ack(testing::FakeQueueService::held_reply(testing::FakeQueueService::json_reply(
        200, R"({"success":true,"errors":[],"messages":[],"result":{}})")));
    EXPECT_EQ(start_printing(), kClientStarted);
    open_gate();
    ASSERT_TRUE(queue.wait_for_requests(Endpoint::Ack, 1));
    queue.advance(kPastTheLease);
    ASSERT_TRUE(wait_for_deliveries(2));
    ASSERT_TRUE(queue.wait_for_requests(Endpoint::Ack, 2));
    queue.release_held();

    expect_printed_once_and_acknowledged(id);
    const auto answers = queue.requests_to(Endpoint::Ack);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_THAT(answers[1].body, ::testing::HasSubstr(queue.deliveries().back().lease_id));
    EXPECT_EQ(stale_answers(), 0u);
    EXPECT_TRUE(has_log(log::Level::Info, "message (id: " + id +
                                              ") was acknowledged before; acknowledging it "
                                              "again without printing"));
}

// The queue took the retry, and its redelivery came while the answer was still on its way back:
// that delivery prints.
TEST_F(Redelivery, ARetryThatTookEffectBeforeItsAnswerCameLetsTheNextDeliveryPrint) {
    files.remove("file-1");
    const std::string id = push_order();
    queue.hold_answers(Endpoint::Ack, 1, testing::ScriptedReply::Hold::before_reply);
    open_gate();
    EXPECT_EQ(start_printing(), kClientStarted);
    ASSERT_TRUE(queue.wait_for_ack_events(1));
    EXPECT_EQ(queue.ack_events()[0].kind, AckEvent::Kind::Retry);

    files.put("file-1", "%PDF-1.4 back in the store\n");
    queue.advance(std::chrono::seconds(61));
    ASSERT_TRUE(wait_for_deliveries(2));
    ASSERT_TRUE(queue.wait_for_ack_events(2));
    queue.release_held();
    EXPECT_EQ(queue.ack_events()[1].kind, AckEvent::Kind::Ack);
    EXPECT_TRUE(queue.acknowledged(id));
    EXPECT_EQ(started->load(), 2);
    EXPECT_EQ(print_jobs.load(), 1);
}

TEST_F(Redelivery, AnAcknowledgementThatCameTooLateIsSentAgainAndNothingPrints) {
    const std::string id = push_order();
    // The loop waits after its first empty pull until it is stopped: no pull sees the lease run
    // out before the acknowledgement has gone with it.
    VirtualClock held{0};
    ClientLoopOptions first = loop_options();
    first.sleeper = held.sleeper();
    EXPECT_EQ(run(start_client(state, first)), kClientStarted);
    ASSERT_TRUE(wait_until([&] { return started->load() == 1; }));
    ASSERT_TRUE(held.wait_for_held());
    queue.advance(kPastTheLease);
    open_gate();
    ASSERT_TRUE(queue.wait_for_ack_events(1));
    ASSERT_TRUE(wait_until([&] { return state->message_ledger->handling() == 0; }));
    EXPECT_EQ(stale_answers(), 1u);

    EXPECT_EQ(stop(), kClientStopped);
    ASSERT_TRUE(wait_for_log_count(kLoopStopped, 1));
    EXPECT_EQ(start_printing(), kClientStarted);
    ASSERT_TRUE(wait_for_deliveries(2));
    ASSERT_TRUE(queue.wait_for_ack_events(2));

    EXPECT_EQ(started->load(), 1);
    EXPECT_EQ(print_jobs.load(), 1);
    EXPECT_EQ(webhook.requests().size(), 1u);
    EXPECT_TRUE(queue.acknowledged(id));
    EXPECT_TRUE(queue.ack_events().back().current);
    EXPECT_TRUE(has_log(log::Level::Info, "message (id: " + id +
                                              ") was acknowledged before; acknowledging it "
                                              "again without printing"));
}

TEST_F(Redelivery, ARetriedMessagePrintsAgainOnItsNextDelivery) {
    files.remove("file-1");
    const std::string id = push_order();
    open_gate();
    EXPECT_EQ(start_printing(), kClientStarted);
    ASSERT_TRUE(queue.wait_for_ack_events(1));
    EXPECT_EQ(queue.ack_events()[0].kind, AckEvent::Kind::Retry);
    ASSERT_TRUE(wait_until([&] { return state->message_ledger->handling() == 0; }));

    files.put("file-1", "%PDF-1.4 back in the store\n");
    queue.advance(std::chrono::seconds(61));
    ASSERT_TRUE(queue.wait_for_ack_events(2));
    EXPECT_EQ(queue.ack_events()[1].kind, AckEvent::Kind::Ack);
    EXPECT_TRUE(queue.acknowledged(id));
    EXPECT_EQ(started->load(), 2);
    EXPECT_EQ(print_jobs.load(), 1);
}

}  // namespace
}  // namespace tavlo::client_test

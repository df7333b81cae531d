#include "queue/queue_message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log_targets.hpp"
#include "fakes/fake_queue_service.hpp"
#include "fakes/loopback_server.hpp"
#include "fakes/print_fixture.hpp"
#include "print/job_events.hpp"
#include "print/job_lookup.hpp"
#include "print/requeue.hpp"
#include "queue/queue_requests.hpp"
#include "support/cups_bench.hpp"
#include "support/private_cups.hpp"
#include "support/settable_clock.hpp"
#include "support/small_tmpfs.hpp"
#include "support/socket_sink.hpp"

namespace tavlo {
namespace {

using ::testing::ElementsAre;
using testing::FakeQueueService;
using testing::PrintFixture;
using namespace std::chrono_literals;

// --- the message task -------------------------------------------------------------------------

class QueueMessageTest : public PrintFixture {
  protected:
    // A message as the queue hands it out: pushed, then pulled so it has a live lease.
    CfQueueMessage deliver(const nlohmann::json& body) {
        queue.push_json(body);
        auto pulled = run(pull_queue_messages(queue_api(), settings()));
        EXPECT_TRUE(pulled) << (pulled ? "" : pulled.error());
        EXPECT_EQ(pulled ? pulled->size() : 0u, 1u);
        return pulled && !pulled->empty() ? pulled->front() : CfQueueMessage{};
    }

    QueueSettings settings() const {
        return {queue.options().account_id, queue.options().queue_id, queue.options().api_token};
    }
    QueueApi queue_api() const { return QueueApi{.http = http, .origin = queue.origin()}; }

    QueueMessageTask task_for(const CfQueueMessage& message) {
        return QueueMessageTask{
            .message_id = message.id,
            .lease_id = message.lease_id,
            .body = message.body,
            .queue = settings(),
            .queue_api = queue_api(),
            .print = services(),
        };
    }

    QueueMessageOptions options(PrintOrderOptions print = fast()) {
        return QueueMessageOptions{.print = std::move(print)};
    }

    void process(const CfQueueMessage& message, PrintOrderOptions print = fast()) {
        run(process_queue_message(task_for(message), options(std::move(print))));
    }

    static nlohmann::json body_of(const PrintAttributes& f) {
        nlohmann::json j = {
            {"fileId", f.file_id},
            {"orientation", f.orientation},
            {"color", f.color == ColorMode::Color ? "Color" : "Monochrome"},
            {"copies", f.copies},
            {"paperFormat", f.paper_format},
            {"pageRanges", f.page_ranges},
            {"numberUp", f.number_up},
            {"sides", f.sides},
            {"documentFormat", f.document_format},
            {"printScaling", f.print_scaling},
        };
        if (f.target_printer) {
            j["targetPrinter"] = *f.target_printer;
        }
        if (f.order) {
            j["order"] = *f.order;
        }
        return j;
    }

    void expect_one_event(FakeQueueService::AckEvent::Kind kind,
                          std::optional<std::uint32_t> delay) {
        ASSERT_TRUE(queue.wait_for_ack_events(1));
        const auto events = queue.ack_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, kind);
        EXPECT_EQ(events[0].delay_seconds, delay);
        EXPECT_TRUE(events[0].current);
        EXPECT_TRUE(queue.protocol_errors().empty());
    }

    FakeQueueService queue;
};

// --- deliveries of one message, through one ledger ---------------------------------------------

class RetriedMessage : public QueueMessageTest {
  protected:
    RetriedMessage() { install_registry({fake_printer("front", ColorMode::Monochrome)}); }

    // One delivery of `message` as the dispatcher hands it on: admitted to the shared ledger.
    void handle(const CfQueueMessage& message) {
        ASSERT_EQ(ledger->admit(message.id, message.lease_id), MessageLedger::Admission::Start);
        QueueMessageTask task = task_for(message);
        task.print.ledger = ledger;
        run(process_queue_message(std::move(task), options()));
    }

    // A delivery as the dispatcher takes it: a message acknowledged before is acknowledged again
    // without printing.
    void handle_any(const CfQueueMessage& message) {
        QueueMessageTask task = task_for(message);
        task.print.ledger = ledger;
        if (ledger->admit(message.id, message.lease_id) ==
            MessageLedger::Admission::AcknowledgedBefore) {
            spawn_queue_reacknowledge(pool.get_executor(), std::move(task));
            return;
        }
        run(process_queue_message(std::move(task), options()));
    }

    // The retried message once its 60 s are over (or the message whose lease ran out), pulled
    // again with a fresh lease.
    CfQueueMessage deliver_again(std::chrono::seconds after = std::chrono::seconds(61)) {
        queue.advance(after);
        auto pulled = run(pull_queue_messages(queue_api(), settings()));
        EXPECT_TRUE(pulled && pulled->size() == 1u);
        return pulled && !pulled->empty() ? pulled->front() : CfQueueMessage{};
    }

    std::size_t print_jobs_of(const std::string& file_id) const {
        std::size_t count = 0;
        for (const auto& request : print_jobs()) {
            count += request.ipp->document.find(file_id) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    PrintAttributes file_for(const std::string& stem) {
        return file("ledger-" + stem + ".ps", ColorMode::Monochrome);
    }

    std::shared_ptr<MessageLedger> ledger = std::make_shared<MessageLedger>();
};

// A file that failed once is all a redelivery prints: the files that printed stay printed and
// are not notified again.
TEST_F(RetriedMessage, ARedeliveryPrintsOnlyTheFileThatFailed) {
    const PrintAttributes first = file("first.ps", ColorMode::Monochrome);
    const PrintAttributes second = file("second.ps", ColorMode::Monochrome);
    const PrintAttributes third = file("third.ps", ColorMode::Monochrome);
    const std::string second_bytes = files.get("second.ps").value();
    files.remove("second.ps");
    const CfQueueMessage message =
        deliver(nlohmann::json::array({body_of(first), body_of(second), body_of(third)}));
    handle(message);
    ASSERT_TRUE(queue.wait_for_ack_events(1));
    EXPECT_EQ(queue.ack_events()[0].kind, FakeQueueService::AckEvent::Kind::Retry);
    EXPECT_EQ(record("second.ps")->status, "Failed");

    files.put("second.ps", second_bytes);
    handle(deliver_again());
    ASSERT_TRUE(queue.wait_for_ack_events(2));
    const auto events = queue.ack_events();
    EXPECT_EQ(events[1].kind, FakeQueueService::AckEvent::Kind::Ack);
    EXPECT_TRUE(events[1].current);
    EXPECT_TRUE(queue.acknowledged(message.id));
    EXPECT_EQ(print_jobs_of("first.ps"), 1u);
    EXPECT_EQ(print_jobs_of("second.ps"), 1u);
    EXPECT_EQ(print_jobs_of("third.ps"), 1u);
    EXPECT_EQ(files.downloads("first.ps"), 1u);
    EXPECT_EQ(files.downloads("third.ps"), 1u);
    for (const char* id : {"first.ps", "second.ps", "third.ps"}) {
        EXPECT_EQ(record(id)->status, "Completed") << id;
    }
    EXPECT_THAT(statuses("first.ps"), ElementsAre("Processing", "Completed"));
    // The message ended: its record went with the acknowledgement.
    EXPECT_TRUE(ledger->files(message.id).empty());
}

// The wall clock set forward between the answer to the queue and the redelivery (a PC that sets
// its clock late, a clock set by hand): two hours after an acknowledgement that failed, a day
// after a retry of a message of which one file failed. What printed does not print again.
TEST_F(RetriedMessage, AWallClockSetForwardBeforeTheRedeliveryPrintsNothingTwice) {
    struct Case {
        const char* name;
        bool partial;
        std::chrono::hours jump;
    };
    for (const Case c : {
             Case{"a failed acknowledgement, two hours forward", false, 2h},
             Case{"a partial failure, a day forward", true, 24h},
         }) {
        SCOPED_TRACE(c.name);
        test::SettableClock clock(std::chrono::system_clock::now());
        ledger = std::make_shared<MessageLedger>(MessageLedger::Options{.clock = clock.clock()});
        const std::string stem = c.partial ? "day" : "hours";
        const PrintAttributes printed = file_for(stem + "-printed");
        const PrintAttributes failing = file_for(stem + "-failing");
        const std::string failing_bytes = files.get(failing.file_id).value();
        nlohmann::json body = nlohmann::json::array({body_of(printed)});
        if (c.partial) {
            files.remove(failing.file_id);
            body.push_back(body_of(failing));
        } else {
            queue.script_ack(FakeQueueService::json_reply(503, R"({"success":false})"));
        }
        const std::size_t answers = queue.requests_to(FakeQueueService::Endpoint::Ack).size();
        const CfQueueMessage message = deliver(body);
        handle(message);
        ASSERT_TRUE(queue.wait_for_requests(FakeQueueService::Endpoint::Ack, answers + 1));
        EXPECT_FALSE(queue.acknowledged(message.id));

        clock.advance(c.jump);
        files.put(failing.file_id, failing_bytes);
        const std::size_t events = queue.ack_events().size();
        handle_any(deliver_again(c.partial ? std::chrono::seconds(61) : std::chrono::seconds(181)));
        ASSERT_TRUE(queue.wait_for_ack_events(events + 1));
        EXPECT_EQ(queue.ack_events().back().kind, FakeQueueService::AckEvent::Kind::Ack);
        EXPECT_TRUE(queue.ack_events().back().current);
        EXPECT_TRUE(queue.acknowledged(message.id));
        EXPECT_EQ(print_jobs_of(printed.file_id), 1u);
        EXPECT_EQ(files.downloads(printed.file_id), 1u);
        EXPECT_EQ(print_jobs_of(failing.file_id), c.partial ? 1u : 0u);
    }
}

// A ledger file that cannot be read, or a folder that takes none: the desk prints all the same.
TEST_F(RetriedMessage, ALedgerThatCannotBeWrittenOrReadStillPrints) {
    char pattern[] = "/tmp/tavlo-bad-ledger-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    std::ofstream(folder / "corrupt.sqlite3") << "no database " << std::string(4096, 'z');
    std::ofstream(folder / "blocked") << "a file where the folder should be";
    for (const std::filesystem::path& file :
         {folder / "corrupt.sqlite3", folder / "blocked" / "ledger.sqlite3"}) {
        SCOPED_TRACE(file.string());
        ledger = std::make_shared<MessageLedger>(MessageLedger::Options{.file = file});
        const PrintAttributes f = file_for(file.filename().string());
        const std::size_t events = queue.ack_events().size();
        const CfQueueMessage message = deliver(nlohmann::json::array({body_of(f)}));
        handle(message);
        ASSERT_TRUE(queue.wait_for_ack_events(events + 1));
        EXPECT_EQ(queue.ack_events().back().kind, FakeQueueService::AckEvent::Kind::Ack);
        EXPECT_EQ(record(f.file_id)->status, "Completed");
    }
    std::filesystem::remove_all(folder);
}

// A full disk fails the file as any other failure does: the message is retried, and its
// redelivery prints the file once the disk has room again.
TEST_F(RetriedMessage, AFullSpoolFailsTheFileAndTheRedeliveryPrintsIt) {
    test::SmallTmpfs disk(64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
    }
    spool_folder = disk.folder();
    const PrintAttributes big = file("big.ps", ColorMode::Monochrome);
    files.put("big.ps", "%!PS-Adobe-3.0 big.ps\n" + std::string(256 * 1024, 'x'));
    const CfQueueMessage message = deliver(nlohmann::json::array({body_of(big)}));
    handle(message);
    ASSERT_TRUE(queue.wait_for_ack_events(1));
    EXPECT_EQ(queue.ack_events()[0].kind, FakeQueueService::AckEvent::Kind::Retry);
    EXPECT_EQ(queue.ack_events()[0].delay_seconds, 60u);
    EXPECT_THAT(statuses("big.ps"), ElementsAre("Processing", "Failed"));
    EXPECT_TRUE(logs.contains(
        log::Level::Error, log::app,
        "print job failed: Cannot write the file to the spool folder: No space left on device"));
    EXPECT_EQ(print_jobs_of("big.ps"), 0u);

    ASSERT_TRUE(disk.resize(1024 * 1024));
    handle(deliver_again());
    ASSERT_TRUE(queue.wait_for_ack_events(2));
    EXPECT_EQ(queue.ack_events()[1].kind, FakeQueueService::AckEvent::Kind::Ack);
    EXPECT_EQ(record("big.ps")->status, "Completed");
    EXPECT_EQ(print_jobs_of("big.ps"), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(disk.folder()));
}

// The operator's Requeue of the failed file prints it; the message's redelivery then has nothing
// left to print and acknowledges.
TEST_F(RetriedMessage, ARequeuedFileCountsAsPrintedForItsMessage) {
    const PrintAttributes only = file("requeued.ps", ColorMode::Monochrome);
    const std::string bytes = files.get("requeued.ps").value();
    files.remove("requeued.ps");
    const CfQueueMessage message = deliver(nlohmann::json::array({body_of(only)}));
    handle(message);
    ASSERT_TRUE(queue.wait_for_ack_events(1));
    ASSERT_EQ(record("requeued.ps")->status, "Failed");

    files.put("requeued.ps", bytes);
    const auto requeued = run(requeue_stuck_job(services(ledger), "requeued.ps", "front", fast()));
    ASSERT_TRUE(requeued);
    EXPECT_EQ(record("requeued.ps")->status, "Completed");

    handle(deliver_again());
    ASSERT_TRUE(queue.wait_for_ack_events(2));
    EXPECT_EQ(queue.ack_events()[1].kind, FakeQueueService::AckEvent::Kind::Ack);
    EXPECT_TRUE(queue.acknowledged(message.id));
    EXPECT_EQ(print_jobs_of("requeued.ps"), 1u);
}

// A webhook of the test's own in the configuration; answers 200.
void use_webhook(std::shared_ptr<const Config>& config, const testing::LoopbackServer& webhook) {
    Config settings = *config;
    settings.webhook_url = webhook.url("/hooks/print");
    config = std::make_shared<const Config>(std::move(settings));
}

// Two desks started on one data folder share its ledger. The queue's lease ran out while the
// first still followed a job, so the second took the message up from the shared ledger and
// followed the same job: both see it complete, one webhook goes out.
class QueueMessageTwoDesks : public RetriedMessage {
  protected:
    std::size_t polls() const {
        std::size_t count = 0;
        for (const auto& request : printer.requests()) {
            count += request.ipp && request.ipp->operation == ipp::Operation::GetJobAttributes;
        }
        return count;
    }

    std::future<void> start(const CfQueueMessage& message, std::string lease,
                            std::shared_ptr<MessageLedger> desk) {
        EXPECT_EQ(desk->admit(message.id, lease), MessageLedger::Admission::Start);
        QueueMessageTask task = task_for(message);
        task.lease_id = std::move(lease);
        task.print.ledger = std::move(desk);
        return asio::co_spawn(asio::make_strand(pool.get_executor()),
                              process_queue_message(std::move(task), options()), asio::use_future);
    }
};

TEST_F(QueueMessageTwoDesks, SendOneWebhookPerFile) {
    char pattern[] = "/tmp/tavlo-two-desks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const MessageLedger::Options on_folder{.file = folder / "ledger.sqlite3"};
    auto first_desk = std::make_shared<MessageLedger>(on_folder);
    auto second_desk = std::make_shared<MessageLedger>(on_folder);
    testing::LoopbackServer webhook;
    use_webhook(config, webhook);
    constexpr int kMessages = 3;
    for (int i = 0; i < kMessages; ++i) {
        SCOPED_TRACE(i);
        set_job_state(5);
        const PrintAttributes f = file_for("two-desks-" + std::to_string(i));
        const CfQueueMessage message = deliver(nlohmann::json::array({body_of(f)}));
        const std::size_t polled = polls();
        std::future<void> first = start(message, message.lease_id, first_desk);
        // The first desk's job is at CUPS and recorded; then the lease runs out.
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (polls() <= polled && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GT(polls(), polled);
        std::future<void> second = start(message, message.lease_id + "-again", second_desk);
        set_job_state(9);
        first.get();
        second.get();
        EXPECT_EQ(print_jobs_of(f.file_id), 1u);
        EXPECT_EQ(webhook.requests().size(), static_cast<std::size_t>(i + 1));
    }
    first_desk.reset();
    second_desk.reset();
    std::filesystem::remove_all(folder);
}

// Stops the cupsd at the first pause, right after the job id was read, and starts it again at
// the first pause that comes 20 s after: the polls between were refused.
asio::awaitable<void> stop_for_twenty_seconds(
    std::chrono::steady_clock::duration d, test::PrivateCups* cups,
    std::optional<std::chrono::steady_clock::time_point>* stopped, bool* restarted) {
    if (!*stopped) {
        if (cups->stop()) {
            *stopped = std::chrono::steady_clock::now();
        }
    } else if (!*restarted && std::chrono::steady_clock::now() - **stopped >= 20s) {
        *restarted = cups->restart();
    }
    co_await sleep_for(d);
}

// A package upgrade restarts cupsd while a job is polled: the refused polls are asked again,
// and the job CUPS kept is followed to its end: one print, acknowledged, no retry.
TEST_F(QueueMessageTest, ACupsThatRestartsWhileAJobIsPolledPrintsItOnceWithoutARetry) {
    if (!testing::bench_cups_port()) {
        GTEST_SKIP() << "the local bench is not up, so neither is a cupsd to be had";
    }
    test::PrivateCups cups;
    ASSERT_EQ(cups.error(), "");
    PrintAttributes f =
        file("restart-" + std::to_string(::getpid()), ColorMode::Monochrome, cups.queue_uri());
    const CfQueueMessage message = deliver(nlohmann::json::array({body_of(f)}));
    std::optional<std::chrono::steady_clock::time_point> stopped;
    bool restarted = false;
    PrintOrderOptions print;
    print.print_and_poll.poll_interval = 500ms;
    print.print_and_poll.sleep = [&](std::chrono::steady_clock::duration d) {
        return stop_for_twenty_seconds(d, &cups, &stopped, &restarted);
    };
    log::LogCapture capture;
    process(message, print);

    ASSERT_TRUE(stopped);
    ASSERT_TRUE(restarted);
    expect_one_event(FakeQueueService::AckEvent::Kind::Ack, std::nullopt);
    EXPECT_GE(capture.count("failed, asking again: "), 20u);
    EXPECT_EQ(capture.count("Job ID: "), 1u);
    EXPECT_EQ(cups.completed_jobs(), 1);
    EXPECT_EQ(cups.unfinished_jobs(), 0);
}

// A cupsd that keeps no job history forgets the job once it has printed: "not found" for the job
// it took is the end of a printed job, not a stall to cancel and print again.
TEST_F(QueueMessageTest, AJobThatCupsForgotOnceItEndedCountsAsPrinted) {
    if (!testing::bench_cups_port()) {
        GTEST_SKIP() << "the local bench is not up, so neither is a cupsd to be had";
    }
    test::PrivateCups cups(false);
    ASSERT_EQ(cups.error(), "");
    PrintAttributes f =
        file("forgotten-" + std::to_string(::getpid()), ColorMode::Monochrome, cups.queue_uri());
    const CfQueueMessage message = deliver(nlohmann::json::array({body_of(f)}));
    PrintOrderOptions print = fast();
    print.print_and_poll.poll_interval = 200ms;
    log::LogCapture capture;
    process(message, print);

    expect_one_event(FakeQueueService::AckEvent::Kind::Ack, std::nullopt);
    EXPECT_EQ(capture.count("Job ID: "), 1u);
    EXPECT_EQ(capture.count("is no longer known to CUPS"), 1u);
    EXPECT_EQ(capture.count("Cancel"), 0u);
    EXPECT_EQ(cups.unfinished_jobs(), 0);
}

// Runs `act` at the pause before the second poll, once: the job is at CUPS by then and has not
// ended (its device holds it).
std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)> at_second_pause(
    std::function<void()> act) {
    auto pauses = std::make_shared<int>(0);
    return [pauses, act = std::move(act)](std::chrono::steady_clock::duration d) {
        if (++*pauses == 2) {
            act();
        }
        return sleep_for(d);
    };
}

// The shop's admin deletes the queue (lpadmin -x) while the desk's job waits on it: CUPS drops
// the job with the queue and no longer knows either. Nothing printed: the file failed, the
// message is retried, and no webhook goes out.
TEST_F(QueueMessageTest, AJobWhoseQueueWasDeletedFailsAndIsRetriedWithoutAWebhook) {
    const auto port = testing::bench_cups_port();
    if (!port || test::env("CUPS_SERVER").empty()) {
        GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_PORT unset)";
    }
    // The device holds each job well past the queue's deletion.
    test::SocketSink device(8s);
    test::QueueGuard queue_name(test::unique_queue_name("vanish", "deleted"));
    ASSERT_TRUE(test::lpadmin("-p '" + queue_name.name() + "' -E -v socket://127.0.0.1:" +
                              std::to_string(device.port()) + " -m raw"));
    testing::LoopbackServer webhook;
    use_webhook(config, webhook);
    const PrintAttributes f = file("deleted-" + std::to_string(::getpid()), ColorMode::Monochrome,
                                   "ipp://localhost:" + *port + "/printers/" + queue_name.name());
    const CfQueueMessage message = deliver(nlohmann::json::array({body_of(f)}));
    PrintOrderOptions print = fast();
    print.print_and_poll.poll_interval = 200ms;
    print.print_and_poll.sleep =
        at_second_pause([&] { EXPECT_TRUE(test::lpadmin("-x '" + queue_name.name() + "'")); });
    log::LogCapture capture;
    process(message, print);

    expect_one_event(FakeQueueService::AckEvent::Kind::Retry, 60u);
    EXPECT_TRUE(webhook.requests().empty());
    EXPECT_EQ(capture.count("Notifying webhook"), 0u);
    EXPECT_EQ(record(f.file_id)->status, "Failed");
    EXPECT_EQ(capture.count("went with its printer, which CUPS no longer knows"), 1u);
    EXPECT_EQ(capture.count("counts as printed"), 0u);
}

// A cupsd without job history forgets a job the moment it ends, printed or not. Its job-completed
// events still tell how it ended: a job cancelled with `cancel` mid-print or aborted by its device
// failed (retried, no webhook); one that completed printed once and is acknowledged.
TEST_F(QueueMessageTest, AJobThatCupsForgotEndsAsItsEventTells) {
    if (!testing::bench_cups_port()) {
        GTEST_SKIP() << "the local bench is not up, so neither is a cupsd to be had";
    }
    test::PrivateCups cups(false);
    ASSERT_EQ(cups.error(), "");
    testing::LoopbackServer webhook;
    use_webhook(config, webhook);
    test::SocketSink slow_device(8s);
    test::SocketSink device;
    // Takes a little of a job and hangs up: the socket backend's write fails and, under the
    // abort-job error policy, CUPS aborts the job.
    test::SocketSink hanging_up(0ms, 65536);
    std::string random_bytes(3'000'000, '\0');
    for (std::size_t i = 0; i < random_bytes.size(); ++i) {
        random_bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    struct Case {
        std::string name;
        std::uint16_t device_port;
        std::string queue_options;
        bool cancel_mid_print;
        std::string content;  // empty: the fixture's small file
        bool printed;
    };
    const std::vector<Case> cases = {
        {"cancelled mid-print", slow_device.port(), "", true, "", false},
        {"aborted by its device", hanging_up.port(), "-o printer-error-policy=abort-job", false,
         random_bytes, false},
        {"completed", device.port(), "", false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string queue_name = "purged" + std::to_string(&c - cases.data());
        ASSERT_TRUE(cups.tool("lpadmin -p " + queue_name +
                              " -E -v socket://127.0.0.1:" + std::to_string(c.device_port) +
                              " -m raw " + c.queue_options + " 2>/dev/null"));
        const std::size_t events = queue.ack_events().size();
        const std::size_t hooks = webhook.requests().size();
        PrintAttributes f = file(queue_name + "-" + std::to_string(::getpid()),
                                 ColorMode::Monochrome, cups.uri_of(queue_name));
        if (!c.content.empty()) {
            files.put(f.file_id, c.content);
        }
        const CfQueueMessage message = deliver(nlohmann::json::array({body_of(f)}));
        PrintOrderOptions print = fast();
        print.print_and_poll.poll_interval = 200ms;
        if (c.cancel_mid_print) {
            print.print_and_poll.sleep =
                at_second_pause([&] { EXPECT_TRUE(cups.tool("cancel -a " + queue_name)); });
        }
        log::LogCapture capture;
        process(message, print);

        ASSERT_TRUE(queue.wait_for_ack_events(events + 1));
        EXPECT_EQ(queue.ack_events().back().kind, c.printed
                                                      ? FakeQueueService::AckEvent::Kind::Ack
                                                      : FakeQueueService::AckEvent::Kind::Retry);
        EXPECT_EQ(webhook.requests().size(), hooks + (c.printed ? 1u : 0u));
        EXPECT_EQ(record(f.file_id)->status, c.printed ? "Completed" : "Stuck");
        EXPECT_EQ(capture.count("is no longer known to CUPS"), 1u);
        EXPECT_EQ(capture.count("job-completed event"), 1u);
        EXPECT_EQ(capture.count("not confirmed"), 0u);
        EXPECT_EQ(capture.count("was canceled or aborted: "), c.printed ? 0u : 1u);
        EXPECT_EQ(capture.count("Job ID: "), 1u);
    }
}

// Takes every subscription the cupsd has room for, then gives one back: room for one more. The
// count of those it took; they go with the cupsd.
asio::awaitable<std::size_t> leave_room_for_one_subscription(HttpClient& http,
                                                             boost::urls::url printer) {
    auto request = [&](ipp::Operation operation) {
        ipp::Request r = ipp::make_request(operation, {1, 1}, printer);
        r.add(ipp::GroupTag::Operation, {"requesting-user-name", {ipp::Value::name("anonymous")}});
        return r;
    };
    std::vector<std::int32_t> taken;
    while (taken.size() < 1000) {
        ipp::Request create = request(ipp::Operation::CreatePrinterSubscriptions);
        create.add(ipp::GroupTag::Subscription,
                   {"notify-pull-method", {ipp::Value::keyword("ippget")}});
        create.add(ipp::GroupTag::Subscription,
                   {"notify-events", {ipp::Value::keyword("job-completed")}});
        auto answer =
            co_await ipp::send_ipp(http, std::string(printer.buffer()), std::move(create));
        const ipp::Group* group = answer && answer->status_code <= 0x00FF
                                      ? answer->find_group(ipp::GroupTag::Subscription)
                                      : nullptr;
        const std::optional<std::int32_t> id =
            group ? integer_of(*group, "notify-subscription-id") : std::nullopt;
        if (!id) {
            break;
        }
        taken.push_back(*id);
    }
    if (!taken.empty()) {
        ipp::Request cancel = request(ipp::Operation::CancelSubscription);
        cancel.add(ipp::GroupTag::Operation,
                   {"notify-subscription-id", {ipp::Value::integer(taken.back())}});
        co_await ipp::send_ipp(http, std::string(printer.buffer()), std::move(cancel));
    }
    co_return taken.size();
}

// Files waiting together at one printer share one subscription to its job-completed events: on a
// cupsd without job history and with room for one subscription more, each of four files held at
// the stopped printer ends as its event tells, and the subscription goes with the last of them.
TEST_F(QueueMessageTest, FilesAtOnePrinterShareOneSubscriptionToItsEvents) {
    if (!testing::bench_cups_port()) {
        GTEST_SKIP() << "the local bench is not up, so neither is a cupsd to be had";
    }
    test::PrivateCups cups(false);
    ASSERT_EQ(cups.error(), "");
    auto printer = boost::urls::parse_uri(cups.queue_uri());
    ASSERT_TRUE(printer);
    ASSERT_GT(run(leave_room_for_one_subscription(*http, boost::urls::url(*printer))), 0u);
    ASSERT_TRUE(cups.tool("cupsdisable desk"));

    auto shared = std::make_shared<EventSubscriptions>();
    constexpr int kFiles = 4;
    log::LogCapture capture;
    std::vector<std::future<void>> tasks;
    for (int i = 0; i < kFiles; ++i) {
        const PrintAttributes f =
            file("shared-" + std::to_string(i) + "-" + std::to_string(::getpid()),
                 ColorMode::Monochrome, cups.queue_uri());
        QueueMessageTask task = task_for(deliver(nlohmann::json::array({body_of(f)})));
        task.print.event_subscriptions = shared;
        PrintOrderOptions print = fast();
        print.print_and_poll.poll_interval = 100ms;
        // However long a loaded machine takes to bring all four to the stopped printer, none is
        // given up for pending meanwhile.
        print.print_and_poll.limits.pending = 1200;
        print.print_and_poll.limits.total = 1200;
        tasks.push_back(asio::co_spawn(
            asio::make_strand(pool.get_executor()),
            process_queue_message(std::move(task), options(std::move(print))), asio::use_future));
    }
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (cups.unfinished_jobs() < kFiles && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(shared->held(), 1u);
    ASSERT_TRUE(cups.tool("cupsenable desk"));
    for (std::future<void>& task : tasks) {
        task.get();
    }

    ASSERT_TRUE(queue.wait_for_ack_events(kFiles));
    for (const auto& event : queue.ack_events()) {
        EXPECT_EQ(event.kind, FakeQueueService::AckEvent::Kind::Ack);
    }
    EXPECT_EQ(capture.count("job-completed event"), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(capture.count("kept no record of how it ended"), 0u);
    EXPECT_EQ(shared->held(), 0u);
    // Given back to CUPS: the room is there again.
    EXPECT_EQ(run(leave_room_for_one_subscription(*http, boost::urls::url(*printer))), 1u);
}

TEST_F(QueueMessageTest, PrintsAMessageOnTheBenchRawQueueAndAcknowledgesItOnce) {
    const auto port = testing::bench_cups_port();
    const auto sink = testing::bench_sink_dir();
    if (!port || !sink) {
        GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_PORT unset)";
    }
    // By name through the rule for names: the task prints on the bench's cupsd, wherever the
    // bench took its port.
    const std::string target = "rawq";
    const std::string token =
        "tavlo-e2e-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    PrintAttributes f = file(token, ColorMode::Monochrome, target, "order-e2e");
    const std::string content = files.get(token).value();

    const CfQueueMessage message = deliver(nlohmann::json::array({body_of(f)}));
    PrintOrderOptions print = fast();
    print.print_and_poll.poll_interval = std::chrono::milliseconds(50);
    process(message, print);

    expect_one_event(FakeQueueService::AckEvent::Kind::Ack, std::nullopt);
    EXPECT_TRUE(queue.acknowledged(message.id));
    EXPECT_THAT(statuses(token), ElementsAre("Processing", "Completed"));
    EXPECT_EQ(record(token)->attributes.target_printer, target);
    EXPECT_TRUE(logs.contains(
        log::Level::Info, log::app,
        "printing completed successfully for message (id: " + message.id + "), sending ACK"));
    // The raw queue hands the bytes to the sink unchanged.
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(*sink)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        found = found || bytes == content;
    }
    EXPECT_TRUE(found) << "no job in " << *sink << " holds the file";
}

TEST_F(QueueMessageTest, AFailedFileAsksForARetryAfterSixtySeconds) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    PrintAttributes ok = file("fine", ColorMode::Color);
    PrintAttributes missing = file("missing", ColorMode::Color);
    files.remove("missing");
    const CfQueueMessage message = deliver(nlohmann::json::array({body_of(missing), body_of(ok)}));
    process(message);
    expect_one_event(FakeQueueService::AckEvent::Kind::Retry, 60u);
    EXPECT_THAT(statuses("missing"), ElementsAre("Processing", "Failed"));
    EXPECT_THAT(statuses("fine"), ElementsAre("Processing", "Completed"));
    EXPECT_TRUE(logs.contains(
        log::Level::Warn, log::app,
        "printing failed or stuck for message (id: " + message.id + "), scheduling retry"));
    EXPECT_FALSE(queue.acknowledged(message.id));
}

TEST_F(QueueMessageTest, AnUnreadableBodyIsAcknowledgedWithoutAJobRecord) {
    const CfQueueMessage message = deliver(nlohmann::json(42));
    queue.script_ack(FakeQueueService::json_reply(500, R"({"success":false})"));
    process(message);
    ASSERT_TRUE(queue.wait_for_requests(FakeQueueService::Endpoint::Ack, 1));
    const auto acks = queue.requests_to(FakeQueueService::Endpoint::Ack);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].body,
              R"({"acks":[{"lease_id":")" + message.lease_id + R"("}],"retries":[]})");
    EXPECT_EQ(record_count(), 0u);
    EXPECT_EQ(app_lines(),
              std::vector<std::string>{"failed to parse message body (id: " + message.id +
                                       "): Invalid body format in message"});
}

TEST_F(QueueMessageTest, AnEmptyListIsAcknowledgedAfterOneChoice) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    const CfQueueMessage message = deliver(nlohmann::json::array());
    process(message);
    expect_one_event(FakeQueueService::AckEvent::Kind::Ack, std::nullopt);
    EXPECT_EQ(record_count(), 0u);
    EXPECT_EQ(registry_copy()->selection_count, 1u);
}

TEST_F(QueueMessageTest, AFailedAcknowledgementIsLogged) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    const CfQueueMessage message = deliver(body_of(file("f", ColorMode::Color)));
    queue.script_ack(FakeQueueService::json_reply(503, R"({"success":false})"));
    process(message);
    EXPECT_TRUE(logs.contains(log::Level::Error, log::app,
                              "failed to ack/retry message (id: " + message.id +
                                  "): Cloudflare Queue ack error ({\"success\":false})"));
}

TEST_F(QueueMessageTest, AnExceptionInTheDetachedTaskFailsTheFileThenRetriesTheMessage) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    const CfQueueMessage message = deliver(body_of(file("boom", ColorMode::Color)));
    PrintOrderOptions print = fast();
    print.print_file = [](FileJob) -> asio::awaitable<PrintOutcome> {
        throw std::runtime_error("printer glue exploded");
        co_return PrintOutcome{};
    };
    // The retry is held at the queue: the record is looked at while it is on its way.
    queue.script_ack(FakeQueueService::held_reply(FakeQueueService::json_reply(
        200, R"({"success":true,"errors":[],"messages":[],"result":{}})")));
    spawn_queue_message(pool.get_executor(), task_for(message), options(print));
    ASSERT_TRUE(queue.wait_for_requests(FakeQueueService::Endpoint::Ack, 1));
    const auto failed = record("boom");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, "Failed");
    EXPECT_EQ(failed->attributes.target_printer, "C1");
    queue.release_held();

    const auto sent = queue.requests_to(FakeQueueService::Endpoint::Ack);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body),
              nlohmann::json::parse(R"({"acks":[],"retries":[{"lease_id":")" + message.lease_id +
                                    R"(","delay_seconds":60}]})"));
    EXPECT_TRUE(
        logs.contains(log::Level::Error, log::app, "print job failed: printer glue exploded"));
    EXPECT_THAT(statuses("boom"), ElementsAre("Processing", "Failed"));
}

TEST_F(QueueMessageTest, DetachedTasksOfSeveralMessagesEachAnswerTheirOwn) {
    install_registry(
        {fake_printer("C1", ColorMode::Color), fake_printer("M1", ColorMode::Monochrome)});
    std::vector<CfQueueMessage> messages;
    for (int i = 0; i < 6; ++i) {
        const ColorMode mode = i % 2 ? ColorMode::Monochrome : ColorMode::Color;
        messages.push_back(deliver(body_of(file("p" + std::to_string(i), mode))));
    }
    for (const CfQueueMessage& m : messages) {
        spawn_queue_message(pool.get_executor(), task_for(m), options());
    }
    ASSERT_TRUE(queue.wait_for_ack_events(messages.size()));
    for (const CfQueueMessage& m : messages) {
        EXPECT_TRUE(queue.acknowledged(m.id)) << m.id;
    }
    EXPECT_TRUE(queue.protocol_errors().empty());
    EXPECT_EQ(registry_copy()->selection_count, messages.size());
}

}  // namespace
}  // namespace tavlo

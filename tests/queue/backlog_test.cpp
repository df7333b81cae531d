// A shop opens to a backlog: many orders wait in the queue for one printer that takes one job at
// a time. Every file prints exactly once, with one webhook, and no job is cancelled or retried
// while it waits its turn in CUPS; with two desks on the queue, both print and still each file
// once. A slow printer's backlog does not hold up a quick printer's orders, and the orders of a
// printer slower than the lease all go to CUPS in time and print once, within the queue's limit
// of deliveries. Real CUPS (the bench's cupsd, raw queues of the test's own whose devices are
// slow loopback printers), the fake queue, file store and webhook.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_support.hpp"
#include "fakes/fake_file_store.hpp"
#include "fakes/loopback_server.hpp"
#include "support/cups_bench.hpp"
#include "support/sample_attributes.hpp"
#include "support/socket_sink.hpp"

namespace tavlo::client_test {
namespace {

using AckEvent = testing::FakeQueueService::AckEvent;

// How long the printer takes a job. The polls come every 50 ms, so a job that waits behind ten
// others waits a hundred polls: far past the 30 pending polls after which a stalled job is
// cancelled.
constexpr auto kPerJob = std::chrono::milliseconds(500);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// A guard against a hang, not a speed check.
constexpr auto kBacklogLimit = std::chrono::minutes(5);

class Backlog : public ClientFixture {
  protected:
    void SetUp() override {
        if (test::bench_origin().empty() || test::env("TAVLO_CUPS_PORT").empty()) {
            GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_URL unset)";
        }
        queue_name_.emplace(test::unique_queue_name("backlog", "slow"));
        ASSERT_TRUE(test::lpadmin("-p '" + queue_name_->name() + "' -E -v socket://127.0.0.1:" +
                                  std::to_string(sink_.port()) + " -m raw"));
        make_state([this](Config& c) {
            c.s3_base_url = files_.base_url();
            c.webhook_url = webhook_.url("/hooks/print");
        });
        state->origins.cups = test::bench_origin();
    }

    void TearDown() override {
        for (auto& desk : desks_) {
            if (desk->client_running->load()) {
                run(stop_client(desk));
            }
        }
    }

    std::string target() const {
        return "ipp://localhost:" + test::env("TAVLO_CUPS_PORT") + "/printers/" +
               queue_name_->name();
    }

    // `orders` messages of `files_each` files, all waiting before any desk starts.
    void push_backlog(int orders, int files_each) {
        for (int o = 0; o < orders; ++o) {
            nlohmann::json body = nlohmann::json::array();
            for (int f = 0; f < files_each; ++f) {
                const std::string id = "backlog-" + std::to_string(o) + "-" + std::to_string(f);
                files_.put(id, "%!PS tavlo backlog file " + id + " end\n");
                file_ids_.push_back(id);
                body.push_back(test::sample_attributes_json(id, target()));
            }
            queue.push_json(body);
        }
    }

    // Starts a desk on the queue: `state` or one more of its own (its own ledger and job store),
    // with a schedule of `lease` when given.
    void start_desk(bool another, std::optional<PrintSchedule::Options> lease = std::nullopt) {
        std::shared_ptr<AppState> desk = state;
        if (another) {
            desk = make_app_state(state->config, state->origins, http, pool.executor());
        }
        if (lease) {
            // Before the desk starts: its loop and its dispatcher take the state's schedule.
            desk->print_schedule = std::make_shared<PrintSchedule>(*lease);
        }
        ClientLoopOptions opts = options();
        opts.sleeper = short_sleeper(std::chrono::milliseconds(50));
        opts.listing_timer = {};
        QueueMessageOptions message;
        message.print.print_and_poll.poll_interval = kPollInterval;
        opts.dispatch = state_dispatcher(*desk, std::move(message));
        ASSERT_EQ(run(start_client(desk, std::move(opts))), "Client started");
        desks_.push_back(desk);
    }

    // Every file printed once on the printers `sinks` (the fixture's own when none), every
    // message acknowledged once on its live lease, nothing retried or cancelled; with
    // `delivered_once`, no message was delivered twice.
    void expect_each_file_printed_once(std::size_t orders,
                                       std::vector<const test::SocketSink*> sinks = {},
                                       bool delivered_once = true) {
        if (sinks.empty()) {
            sinks.push_back(&sink_);
        }
        auto all_jobs = [&] {
            std::vector<std::string> jobs;
            for (const test::SocketSink* sink : sinks) {
                std::ranges::copy(sink->jobs(), std::back_inserter(jobs));
            }
            return jobs;
        };
        ASSERT_TRUE(wait_until([&] { return queue.messages_left() == 0; }, kBacklogLimit))
            << queue.messages_left() << " messages left";
        ASSERT_TRUE(wait_until([&] { return all_jobs().size() >= file_ids_.size(); },
                               std::chrono::seconds(30)));
        std::map<std::string, int> printed;
        for (const std::string& job : all_jobs()) {
            for (const std::string& id : file_ids_) {
                if (job.find("file " + id + " end") != std::string::npos) {
                    ++printed[id];
                }
            }
        }
        for (const std::string& id : file_ids_) {
            EXPECT_EQ(printed[id], 1) << id;
        }
        EXPECT_EQ(all_jobs().size(), file_ids_.size());
        const auto events = queue.ack_events();
        for (const AckEvent& event : events) {
            EXPECT_EQ(event.kind, AckEvent::Kind::Ack);
            // Delivered again, a message that printed past its lease is acknowledged again.
            EXPECT_TRUE(event.current || !delivered_once);
        }
        EXPECT_EQ(std::ranges::count_if(events, [](const AckEvent& e) { return e.current; }),
                  static_cast<std::ptrdiff_t>(orders));
        if (delivered_once) {
            EXPECT_EQ(events.size(), orders);
            EXPECT_EQ(queue.deliveries().size(), orders);
        }
        EXPECT_EQ(webhook_.requests().size(), file_ids_.size());
        EXPECT_EQ(logs.count("returning PendingTimeout"), 0u);
        EXPECT_EQ(logs.count("failed with explicit error"), 0u);
        EXPECT_EQ(logs.count("scheduling retry"), 0u);
        EXPECT_TRUE(queue.protocol_errors().empty());
    }

    testing::FakeFileStore files_;
    testing::LoopbackServer webhook_;
    test::SocketSink sink_{kPerJob};
    std::optional<test::QueueGuard> queue_name_;
    std::vector<std::string> file_ids_;
    std::vector<std::shared_ptr<AppState>> desks_;
};

TEST_F(Backlog, FortyOneFileOrdersEachPrintOnce) {
    push_backlog(40, 1);
    start_desk(false);
    expect_each_file_printed_once(40);
    // The desk took only what it could start; the rest waited in the queue.
    EXPECT_GE(logs.count("messages in hand; waiting for one to finish before pulling again") +
                  logs.count("messages wait unsent for their printers; waiting for one to go "
                             "before pulling again"),
              1u);
}

TEST_F(Backlog, ThirtyTwoFileOrdersEachPrintOnce) {
    push_backlog(30, 2);
    start_desk(false);
    expect_each_file_printed_once(30);
}

TEST_F(Backlog, TwoDesksOnOneQueueBothPrintAndEachFileOnce) {
    push_backlog(40, 1);
    start_desk(false);
    start_desk(true);
    expect_each_file_printed_once(40);
    // Both desks took part.
    for (const auto& desk : desks_) {
        auto guard = desk->job_store.records->try_lock();
        ASSERT_TRUE(guard.has_value());
        EXPECT_GT((*guard)->size(), 0u);
    }
}

// Two printers of the test's own: a slow one at 1 s a job and a quick one at 20 ms.
class TwoPrinters : public Backlog {
  protected:
    struct Printer {
        explicit Printer(std::chrono::milliseconds per_job, const char* stem)
            : sink(per_job), queue(test::unique_queue_name("backlog", stem)) {}
        std::string target() const {
            return "ipp://localhost:" + test::env("TAVLO_CUPS_PORT") + "/printers/" + queue.name();
        }
        test::SocketSink sink;
        test::QueueGuard queue;
    };

    void SetUp() override {
        Backlog::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (Printer* printer : {&slow_, &quick_}) {
            ASSERT_TRUE(test::lpadmin(
                "-p '" + printer->queue.name() +
                "' -E -v socket://127.0.0.1:" + std::to_string(printer->sink.port()) + " -m raw"));
        }
    }

    // `orders` one-file orders for `printer`, their file ids "{stem}-{n}".
    void push_orders(const Printer& printer, const std::string& stem, int orders) {
        for (int o = 0; o < orders; ++o) {
            const std::string id = stem + "-" + std::to_string(o);
            files_.put(id, "%!PS tavlo backlog file " + id + " end\n");
            file_ids_.push_back(id);
            queue.push_json(
                nlohmann::json::array({test::sample_attributes_json(id, printer.target())}));
        }
    }

    Printer slow_{std::chrono::milliseconds(1000), "slow"};
    Printer quick_{std::chrono::milliseconds(20), "quick"};
};

TEST_F(TwoPrinters, ASlowBacklogDoesNotHoldUpAQuickPrinter) {
    push_orders(slow_, "slow", 30);
    push_orders(quick_, "quick", 10);
    start_desk(false);
    ASSERT_TRUE(wait_until([&] { return quick_.sink.jobs().size() >= 10; }, kBacklogLimit));
    // The quick ten are through while the slow backlog still prints.
    EXPECT_LT(slow_.sink.jobs().size(), 30u);
    expect_each_file_printed_once(40, {&slow_.sink, &quick_.sink});
}

// One of two monochrome printers rejects jobs (cupsreject): the order CUPS refused there is
// retried, and its next delivery goes by the automatic choice again, to the printer that takes
// jobs, instead of to the printer it was refused by until the queue drops it.
TEST_F(TwoPrinters, AnOrderRefusedByARejectingPrinterPrintsOnTheOtherAtItsNextDelivery) {
    const std::string rejecting = slow_.queue.name();
    ASSERT_EQ(std::system(("cupsreject '" + rejecting + "' >/dev/null 2>&1").c_str()), 0);
    queue.set_max_retries(3);
    start_desk(false);
    ASSERT_TRUE(wait_for_log("printer manager initialized in background task"));
    // The taking printer first: whichever message is refused, its second choice is the third of
    // the round and comes back to it.
    auto mono = [](const Printer& printer) {
        return PrinterInfo{.uri = printer.target(),
                           .name = printer.queue.name(),
                           .properties = std::nullopt,
                           .color_mode = ColorMode::Monochrome,
                           .paused = false};
    };
    install_registry(PrinterManager{.printers = {mono(quick_), mono(slow_)}});
    for (int o = 0; o < 2; ++o) {
        const std::string id = "either-" + std::to_string(o);
        files_.put(id, "%!PS tavlo backlog file " + id + " end\n");
        file_ids_.push_back(id);
        nlohmann::json body = test::sample_attributes_json(id, "");
        body.erase("targetPrinter");
        queue.push_json(nlohmann::json::array({body}));
    }
    ASSERT_TRUE(wait_until([&] {
        return std::ranges::any_of(queue.ack_events(), [](const AckEvent& e) {
            return e.kind == AckEvent::Kind::Retry && e.current;
        });
    }));
    // The retry's 60 s, at once.
    queue.advance(std::chrono::seconds(61));
    ASSERT_TRUE(wait_until([&] { return queue.messages_left() == 0; }, kBacklogLimit));
    ASSERT_TRUE(wait_until([&] { return quick_.sink.jobs().size() >= 2; }));
    std::map<std::string, int> printed;
    for (const std::string& job : quick_.sink.jobs()) {
        for (const std::string& id : file_ids_) {
            printed[id] += job.find("file " + id + " end") != std::string::npos ? 1 : 0;
        }
    }
    for (const std::string& id : file_ids_) {
        EXPECT_EQ(printed[id], 1) << id;
    }
    EXPECT_EQ(quick_.sink.jobs().size(), 2u);
    EXPECT_TRUE(slow_.sink.jobs().empty());
    EXPECT_TRUE(queue.dropped().empty());
    EXPECT_EQ(logs.count("using printer " + rejecting + " "), 1u);
    EXPECT_EQ(webhook_.requests().size(), 2u);
}

// A lease of 12 s with 5 s kept back: the slow printer can be expected to take about six of its
// orders within what the lease leaves, so the rest wait unsent until their lease is about to run
// out and then go to CUPS all the same, to print in their turn; the quick printer's orders go
// meanwhile. With two desks each counts only its own jobs ahead, which the reserve covers: all
// are done within the lease, so neither desk is handed the other's.
class SlowerThanTheLease : public TwoPrinters, public ::testing::WithParamInterface<int> {};

TEST_P(SlowerThanTheLease, OrdersThatCannotBeDoneInTheirLeaseGoAllTheSameAndPrintOnce) {
    const PrintSchedule::Options lease{.lease = std::chrono::seconds(12),
                                       .reserve = std::chrono::seconds(5)};
    push_orders(slow_, "slow", 8);
    push_orders(quick_, "quick", 5);
    for (int desk = 0; desk < GetParam(); ++desk) {
        start_desk(desk > 0, lease);
    }
    ASSERT_TRUE(wait_until([&] { return quick_.sink.jobs().size() >= 5; }, kBacklogLimit));
    EXPECT_LT(slow_.sink.jobs().size(), 8u);
    expect_each_file_printed_once(13, {&slow_.sink, &quick_.sink}, false);
    EXPECT_GE(logs.count("sending it all the same, to wait at CUPS for its turn"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Desks, SlowerThanTheLease, ::testing::Values(1, 2));

// A printer slower than half the lease (5 s a job, a lease of 9 s with 3 s kept back): one
// delivery sees about two of its orders printed. The queue drops a message at its second
// delivery that ends unacknowledged. Six orders pulled at once go to CUPS before their lease runs
// out, and the desk pulls nothing while one of them could not be done within a fresh lease:
// each order's lease runs out at most once, and its next delivery is acknowledged.
class HalfTheLease : public TwoPrinters {
  protected:
    void SetUp() override {
        TwoPrinters::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(test::lpadmin("-p '" + poster_.queue.name() + "' -E -v socket://127.0.0.1:" +
                                  std::to_string(poster_.sink.port()) + " -m raw"));
    }

    Printer poster_{std::chrono::milliseconds(5000), "poster"};
};

TEST_F(HalfTheLease, EveryOrderPrintsOnceWithinTheQueuesRetryLimit) {
    queue.set_max_retries(1);
    push_orders(poster_, "poster", 6);
    start_desk(false, PrintSchedule::Options{.lease = std::chrono::seconds(9),
                                             .reserve = std::chrono::seconds(3)});
    expect_each_file_printed_once(6, {&poster_.sink}, false);
    EXPECT_TRUE(queue.dropped().empty());
    EXPECT_GE(logs.count("sending it all the same, to wait at CUPS for its turn"), 1u);
    EXPECT_GE(logs.count("a message in hand outlived its lease"), 1u);
    for (const auto& delivery : queue.deliveries()) {
        EXPECT_LE(delivery.attempts, 2u) << delivery.message_id;
    }
}

}  // namespace
}  // namespace tavlo::client_test

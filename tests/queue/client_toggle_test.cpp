#include "queue/client_toggle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client_support.hpp"

namespace tavlo::client_test {
namespace {

using ::testing::ElementsAre;

// A stand-in for the page's running cell: shows `shown` and keeps every write.
struct TestCell {
    std::shared_ptr<bool> shown = std::make_shared<bool>(false);
    std::shared_ptr<std::vector<bool>> writes = std::make_shared<std::vector<bool>>();
    bool peek() const { return *shown; }
    void set(bool value) const {
        *shown = value;
        writes->push_back(value);
    }
};

const char* kStarting = "starting tavlo background client loop";
const char* kSentStop = "sent stop signal to client loop";

class ClientToggle : public ClientFixture {
  protected:
    ClientToggle() {
        make_state();
        // A quick loop: the waits after empty pulls last a few milliseconds.
        clock_options_ = options();
        clock_options_.sleeper = short_sleeper();
    }

    // A click as the header's button runs it: the toggle from what the cell shows, and the state
    // afterwards written back.
    void click(const TestCell& cell) {
        cell.set(run(toggle_client_state(cell.peek(), state, clock_options_)));
    }

    std::size_t outcome_lines() const {
        std::size_t n = 0;
        for (const auto& line : lines()) {
            n += line == kClientStarted || line == kClientStopped ||
                 line == kClientAlreadyRunning || line == kClientNotRunning;
        }
        return n;
    }

    ClientLoopOptions clock_options_;
};

TEST_F(ClientToggle, StartFromStoppedRunsTheLoopAndShowsItRunning) {
    TestCell cell;
    click(cell);

    EXPECT_TRUE(state->client_running->load());
    EXPECT_TRUE(sender_stored());
    EXPECT_THAT(*cell.writes, ElementsAre(true));
    const auto all = lines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_TRUE(has_log(log::Level::Info, kStarting));
    EXPECT_TRUE(has_log(log::Level::Info, "Client started"));
    // The loop lists the printers, then pulls.
    EXPECT_TRUE(cups.wait_for_requests(1));
    EXPECT_TRUE(queue.wait_for_requests(Endpoint::Pull, 1));
}

TEST_F(ClientToggle, StopFromRunningSendsTheStopAndTheLoopEnds) {
    TestCell cell;
    click(cell);
    ASSERT_TRUE(queue.wait_for_requests(Endpoint::Pull, 1));

    click(cell);

    EXPECT_FALSE(state->client_running->load());
    EXPECT_FALSE(sender_stored());
    EXPECT_THAT(*cell.writes, ElementsAre(true, false));
    EXPECT_TRUE(has_log(log::Level::Info, kSentStop));
    EXPECT_TRUE(has_log(log::Level::Info, "Client stopped"));
    ASSERT_TRUE(wait_for_log(kLoopStopped));
    EXPECT_EQ(outcome_lines(), 2u);
}

TEST_F(ClientToggle, AStalePageShowsTheTrueStateAfterOneClick) {
    // Shows running, but the client is stopped: the click is a refused stop.
    TestCell cell;
    *cell.shown = true;
    click(cell);
    EXPECT_TRUE(has_log(log::Level::Info, "Client is not running"));
    EXPECT_EQ(logs.count(kSentStop), 0u);
    EXPECT_THAT(*cell.writes, ElementsAre(false));

    // The next click starts it.
    click(cell);
    EXPECT_TRUE(state->client_running->load());

    // Shows stopped, but the client runs: a refused start, no second loop.
    *cell.shown = false;
    click(cell);
    EXPECT_TRUE(has_log(log::Level::Info, "Client is already running"));
    EXPECT_EQ(loops_started(), 1u);
    EXPECT_THAT(*cell.writes, ElementsAre(false, true, true));
    // One outcome line per click, whatever the direction and outcome.
    EXPECT_EQ(outcome_lines(), 3u);
}

// Operator actions, in click order.
enum class Op { Start, Stop };

struct QuickCase {
    const char* name;
    std::vector<Op> ops;
    // The clicks wait behind each other on the stop sender's lock instead of running one after
    // the other.
    bool queued;
};

void PrintTo(const QuickCase& c, std::ostream* out) {
    *out << c.name;
}

class QuickClicks : public ClientToggle, public ::testing::WithParamInterface<QuickCase> {};

TEST_P(QuickClicks, LeaveTheClientRunningAfterALastStart) {
    const QuickCase& c = GetParam();
    // Every loop sits in its printer listing until the clicks are done: the moment at which an
    // older loop can still see the flag of a newer start.
    cups.close();
    std::vector<std::string> outcomes;
    if (c.queued) {
        auto held = state->stop_sender.try_lock();
        ASSERT_TRUE(held);
        auto strand = asio::make_strand(pool.executor());
        std::vector<std::future<std::string>> pending;
        for (Op op : c.ops) {
            pending.push_back(asio::co_spawn(
                strand, op == Op::Start ? start_client(state, clock_options_) : stop_client(state),
                asio::use_future));
        }
        // Each click runs up to its wait for the lock before the lock is let go.
        for (int hop = 0; hop < 3; ++hop) {
            asio::post(strand, asio::use_future).get();
        }
        held.reset();
        for (auto& f : pending) {
            outcomes.push_back(f.get());
        }
    } else {
        for (Op op : c.ops) {
            outcomes.push_back(op == Op::Start ? run(start_client(state, clock_options_)) : stop());
        }
    }
    std::size_t starts = 0;
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
        if (c.ops[i] == Op::Start) {
            starts += outcomes[i] == kClientStarted;
        }
    }
    ASSERT_EQ(loops_started(), starts);
    cups.open();

    // Every older loop ends without touching the flag; the newest one keeps pulling.
    ASSERT_TRUE(wait_for_log_count(kLoopStopped, starts - 1));
    const std::size_t seen = pulls();
    ASSERT_TRUE(queue.wait_for_requests(Endpoint::Pull, seen + 3));
    EXPECT_EQ(logs.count(kLoopStopped), starts - 1);
    EXPECT_TRUE(state->client_running->load());
    EXPECT_TRUE(sender_stored());

    EXPECT_EQ(stop(), "Client stopped");
    EXPECT_TRUE(wait_for_log_count(kLoopStopped, starts));
    EXPECT_FALSE(state->client_running->load());
}

INSTANTIATE_TEST_SUITE_P(
    Toggle, QuickClicks,
    ::testing::Values(
        QuickCase{"StartStopStart", {Op::Start, Op::Stop, Op::Start}, false},
        QuickCase{"StartStart", {Op::Start, Op::Start}, false},
        QuickCase{"ThreeRounds", {Op::Start, Op::Stop, Op::Start, Op::Stop, Op::Start}, false},
        QuickCase{"StartStopStartQueuedOnTheLock", {Op::Start, Op::Stop, Op::Start}, true},
        QuickCase{"StartStartStopStartQueuedOnTheLock",
                  {Op::Start, Op::Start, Op::Stop, Op::Start},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientToggle, StartStopStartRebuildsTheRegistryAgain) {
    cups.list({FakeCups::printer("office", "ipp://h/printers/office")});
    EXPECT_EQ(run(start_client(state, clock_options_)), kClientStarted);
    ASSERT_TRUE(queue.wait_for_requests(Endpoint::Pull, 1));
    EXPECT_EQ(stop(), kClientStopped);
    ASSERT_TRUE(wait_for_log(kLoopStopped));
    cups.list({FakeCups::printer("office", "ipp://h/printers/office"),
               FakeCups::printer("lab", "ipp://h/printers/lab")});

    EXPECT_EQ(run(start_client(state, clock_options_)), kClientStarted);
    ASSERT_TRUE(cups.wait_for_requests(2));
    ASSERT_TRUE(wait_for_log_count("printer manager initialized in background task", 2));
    auto manager = registry();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->printers.size(), 2u);
}

}  // namespace
}  // namespace tavlo::client_test

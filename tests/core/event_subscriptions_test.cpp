// The files at one printer share one subscription to its events: the first makes it, those that
// come while it is being made wait for it, the last to leave cancels it; a subscription an hour
// old takes no new files, and a maker that failed or went away leaves the next one to try.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/event_subscriptions.hpp"

namespace tavlo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPrinter = "ipp://localhost/printers/desk";
constexpr const char* kOther = "ipp://localhost/printers/other";

class EventSubscriptionsTest : public ::testing::Test {
  protected:
    EventSubscriptions shared;
    EventSubscriptions::TimePoint t0 = std::chrono::steady_clock::now();
};

TEST_F(EventSubscriptionsTest, TheFirstMakesItThoseMeanwhileWaitAndTheLastCancelsIt) {
    EventSubscriptions::Turn first = shared.take(kPrinter, t0);
    ASSERT_TRUE(first.make);
    EventSubscriptions::Turn second = shared.take(kPrinter, t0);
    ASSERT_TRUE(second.wait);
    EXPECT_FALSE(second.wait->stopped());
    // Another printer has its own.
    EXPECT_TRUE(shared.take(kOther, t0).make);

    shared.made(kPrinter, 7, t0);
    first.make->send();
    EXPECT_TRUE(second.wait->stopped());
    EXPECT_EQ(shared.join(kPrinter, t0), 7);
    EXPECT_EQ(shared.take(kPrinter, t0 + 1s).joined, 7);
    EXPECT_EQ(shared.held(), 1u);

    EXPECT_FALSE(shared.leave(kPrinter, 7));
    EXPECT_FALSE(shared.leave(kPrinter, 7));
    EXPECT_TRUE(shared.leave(kPrinter, 7));
    EXPECT_EQ(shared.held(), 0u);
    // Gone: the next file makes a new one.
    EXPECT_TRUE(shared.take(kPrinter, t0 + 2s).make);
}

TEST_F(EventSubscriptionsTest, AMakerThatGotNoneOrWentAwayLeavesTheNextToTry) {
    EventSubscriptions::Turn refused = shared.take(kPrinter, t0);
    EventSubscriptions::Turn waiting = shared.take(kPrinter, t0);
    shared.made(kPrinter, std::nullopt, t0);
    refused.make->send();
    // The waiter goes on without one rather than asking again itself.
    EXPECT_EQ(shared.join(kPrinter, t0), std::nullopt);

    {
        EventSubscriptions::Turn gone = shared.take(kPrinter, t0);
        ASSERT_TRUE(gone.make);
        waiting = shared.take(kPrinter, t0);
        ASSERT_TRUE(waiting.wait);
    }
    // Its sender went with it, without an answer: the waiter is woken, the next one makes.
    EXPECT_TRUE(waiting.wait->stopped());
    EXPECT_TRUE(shared.take(kPrinter, t0).make);
}

TEST_F(EventSubscriptionsTest, AnHourOldSubscriptionTakesNoNewFiles) {
    EventSubscriptions::Turn old = shared.take(kPrinter, t0);
    shared.made(kPrinter, 1, t0);
    old.make->send();
    EXPECT_EQ(shared.take(kPrinter, t0 + 59min).joined, 1);

    EventSubscriptions::Turn young = shared.take(kPrinter, t0 + 60min);
    ASSERT_TRUE(young.make);
    shared.made(kPrinter, 2, t0 + 60min);
    young.make->send();
    EXPECT_EQ(shared.take(kPrinter, t0 + 61min).joined, 2);
    EXPECT_EQ(shared.held(), 2u);
    // The old one's users still end on it.
    EXPECT_FALSE(shared.leave(kPrinter, 1));
    EXPECT_TRUE(shared.leave(kPrinter, 1));
    EXPECT_EQ(shared.held(), 1u);
}

}  // namespace
}  // namespace tavlo

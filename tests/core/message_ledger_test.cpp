#include "core/message_ledger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using Admission = MessageLedger::Admission;

// A ledger on a clock the test moves.
struct LedgerOnClock {
    explicit LedgerOnClock(std::size_t max_remembered = kMaxRememberedAcknowledged)
        : now(std::make_shared<MessageLedger::Clock::time_point>()),
          ledger(MessageLedger::Options{
              .remember = kRememberAcknowledged,
              .max_remembered = max_remembered,
              .now = [now = now] { return *now; },
          }) {}
    std::shared_ptr<MessageLedger::Clock::time_point> now;
    MessageLedger ledger;
};

TEST(MessageLedger, ADeliveryOfAMessageBeingHandledOnlyRenewsItsLease) {
    MessageLedger ledger;
    EXPECT_EQ(ledger.admit("m1", "L1"), Admission::Start);
    EXPECT_EQ(ledger.admit("m2", "K1"), Admission::Start);
    EXPECT_EQ(ledger.admit("m1", "L2"), Admission::Renewed);
    EXPECT_EQ(ledger.admit("m1", "L3"), Admission::Renewed);
    EXPECT_EQ(ledger.lease("m1"), "L3");
    EXPECT_EQ(ledger.lease("m2"), "K1");
    EXPECT_EQ(ledger.lease("m3"), std::nullopt);
    EXPECT_EQ(ledger.handling(), 2u);
}

TEST(MessageLedger, EndingTheHandlingHandsBackTheNewestLease) {
    MessageLedger ledger;
    ledger.admit("m1", "L1");
    ledger.admit("m1", "L2");
    EXPECT_EQ(ledger.finish("m1", true), "L2");
    EXPECT_EQ(ledger.handling(), 0u);
    EXPECT_EQ(ledger.remembered(), 1u);
    // A message this desk does not handle (acknowledged again after a late delivery).
    EXPECT_EQ(ledger.finish("m1", true), std::nullopt);
    EXPECT_EQ(ledger.remembered(), 1u);
}

TEST(MessageLedger, OnlyAnAcknowledgedMessageIsRememberedAgainstItsNextDelivery) {
    struct Case {
        const char* name;
        bool acknowledged;
        Admission next;
    };
    for (const Case c : {
             Case{"acknowledged", true, Admission::AcknowledgedBefore},
             Case{"retried", false, Admission::Start},
         }) {
        SCOPED_TRACE(c.name);
        MessageLedger ledger;
        ledger.admit("m1", "L1");
        EXPECT_EQ(ledger.finish("m1", c.acknowledged), "L1");
        EXPECT_EQ(ledger.admit("m1", "L2"), c.next);
        // An acknowledged message is not handled again: its next deliveries are acknowledged too.
        EXPECT_EQ(ledger.handling(), c.next == Admission::Start ? 1u : 0u);
    }
}

TEST(MessageLedger, AcknowledgedIdsAreRememberedForAnHour) {
    LedgerOnClock t;
    t.ledger.admit("m1", "L1");
    t.ledger.finish("m1", true);
    *t.now += kRememberAcknowledged - 1s;
    EXPECT_EQ(t.ledger.admit("m1", "L2"), Admission::AcknowledgedBefore);
    // That delivery was acknowledged again: the hour counts from then.
    *t.now += kRememberAcknowledged - 1s;
    EXPECT_EQ(t.ledger.admit("m1", "L3"), Admission::AcknowledgedBefore);
    *t.now += kRememberAcknowledged;
    EXPECT_EQ(t.ledger.admit("m1", "L4"), Admission::Start);
    EXPECT_EQ(t.ledger.remembered(), 0u);
}

TEST(MessageLedger, RememberedIdsAreBoundedInNumberOldestFirst) {
    LedgerOnClock t(3);
    for (const char* id : {"a", "b", "c", "d"}) {
        t.ledger.admit(id, "L");
        t.ledger.finish(id, true);
    }
    EXPECT_EQ(t.ledger.remembered(), 3u);
    EXPECT_EQ(t.ledger.admit("a", "L2"), Admission::Start);
    EXPECT_EQ(t.ledger.admit("d", "L2"), Admission::AcknowledgedBefore);

    // Many acknowledgements of one id keep the memory within the bound and the id remembered.
    LedgerOnClock one(3);
    one.ledger.admit("x", "L");
    one.ledger.finish("x", true);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(one.ledger.admit("x", "L" + std::to_string(i)), Admission::AcknowledgedBefore);
    }
    EXPECT_EQ(one.ledger.remembered(), 1u);
}

}  // namespace
}  // namespace tavlo

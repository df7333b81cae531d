/*
 * Checks the Reactor, which records which observer read which signal, and the Signal cells that
 * report their reads and writes to it. A Reactor::Tracking guard marks an observer as running for
 * its scope, and get() inside it subscribes that observer. set() or update() marks each subscriber
 * dirty and calls the scheduling callback once per pass, until pass_started() opens the next one.
 * Each tracked run replaces the observer's earlier reads, and an observer added with a parent also
 * marks the parent. Touching a signal from another thread aborts.
 */
#include "view/signal.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavlo::view {
namespace {

struct Fixture {
    int scheduled = 0;
    // The callback stands for posting a render. Counting its calls shows how many passes the
    // writes asked for.
    std::shared_ptr<Reactor> reactor = std::make_shared<Reactor>([this] { ++scheduled; });
};

TEST(Signal, ReadDuringTrackingSubscribesAndEqualWriteMarksDirty) {
    Fixture f;
    auto s = Signal<int>::create(f.reactor, 5);
    const ObserverId render = f.reactor->add_observer();
    {
        Reactor::Tracking t(*f.reactor, render);
        EXPECT_EQ(s.get(), 5);
    }
    EXPECT_FALSE(f.reactor->is_dirty(render));
    s.set(5);  // the same value still counts as a write
    EXPECT_TRUE(f.reactor->is_dirty(render));
    EXPECT_EQ(f.scheduled, 1);
    // version counts writes, so it is 1 even though the value did not change.
    EXPECT_EQ(s.version(), 1u);
}

TEST(Signal, WritesCoalesceIntoOnePassUntilItStarts) {
    Fixture f;
    auto a = Signal<int>::create(f.reactor, 0);
    auto b = Signal<std::string>::create(f.reactor, "");
    const ObserverId render = f.reactor->add_observer();
    {
        Reactor::Tracking t(*f.reactor, render);
        a.get();
        b.get();
    }
    a.set(1);
    b.set("x");
    a.update([](int& v) { v += 1; });
    // Three writes before any pass starts cost a single schedule.
    EXPECT_EQ(f.scheduled, 1);
    EXPECT_EQ(a.peek(), 2);
    // After the pass starts, the next write schedules again, which brings the count to 2.
    f.reactor->pass_started();
    {
        Reactor::Tracking t(*f.reactor, render);
        a.get();
    }
    a.set(3);
    EXPECT_EQ(f.scheduled, 2);
}

TEST(Signal, PeekAndUntrackedReadsDoNotSubscribe) {
    Fixture f;
    auto s = Signal<int>::create(f.reactor, 1);
    const ObserverId render = f.reactor->add_observer();
    {
        Reactor::Tracking t(*f.reactor, render);
        // peek reads the value without subscribing the running observer.
        s.peek();
    }
    s.get();  // no observer running: a handler or a task
    s.set(2);
    EXPECT_FALSE(f.reactor->is_dirty(render));
    EXPECT_EQ(f.scheduled, 0);
}

TEST(Signal, ADependencyLapsesWhenTheNextRunDoesNotReadIt) {
    Fixture f;
    auto flag = Signal<bool>::create(f.reactor, true);
    auto other = Signal<int>::create(f.reactor, 0);
    const ObserverId effect = f.reactor->add_observer();
    const auto run = [&] {
        Reactor::Tracking t(*f.reactor, effect);
        if (flag.get()) {
            other.get();
        }
    };
    run();
    flag.set(false);
    run();  // reads only `flag` now
    // other was read only in the first run. The second run dropped that subscription, so writing
    // other marks nothing, and the one schedule comes from the write to flag.
    f.reactor->pass_started();
    other.set(1);
    EXPECT_FALSE(f.reactor->is_dirty(effect));
    EXPECT_EQ(f.scheduled, 1);
}

TEST(Signal, MemoObserverMarksItsParentDirty) {
    Fixture f;
    auto s = Signal<int>::create(f.reactor, 0);
    const ObserverId render = f.reactor->add_observer();
    // memo is a child of render, so a read the memo sees dirties both.
    const ObserverId memo = f.reactor->add_observer(render);
    {
        Reactor::Tracking r(*f.reactor, render);
        // Tracking guards nest, and reads go to the innermost observer.
        Reactor::Tracking m(*f.reactor, memo);
        s.get();
    }
    s.set(1);
    EXPECT_TRUE(f.reactor->is_dirty(memo));
    EXPECT_TRUE(f.reactor->is_dirty(render));
}

TEST(Signal, RemovedObserverIsNotMarkedEvenWhenItsIdIsReused) {
    Fixture f;
    auto s = Signal<int>::create(f.reactor, 0);
    const ObserverId first = f.reactor->add_observer();
    {
        Reactor::Tracking t(*f.reactor, first);
        s.get();
    }
    // Ids are reused after removal, so the signal's old subscription must not match the new
    // observer that has the same id.
    f.reactor->remove_observer(first);
    const ObserverId second = f.reactor->add_observer();
    ASSERT_EQ(first, second);
    s.set(1);
    EXPECT_FALSE(f.reactor->is_dirty(second));
    EXPECT_EQ(f.scheduled, 0);
}

TEST(Signal, ReadingManyTimesKeepsOneSubscriptionPerObserver) {
    // A signal read by every render for hours must not grow a list per render.
    Fixture f;
    auto s = Signal<int>::create(f.reactor, 0);
    const ObserverId render = f.reactor->add_observer();
    // 2000 reads over 1000 runs still leave a single subscription, shown by one dirty mark and one
    // schedule after the write.
    for (int i = 0; i < 1000; ++i) {
        Reactor::Tracking t(*f.reactor, render);
        s.get();
        s.get();
    }
    s.set(1);
    EXPECT_TRUE(f.reactor->is_dirty(render));
    EXPECT_EQ(f.scheduled, 1);
}

TEST(Signal, ManyObserversOfOneCellEachLapseOnTheirOwn) {
    // Rows of a long list kept by memo: thousands of observers read one cell, some of them again
    // and again in runs that interleave with the others.
    Fixture f;
    auto s = Signal<int>::create(f.reactor, 0);
    std::vector<ObserverId> rows;
    for (int i = 0; i < 5000; ++i) {
        rows.push_back(f.reactor->add_observer());
    }
    const auto run = [&](std::size_t i, bool read) {
        Reactor::Tracking t(*f.reactor, rows[i]);
        if (read) {
            s.get();
        }
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        run(i, true);
    }
    // Rows 0 and 2 keep reading while row 1 alternates. Round 19 is odd, so row 1's last run reads
    // nothing and only it ends up unsubscribed.
    for (int round = 0; round < 20; ++round) {
        run(0, true);
        run(1, round % 2 == 0);  // ends reading nothing
        run(2, true);
    }
    s.set(1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(f.reactor->is_dirty(rows[i]), i != 1) << "row " << i;
    }
    EXPECT_EQ(f.scheduled, 1);
}

TEST(SignalDeathTest, TouchingASignalOffTheUiThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The thread is joined inside the block, and the abort message must contain "off the UI
    // thread".
    EXPECT_DEATH(
        {
            auto reactor = std::make_shared<Reactor>();
            auto s = Signal<int>::create(reactor, 0);
            std::thread([&] { s.set(1); }).join();
        },
        "off the UI thread");
}

}  // namespace
}  // namespace tavlo::view

/*
 * Tests Clock. A default Clock reads the system clock in whole seconds, and a Clock built from a
 * callable reads that callable instead. The free unix_seconds(time_point) drops the fraction and
 * gives 0 for any time before the epoch. Copies of a SettableClock's clock() all follow its latest
 * setting, from any thread.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/settable_clock.hpp"

namespace tavlo {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

TEST(Clock, DefaultIsTheSystemClockInWholeSeconds) {
    // The reads before and after bracket the Clock's own reading, since whole seconds taken
    // between them must fall in that range.
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch())
            .count();
    const Clock clock;
    const auto now = static_cast<long long>(clock.unix_seconds());
    const auto after =
        std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch())
            .count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(Clock, UnixSecondsDropTheFractionAndAreZeroBefore1970) {
    struct Case {
        std::chrono::nanoseconds since_epoch;
        std::uint64_t seconds;
    };
    // Fractions are truncated (999ms gives 0, 1999ms gives 1), and negative times clamp to 0
    // rather than going negative or wrapping the unsigned result.
    const Case cases[] = {
        {0s, 0},
        {999ms, 0},
        {1s, 1},
        {1999ms, 1},
        {4102444800s, 4102444800},  // 2100-01-01
        {-1ns, 0},
        {-86400s * 365 * 30, 0},
    };
    for (const auto& c : cases) {
        // Both checks below use this same converted point, so any rounding from the cast affects
        // them alike.
        const Clock::time_point at(std::chrono::duration_cast<Clock::duration>(c.since_epoch));
        EXPECT_EQ(unix_seconds(at), c.seconds) << c.since_epoch.count() << " ns";
        // A Clock made from a callable must agree with the free function for every case.
        EXPECT_EQ(Clock([at] { return at; }).unix_seconds(), c.seconds)
            << c.since_epoch.count() << " ns";
    }
}

TEST(Clock, CopiesOfASettableClockReadItsLatestTimeOnAnyThread) {
    test::SettableClock settable(Clock::time_point(100s));
    const Clock clock = settable.clock();
    // Copied before the clock is moved, yet it still reads the new time: 100s + 5s = 105.
    const Clock copy = clock;
    settable.advance(5s);
    EXPECT_EQ(copy.unix_seconds(), 105u);
    // set replaces the time rather than adding to it, so the reading is 7, not 112.
    settable.set(Clock::time_point(7s));
    std::uint64_t seen = 0;
    // Read on another thread, which shows the setting is seen across threads.
    std::thread([&] { seen = clock.unix_seconds(); }).join();
    EXPECT_EQ(seen, 7u);
}

}  // namespace
}  // namespace tavlo

// When the messages in hand go to their printers: a printer with nothing of ours booked takes the
// next message however long it prints; otherwise a message goes only when the printer can be
// expected to be done with it, and with every booked message whose files are not yet at CUPS,
// within the lease, and never more than a set number at one printer; one that cannot before its
// lease runs out goes all the same. Waiting unsent, and waiting behind another job at CUPS, takes
// no place; a message past its lease that a fresh one could not see done holds the pulls.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/print_schedule.hpp"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using Turn = PrintSchedule::Turn;

constexpr const char* kSlow = "ipp://localhost/printers/slow";
constexpr const char* kQuick = "ipp://localhost/printers/quick";

class PrintScheduleTest : public ::testing::Test {
  protected:
    // A lease of 100 s, of which 10 s are kept back: a message must be done 90 s after its pull.
    PrintSchedule schedule{PrintSchedule::Options{.lease = 100s, .reserve = 10s}};
    PrintSchedule::TimePoint t0 = PrintSchedule::SteadyClock::now();

    // Sends `id` (one file at `printer`) at `at` after pulling it at `pulled`.
    Turn offer(const std::string& id, const char* printer, std::chrono::seconds pulled,
               std::chrono::seconds at, std::size_t files = 1) {
        schedule.leased(id, t0 + pulled);
        return schedule.turn(id, {{printer, files}}, t0 + at);
    }
    // `id`'s file at `printer` went out at `from` and completed at `to`.
    void print(const std::string& id, const char* printer, std::chrono::seconds from,
               std::chrono::seconds to) {
        schedule.file_began(id, printer, t0 + from);
        schedule.file_ended(id, printer, true, t0 + to);
    }
};

TEST_F(PrintScheduleTest, APrinterWithoutJobTimesTakesOneMessageAtATime) {
    EXPECT_EQ(schedule.job_time(kSlow), 100s);
    EXPECT_EQ(offer("a", kSlow, 0s, 0s), Turn::Send);
    EXPECT_EQ(offer("b", kSlow, 0s, 0s), Turn::Wait);
    EXPECT_EQ(schedule.unsent(), 1u);
    // Another printer is not held up by it.
    EXPECT_EQ(offer("q", kQuick, 0s, 0s), Turn::Send);
    print("a", kSlow, 0s, 3s);
    schedule.release("a");
    EXPECT_EQ(schedule.job_time(kSlow), 3s);
    EXPECT_EQ(schedule.turn("b", {{kSlow, 1}}, t0 + 3s), Turn::Send);
    EXPECT_EQ(schedule.unsent(), 0u);
}

TEST_F(PrintScheduleTest, MessagesGoWhileThePrinterCanBeDoneWithThemWithinTheLease) {
    ASSERT_EQ(offer("first", kSlow, 0s, 0s), Turn::Send);
    print("first", kSlow, 0s, 10s);
    // Booked from here: "first" is done; 10 s a job, 90 s a lease.
    int sent = 0;
    for (int i = 0; i < 12; ++i) {
        if (offer("m" + std::to_string(i), kSlow, 10s, 10s) == Turn::Send) {
            ++sent;
        }
    }
    // The first goes with nothing booked; 9 jobs of 10 s end within the 90 s a lease leaves, a
    // tenth would not.
    EXPECT_EQ(sent, 9);
    EXPECT_EQ(schedule.unsent(), 3u);
    EXPECT_EQ(schedule.without_place(), 3u);
    // A printer with nothing of ours booked takes a message however long it prints.
    EXPECT_EQ(offer("big", kQuick, 10s, 10s, 50), Turn::Send);
}

TEST_F(PrintScheduleTest, AJobTimeIsItsPartAfterTheJobOfOursBeforeIt) {
    ASSERT_EQ(offer("a", kSlow, 0s, 0s), Turn::Send);
    print("a", kSlow, 0s, 4s);
    ASSERT_EQ(offer("b", kSlow, 0s, 4s), Turn::Send);
    ASSERT_EQ(offer("c", kSlow, 0s, 4s), Turn::Send);
    schedule.file_began("b", kSlow, t0 + 4s);
    schedule.file_began("c", kSlow, t0 + 4s);
    schedule.file_ended("b", kSlow, true, t0 + 7s);
    schedule.file_ended("c", kSlow, true, t0 + 9s);
    // 4, 3 and 2 s: the longest of them.
    EXPECT_EQ(schedule.job_time(kSlow), 4s);
    // A failed job's time is no job time.
    ASSERT_EQ(offer("d", kSlow, 0s, 9s), Turn::Send);
    schedule.file_began("d", kSlow, t0 + 9s);
    schedule.file_ended("d", kSlow, false, t0 + 60s);
    EXPECT_EQ(schedule.job_time(kSlow), 4s);
}

TEST_F(PrintScheduleTest, AMessageWhoseLeaseIsRunningOutGoesAllTheSame) {
    ASSERT_EQ(offer("long", kSlow, 0s, 0s), Turn::Send);
    ASSERT_EQ(offer("next", kSlow, 0s, 0s), Turn::Wait);
    EXPECT_EQ(schedule.deadline("next"), t0 + 90s);
    EXPECT_EQ(schedule.turn("next", {{kSlow, 1}}, t0 + 89s), Turn::Wait);
    EXPECT_EQ(schedule.turn("next", {{kSlow, 1}}, t0 + 90s), Turn::Late);
    EXPECT_EQ(schedule.unsent(), 0u);
    // Booked like any other: asked again, it is sent, and it counts at its printer.
    EXPECT_EQ(schedule.turn("next", {{kSlow, 1}}, t0 + 91s), Turn::Send);
    EXPECT_EQ(offer("third", kSlow, 91s, 91s), Turn::Wait);
    // A delivery while it waits renews its lease, and so its deadline.
    schedule.leased("third", t0 + 150s);
    EXPECT_EQ(schedule.deadline("third"), t0 + 240s);
    EXPECT_EQ(schedule.turn("third", {{kSlow, 1}}, t0 + 200s), Turn::Wait);
    // The printer freed: nothing of ours ahead, however long the job prints.
    schedule.release("long");
    schedule.release("next");
    EXPECT_EQ(schedule.turn("third", {{kSlow, 1}}, t0 + 200s), Turn::Send);
}

TEST_F(PrintScheduleTest, AMessageWhoseLeaseIsRunningOutPassesTheMostFilesAtAPrinter) {
    PrintSchedule capped{
        PrintSchedule::Options{.lease = 100s, .reserve = 10s, .most_at_printer = 2}};
    capped.leased("warm", t0);
    ASSERT_EQ(capped.turn("warm", {{kQuick, 1}}, t0), Turn::Send);
    capped.file_began("warm", kQuick, t0);
    capped.file_ended("warm", kQuick, true, t0 + 1s);
    capped.release("warm");
    capped.leased("a", t0 + 1s);
    ASSERT_EQ(capped.turn("a", {{kQuick, 2}}, t0 + 1s), Turn::Send);
    capped.leased("b", t0 + 1s);
    EXPECT_EQ(capped.turn("b", {{kQuick, 1}}, t0 + 1s), Turn::Wait);
    EXPECT_EQ(capped.turn("b", {{kQuick, 1}}, t0 + 91s), Turn::Late);
}

// A slow printer: 10 s a job, eleven messages pulled at 10 s, all at CUPS by their deadline.
TEST_F(PrintScheduleTest, APullWaitsWhileAMessagePastItsLeaseCannotBeDoneWithinAnother) {
    ASSERT_EQ(offer("a", kSlow, 0s, 0s), Turn::Send);
    print("a", kSlow, 0s, 10s);
    schedule.release("a");
    const std::vector<std::string> ids = {"m0", "m1", "m2", "m3", "m4", "m5",
                                          "m6", "m7", "m8", "m9", "m10"};
    std::int32_t job = 1;
    for (const std::string& id : ids) {
        const Turn turn = offer(id, kSlow, 10s, 10s);
        const Turn sent = turn == Turn::Wait ? schedule.turn(id, {{kSlow, 1}}, t0 + 100s) : turn;
        ASSERT_NE(sent, Turn::Wait) << id;
        schedule.file_began(id, kSlow, t0 + 100s);
        schedule.file_at_cups(id, kSlow, job++);
    }
    // Within the lease nothing is past it.
    EXPECT_FALSE(schedule.outlived_lease(t0 + 100s));
    // Past it, eleven jobs of 10 s are far more than a fresh lease leaves (90 s).
    EXPECT_TRUE(schedule.outlived_lease(t0 + 111s));
    // As they end, the last comes within reach: at 190 s two are left, 20 s of work.
    for (std::size_t i = 0; i + 2 < ids.size(); ++i) {
        schedule.file_ended(ids[i], kSlow, true, t0 + 100s + 10s * static_cast<int>(i + 1));
        schedule.release(ids[i]);
    }
    EXPECT_FALSE(schedule.outlived_lease(t0 + 190s));
    // A message past its lease whose own job is nearly done holds no pull.
    PrintSchedule alone{PrintSchedule::Options{.lease = 100s, .reserve = 10s}};
    alone.leased("poster", t0);
    ASSERT_EQ(alone.turn("poster", {{kSlow, 1}}, t0), Turn::Send);
    alone.file_began("poster", kSlow, t0);
    alone.file_at_cups("poster", kSlow, 1);
    EXPECT_FALSE(alone.outlived_lease(t0 + 150s));
}

TEST_F(PrintScheduleTest, ChangesWakeTheirWaitersButAskingAgainDoesNot) {
    ASSERT_EQ(offer("a", kSlow, 0s, 0s), Turn::Send);
    ASSERT_EQ(offer("b", kSlow, 0s, 0s), Turn::Wait);
    StopReceiver asked = schedule.changes();
    EXPECT_EQ(schedule.turn("b", {{kSlow, 1}}, t0 + 1s), Turn::Wait);
    schedule.behind("a", false);
    EXPECT_FALSE(asked.stopped());
    schedule.file_began("a", kSlow, t0 + 1s);
    EXPECT_TRUE(asked.stopped());
    StopReceiver freed = schedule.changes();
    schedule.release("a");
    EXPECT_TRUE(freed.stopped());
    StopReceiver told = schedule.changes();
    schedule.notify();
    EXPECT_TRUE(told.stopped());
}

TEST_F(PrintScheduleTest, ABookedMessageWithFilesStillToSendIsNotPushedPastItsLease) {
    ASSERT_EQ(offer("a", kSlow, 0s, 0s), Turn::Send);
    print("a", kSlow, 0s, 10s);
    schedule.release("a");
    // Two files, the first at CUPS: its second queues behind whatever goes meanwhile.
    ASSERT_EQ(offer("two", kSlow, 0s, 10s, 2), Turn::Send);
    schedule.file_began("two", kSlow, t0 + 10s);
    // Pulled later, "late" alone would fit (3 jobs by 40 s, its deadline 100 s); but "two" must
    // be done by 90 s: 3 jobs from 65 s would end at 95 s.
    EXPECT_EQ(offer("late", kSlow, 10s, 65s), Turn::Wait);
    // At 55 s either alone fits (3 jobs end at 85 s), not both (95 s): "late", which began
    // waiting first, is booked as "early" asks, and "early" waits.
    EXPECT_EQ(offer("early", kSlow, 10s, 55s), Turn::Wait);
    EXPECT_EQ(schedule.turn("late", {{kSlow, 1}}, t0 + 55s), Turn::Send);
    EXPECT_EQ(schedule.turn("early", {{kSlow, 1}}, t0 + 55s), Turn::Wait);
}

TEST_F(PrintScheduleTest, WaitersWhoseTurnCameAreBookedInTheirOrderWhenAnyMessageAsks) {
    ASSERT_EQ(offer("a", kSlow, 0s, 0s), Turn::Send);
    ASSERT_EQ(offer("b", kSlow, 0s, 0s), Turn::Wait);
    ASSERT_EQ(offer("c", kSlow, 0s, 0s), Turn::Wait);
    print("a", kSlow, 0s, 5s);
    schedule.release("a");
    // "d" asks first: "b" and "c", waiting before it, are booked with it, before their own next
    // asking.
    EXPECT_EQ(offer("d", kSlow, 5s, 5s), Turn::Send);
    EXPECT_EQ(schedule.unsent(), 0u);
    EXPECT_EQ(schedule.turn("b", {{kSlow, 1}}, t0 + 6s), Turn::Send);
    EXPECT_EQ(schedule.turn("c", {{kSlow, 1}}, t0 + 6s), Turn::Send);
}

TEST_F(PrintScheduleTest, AJobAtCupsBehindAnOpenJobOfOursAtItsPrinterTakesNoPlace) {
    ASSERT_EQ(offer("warm", kQuick, 0s, 0s), Turn::Send);
    print("warm", kQuick, 0s, 1s);
    schedule.release("warm");
    for (const char* id : {"a", "b", "c"}) {
        ASSERT_EQ(offer(id, kQuick, 1s, 1s), Turn::Send);
        schedule.file_began(id, kQuick, t0 + 1s);
    }
    ASSERT_EQ(offer("s", kSlow, 1s, 1s), Turn::Send);
    schedule.file_began("s", kSlow, t0 + 1s);
    // Still downloading, each takes a place.
    EXPECT_EQ(schedule.without_place(), 0u);
    // CUPS holds c (job 10) and a (job 11): a waits behind c; b, not yet at CUPS, and the slow
    // printer's first job take places.
    schedule.file_at_cups("c", kQuick, 10);
    schedule.file_at_cups("a", kQuick, 11);
    schedule.file_at_cups("s", kSlow, 4);
    EXPECT_EQ(schedule.without_place(), 1u);
    // CUPS prints in the order of the job ids, not of the answers: b, job 9, is first.
    schedule.file_at_cups("b", kQuick, 9);
    EXPECT_EQ(schedule.without_place(), 2u);
    // b ended: c is first at its printer and takes a place again, a still waits.
    schedule.file_ended("b", kQuick, true, t0 + 2s);
    EXPECT_EQ(schedule.without_place(), 1u);
    // What the poll says counts too: the first one waiting behind another program's job.
    schedule.behind("c", true);
    EXPECT_EQ(schedule.without_place(), 2u);
}

TEST_F(PrintScheduleTest, APrinterTakesNoMoreThanItsMostFilesOfOursAtOnce) {
    PrintSchedule capped{
        PrintSchedule::Options{.lease = 100s, .reserve = 10s, .most_at_printer = 3}};
    capped.leased("warm", t0);
    ASSERT_EQ(capped.turn("warm", {{kQuick, 1}}, t0), Turn::Send);
    capped.file_began("warm", kQuick, t0);
    capped.file_ended("warm", kQuick, true, t0 + 1s);
    capped.release("warm");
    auto offer_to = [&](const std::string& id, PrintSchedule::Plan plan) {
        capped.leased(id, t0 + 1s);
        return capped.turn(id, plan, t0 + 1s);
    };
    EXPECT_EQ(offer_to("a", {{kQuick, 2}}), Turn::Send);
    EXPECT_EQ(offer_to("b", {{kQuick, 2}}), Turn::Wait);
    // One file more still fits.
    EXPECT_EQ(offer_to("c", {{kQuick, 1}}), Turn::Send);
    // Another printer is not held up by it, and one with nothing booked takes more than the most.
    EXPECT_EQ(offer_to("s", {{kSlow, 5}}), Turn::Send);
    capped.release("a");
    EXPECT_EQ(capped.turn("b", {{kQuick, 2}}, t0 + 2s), Turn::Send);
}

}  // namespace
}  // namespace tavlo

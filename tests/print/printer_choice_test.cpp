/*
 * Tests the round-robin printer choice: select_printers on a PrinterManager value, the colour and
 * monochrome pools it draws from, and choose_printers, which makes the same choice on a registry
 * shared behind an AsyncMutex. The table test runs each case's steps on one copy of a start
 * registry, pausing or resuming printers before a step where asked. It then compares the chosen
 * names, the monochrome tray and the three counters. The other tests cover pool references, copied
 * selections, an absent registry, and distinct counter values for concurrent choices.
 */
#include "print/printer_choice.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_here.hpp"

namespace tavlo {
namespace {

// The URI is built from name before .name moves it; designated initializers run in declaration
// order, so swapping the two fields would make the URI read a moved-from string.
PrinterInfo printer(std::string name, ColorMode mode, bool paused = false) {
    return PrinterInfo{
        .uri = "ipp://localhost:631/printers/" + name,
        .name = std::move(name),
        .properties = std::nullopt,
        .color_mode = mode,
        .paused = paused,
    };
}

PrinterInfo color(std::string name, bool paused = false) {
    return printer(std::move(name), ColorMode::Color, paused);
}
PrinterInfo mono(std::string name, bool paused = false) {
    return printer(std::move(name), ColorMode::Monochrome, paused);
}

// Largest counter value, used to start a counter one or two steps before it wraps to zero.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One select_printers call: what it asks for and what it must return. The tray is expected on
// mono_media_source even when nothing monochrome is wanted or found.
struct Step {
    bool want_color;
    bool want_mono;
    // Expected: printer names ("" for none) and the tray.
    std::string color;
    std::string mono;
    std::string tray;
    // Applied to the registry before the choice (e.g. a pause between two messages).
    std::vector<std::pair<std::string, bool>> pause_before = {};
};

// A named scenario: the registry to start from and the steps run in order on one copy of it.
struct Case {
    std::string name;
    PrinterManager start;
    std::vector<Step> steps;
    std::uint64_t color_cursor, mono_cursor, selection_count;  // after the last step
};

class SelectPrintersTable : public testing::TestWithParam<Case> {};

// A pause set at one step stays for every later step because the loop edits one copy of the
// registry; PoolShrinksBetweenChoices relies on this to keep B out of its second choice too.
TEST_P(SelectPrintersTable, ChoosesRoundRobinAndAdvancesItsCounters) {
    const Case& c = GetParam();
    PrinterManager manager = c.start;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        // Sets the flag on every printer of that name; an unknown name changes nothing.
        for (const auto& [name, paused] : step.pause_before) {
            for (PrinterInfo& p : manager.printers) {
                if (p.name == name) {
                    p.paused = paused;
                }
            }
        }
        const PrinterSelection s = select_printers(manager, step.want_color, step.want_mono);
        // Placed before the expectations so each failure names its step, counted from 1.
        SCOPED_TRACE("choice " + std::to_string(i + 1));
        EXPECT_EQ(s.color_printer ? s.color_printer->name : "", step.color);
        EXPECT_EQ(s.mono_printer ? s.mono_printer->name : "", step.mono);
        EXPECT_EQ(s.color_media_source, std::nullopt);
        EXPECT_EQ(s.mono_media_source, step.tray);
        if (s.color_printer) {
            EXPECT_EQ(s.color_printer->color_mode, ColorMode::Color);
        }
        if (s.mono_printer) {
            EXPECT_EQ(s.mono_printer->color_mode, ColorMode::Monochrome);
        }
    }
    // The cases show the counter rules: a cursor moves by one only when its side is wanted and its
    // pool is non-empty, while selection_count moves on every call and its parity picks the tray
    // (even gives tray-1, odd tray-4).
    EXPECT_EQ(manager.color_cursor, c.color_cursor);
    EXPECT_EQ(manager.mono_cursor, c.mono_cursor);
    EXPECT_EQ(manager.selection_count, c.selection_count);
}

// Two colour printers and one monochrome printer, none paused, with every counter at zero.
const PrinterManager kAbm{.printers = {color("A"), color("B"), mono("M")}};

// Trace of PoolShrinksBetweenChoices: with B paused the colour pool is {A, C}, so cursor 4 gives 4
// % 2 = 0 (A) and 5 % 2 = 1 (C), ending at 6. In SelectionCountWraps the count starts at kMax - 1,
// which is even, giving tray-1 then tray-4; it then wraps to 0 and 1 and the alternation goes on.
// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectPrintersTable,
    testing::Values(
        Case{"ThreeMixedBatches",
             kAbm,
             {{true, true, "A", "M", "tray-1"},
              {true, true, "B", "M", "tray-4"},
              {true, true, "A", "M", "tray-1"}},
             3,
             3,
             3},
        Case{"MonochromeOnlyBatchLeavesTheColourCursor",
             kAbm,
             {{true, true, "A", "M", "tray-1"},
              {false, true, "", "M", "tray-4"},
              {true, true, "B", "M", "tray-1"}},
             2,
             3,
             3},
        Case{"NothingWantedStillMovesTheTray",
             kAbm,
             {{false, false, "", "", "tray-1"},
              {false, false, "", "", "tray-4"},
              {false, true, "", "M", "tray-1"}},
             0,
             1,
             3},
        Case{"AllColourPrintersPaused",
             PrinterManager{.printers = {color("A", true), mono("M"), color("B", true)},
                            .color_cursor = 5},
             {{true, true, "", "M", "tray-1"}},
             5,
             1,
             1},
        Case{"PoolShrinksBetweenChoices",
             PrinterManager{.printers = {color("A"), color("B"), color("C")}, .color_cursor = 4},
             {{true, false, "A", "", "tray-1", {{"B", true}}}, {true, false, "C", "", "tray-4"}},
             6,
             0,
             2},
        Case{"PausedPrinterComesBackAtTheNextChoice",
             PrinterManager{.printers = {color("A"), color("B", true)}},
             {{true, false, "A", "", "tray-1"}, {true, false, "B", "", "tray-4", {{"B", false}}}},
             2,
             0,
             2},
        Case{"ColourPrintersNeverTakeMonochrome",
             PrinterManager{.printers = {color("A"), color("B")}},
             {{false, true, "", "", "tray-1"}, {true, true, "A", "", "tray-4"}},
             1,
             0,
             2},
        Case{"MonochromePrintersNeverTakeColour",
             PrinterManager{.printers = {mono("M"), mono("N")}},
             {{true, true, "", "M", "tray-1"}, {true, true, "", "N", "tray-4"}},
             0,
             2,
             2},
        Case{"EmptyRegistry", PrinterManager{}, {{true, true, "", "", "tray-1"}}, 0, 0, 1},
        Case{"SelectionCountWrapsWithoutBreakingTheAlternation",
             PrinterManager{.printers = {mono("M")}, .selection_count = kMax - 1},
             {{false, true, "", "M", "tray-1"},
              {false, true, "", "M", "tray-4"},
              {false, true, "", "M", "tray-1"},
              {false, true, "", "M", "tray-4"}},
             0,
             4,
             2},
        // 2^64 - 1 is divisible by 3 and by 5, so the last position before the wrap is 0 as
        // well: the wrap repeats A once.
        Case{"CursorWraps",
             PrinterManager{.printers = {color("A"), color("B"), color("C")},
                            .color_cursor = kMax - 1},
             {{true, false, "C", "", "tray-1"},
              {true, false, "A", "", "tray-4"},
              {true, false, "A", "", "tray-1"},
              {true, false, "B", "", "tray-4"}},
             2,
             0,
             4}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Paused printers are left out and list order is kept; the address checks show each entry refers
// to an element of printers, so a pool must not outlive that vector.
TEST(PrinterPools, HoldReferencesIntoTheListInListOrder) {
    const std::vector<PrinterInfo> printers = {color("A"),      mono("M"),  color("B", true),
                                               mono("N", true), color("C"), mono("O")};
    const auto colour = color_printer_pool(printers);
    const auto monochrome = mono_printer_pool(printers);
    ASSERT_EQ(colour.size(), 2u);
    EXPECT_EQ(&colour[0].get(), &printers[0]);
    EXPECT_EQ(&colour[1].get(), &printers[4]);
    ASSERT_EQ(monochrome.size(), 2u);
    EXPECT_EQ(&monochrome[0].get(), &printers[1]);
    EXPECT_EQ(&monochrome[1].get(), &printers[5]);
}

// The list is cleared and the manager destroyed before the selection is read, yet URI, properties
// and name are still there, so the selection owns copies.
TEST(SelectPrinters, ChosenPrintersAreCopiesThatOutliveTheRegistry) {
    PrinterSelection selection;
    {
        PrinterManager manager{.printers = {color("A"), mono("M")}};
        manager.printers[0].properties = default_printer_properties();
        selection = select_printers(manager, true, true);
        manager.printers.clear();
    }
    ASSERT_TRUE(selection.color_printer && selection.mono_printer);
    EXPECT_EQ(selection.color_printer->uri, "ipp://localhost:631/printers/A");
    EXPECT_EQ(selection.color_printer->properties, default_printer_properties());
    EXPECT_EQ(selection.mono_printer->name, "M");
}

using test::run_here;

// With the optional empty every field stays empty; try_lock succeeding afterwards shows the lock
// was released, and the optional is still empty.
TEST(ChoosePrinters, WithoutARegistryMakesNoChoiceAtAll) {
    auto registry = std::make_shared<AsyncMutex<std::optional<PrinterManager>>>();
    const PrinterSelection s = run_here(choose_printers(registry, true, true));
    EXPECT_EQ(s.color_printer, std::nullopt);
    EXPECT_EQ(s.mono_printer, std::nullopt);
    EXPECT_EQ(s.color_media_source, std::nullopt);
    EXPECT_EQ(s.mono_media_source, std::nullopt);
    auto guard = registry->try_lock();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->operator*().has_value());
}

// Both calls share one registry, so the second continues the first's counters: B is next, and
// count 1 gives tray-4 although no monochrome printer is wanted.
TEST(ChoosePrinters, ChoosesFromTheSharedRegistryAndReleasesTheLock) {
    auto registry = std::make_shared<AsyncMutex<std::optional<PrinterManager>>>(kAbm);
    const PrinterSelection first = run_here(choose_printers(registry, true, true));
    const PrinterSelection second = run_here(choose_printers(registry, true, false));
    EXPECT_EQ(first.color_printer->name, "A");
    EXPECT_EQ(first.mono_media_source, "tray-1");
    EXPECT_EQ(second.color_printer->name, "B");
    EXPECT_EQ(second.mono_printer, std::nullopt);
    EXPECT_EQ(second.mono_media_source, "tray-4");
    auto guard = registry->try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ((**guard)->selection_count, 2u);
}

// Choices from the worker pool and from another thread's event loop (as the window's tasks are)
// meet at the registry lock: each takes its own counter values, so with as many printers as
// choices every printer is taken exactly once and the trays split evenly.
TEST(ChoosePrinters, ConcurrentChoicesEachTakeTheirOwnCounters) {
    // Printers go in as C0, M0, C1, M1 and so on, so the choice that reads cursor value k takes Ck
    // and Mk.
    constexpr int kChoices = 64;
    PrinterManager start;
    for (int i = 0; i < kChoices; ++i) {
        start.printers.push_back(color("C" + std::to_string(i)));
        start.printers.push_back(mono("M" + std::to_string(i)));
    }
    auto registry = std::make_shared<AsyncMutex<std::optional<PrinterManager>>>(start);

    // Even choices run on a strand of a four-thread pool, odd ones on an io_context with its own
    // thread; the work guard keeps that thread's run from returning early.
    asio::thread_pool pool(4);
    asio::io_context other;
    auto keep = asio::make_work_guard(other);
    std::thread other_thread([&] { other.run(); });

    std::vector<std::future<PrinterSelection>> results;
    for (int i = 0; i < kChoices; ++i) {
        if (i % 2 == 0) {
            results.push_back(asio::co_spawn(asio::make_strand(pool.get_executor()),
                                             choose_printers(registry, true, true),
                                             asio::use_future));
        } else {
            results.push_back(
                asio::co_spawn(other, choose_printers(registry, true, true), asio::use_future));
        }
    }
    std::map<std::string, int> taken;
    std::map<std::string, int> trays;
    for (auto& result : results) {
        const PrinterSelection s = result.get();
        ASSERT_TRUE(s.color_printer && s.mono_printer);
        ++taken[s.color_printer->name];
        ++taken[s.mono_printer->name];
        // The colour and monochrome cursors move together here, so one choice takes Ci and Mi.
        EXPECT_EQ(s.color_printer->name.substr(1), s.mono_printer->name.substr(1));
        ++trays[*s.mono_media_source];
    }
    // get has already waited for every choice, so dropping the guard lets other.run return and the
    // joins finish.
    keep.reset();
    other_thread.join();
    pool.join();

    // 128 names each taken once means no two choices read the same cursor value; 32 of each tray
    // means each count from 0 to 63 was used once.
    EXPECT_EQ(taken.size(), 2u * kChoices);
    for (const auto& [name, count] : taken) {
        EXPECT_EQ(count, 1) << name;
    }
    EXPECT_EQ(trays["tray-1"], kChoices / 2);
    EXPECT_EQ(trays["tray-4"], kChoices / 2);
    auto guard = registry->try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ((**guard)->selection_count, std::uint64_t{kChoices});
    EXPECT_EQ((**guard)->color_cursor, std::uint64_t{kChoices});
    EXPECT_EQ((**guard)->mono_cursor, std::uint64_t{kChoices});
}

}  // namespace
}  // namespace tavlo

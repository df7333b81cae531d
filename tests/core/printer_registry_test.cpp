/*
 * Checks the routines that act on the printer registry. set_printer_paused is a coroutine that
 * locks the async mutex around a shared optional PrinterManager and flips the paused flag of the
 * printer found by exact URI. The plain helpers are update_printer_record, which picks a printer
 * by name or URI fragment and replaces its properties and colour mode, and paused_by_name, which
 * maps names to paused flags. The fixture starts with an empty registry, installs printer lists
 * and reads flags back through try_lock, and captures log records so the info lines of each call
 * can be compared. Coroutines run through run_here or, in the concurrency test, on a thread pool.
 */
#include "core/printer_registry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <string>
#include <vector>

#include "base/logging.hpp"
#include "support/run_here.hpp"

namespace tavlo {
namespace {

using test::run_here;

// A printer with no properties and colour mode Color, so that each test states only the fields it
// compares.
PrinterInfo printer(std::string name, std::string uri, bool paused = false) {
    return PrinterInfo{
        .uri = std::move(uri),
        .name = std::move(name),
        .properties = std::nullopt,
        .color_mode = ColorMode::Color,
        .paused = paused,
    };
}

constexpr const char* kOffice = "ipp://localhost:631/printers/office";
constexpr const char* kLab = "ipp://localhost:631/printers/lab";

class SetPrinterPausedTest : public testing::Test {
  protected:
    // Starts as an empty optional with no manager installed, which is the state the first test
    // relies on.
    SharedPrinterManager registry = std::make_shared<AsyncMutex<std::optional<PrinterManager>>>();
    log::LogCapture logs;

    // try_lock succeeds here because no coroutine is running during setup; the new manager leaves
    // its cursors and selection count at their defaults.
    void install(std::vector<PrinterInfo> printers) {
        auto guard = registry->try_lock();
        ASSERT_TRUE(guard.has_value());
        **guard = PrinterManager{.printers = std::move(printers)};
    }

    // The paused flags in registry order. It uses EXPECT rather than ASSERT because gtest's fatal
    // assertions can only be used in functions returning void.
    std::vector<bool> flags() {
        auto guard = registry->try_lock();
        EXPECT_TRUE(guard.has_value() && (*guard)->has_value());
        std::vector<bool> out;
        for (const auto& p : (**guard)->printers) {
            out.push_back(p.paused);
        }
        return out;
    }
};

// With no manager installed, the call fails with an error text, writes no log record and leaves
// the registry uninitialised rather than creating a manager.
TEST_F(SetPrinterPausedTest, FailsWithoutARegistryAndLogsNothing) {
    const auto result = run_here(set_printer_paused(registry, kOffice, true));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Printer manager not initialized");
    EXPECT_TRUE(logs.records().empty());
    auto guard = registry->try_lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_FALSE((*guard)->has_value());
}

// Only the first printer whose URI matches changes, both when pausing and when resuming, so a
// later printer with the same URI is never touched.
TEST_F(SetPrinterPausedTest, ChangesOnlyTheFirstPrinterWithThatUri) {
    install({printer("lab", kLab), printer("office", kOffice), printer("office-copy", kOffice)});

    ASSERT_TRUE(run_here(set_printer_paused(registry, kOffice, true)).has_value());
    EXPECT_EQ(flags(), (std::vector<bool>{false, true, false}));

    // Resuming also touches only the first, so a later duplicate set by hand stays paused.
    {
        // The third flag is set by hand, and the block ends the guard so that the lock is free
        // again before set_printer_paused takes it.
        auto guard = registry->try_lock();
        (**guard)->printers[2].paused = true;
    }
    ASSERT_TRUE(run_here(set_printer_paused(registry, kOffice, false)).has_value());
    EXPECT_EQ(flags(), (std::vector<bool>{false, false, true}));

    // Each call writes one info record under target "kelvaro", worded by the state asked for and
    // carrying the URI as given.
    EXPECT_EQ(logs.records(),
              (std::vector<log::Record>{
                  {log::Level::Info, "kelvaro", std::string("Paused printer: ") + kOffice},
                  {log::Level::Info, "kelvaro", std::string("Unpaused printer: ") + kOffice},
              }));
}

TEST_F(SetPrinterPausedTest, MatchesTheUriExactlyAndStillLogsWhenNothingMatches) {
    install({printer("office", kOffice), printer("office2", std::string(kOffice) + "2")});
    // Near misses: different case, a prefix, a trailing slash, the bare name and the empty text.
    // None may match, yet each call still succeeds and still logs the pause.
    const std::string misses[] = {"ipp://localhost:631/printers/Office",
                                  "ipp://localhost:631/printers/offic",
                                  "ipp://localhost:631/printers/office/", "office", ""};
    for (const auto& uri : misses) {
        EXPECT_TRUE(run_here(set_printer_paused(registry, uri, true)).has_value()) << uri;
        EXPECT_EQ(flags(), (std::vector<bool>{false, false})) << uri;
        EXPECT_TRUE(logs.contains(log::Level::Info, "kelvaro", "Paused printer: " + uri)) << uri;
    }

    // The URI that has kOffice as a prefix matches only itself, so the second printer alone is
    // paused.
    ASSERT_TRUE(
        run_here(set_printer_paused(registry, std::string(kOffice) + "2", true)).has_value());
    EXPECT_EQ(flags(), (std::vector<bool>{false, true}));
}

// Only paused may change: the cursors, selection count, colour mode and properties set here must
// come back as they were.
TEST_F(SetPrinterPausedTest, LeavesCountersAndOtherFieldsAlone) {
    {
        auto guard = registry->try_lock();
        auto office = printer("office", kOffice);
        office.properties = default_printer_properties();
        office.color_mode = ColorMode::Monochrome;
        **guard = PrinterManager{
            .printers = {office}, .color_cursor = 4, .mono_cursor = 7, .selection_count = 9};
    }
    ASSERT_TRUE(run_here(set_printer_paused(registry, kOffice, true)).has_value());
    auto guard = registry->try_lock();
    const PrinterManager& manager = ***guard;
    EXPECT_EQ(manager.color_cursor, 4u);
    EXPECT_EQ(manager.mono_cursor, 7u);
    EXPECT_EQ(manager.selection_count, 9u);
    EXPECT_EQ(manager.printers[0].color_mode, ColorMode::Monochrome);
    EXPECT_EQ(manager.printers[0].properties, default_printer_properties());
    EXPECT_TRUE(manager.printers[0].paused);
}

// 16 printers, with four rounds of one call per printer. Rounds 0 and 2 pause all of them; rounds
// 1 and 3 pause the even ones and resume the odd ones. Every future of a round is waited on before
// the next round starts, so rounds cannot overlap and the outcome is that of round 3, whatever the
// order within a round.
TEST_F(SetPrinterPausedTest, ConcurrentTogglesFromWorkerThreadsAllLand) {
    std::vector<PrinterInfo> printers;
    for (int i = 0; i < 16; ++i) {
        printers.push_back(
            printer("p" + std::to_string(i), "ipp://h/printers/p" + std::to_string(i)));
    }
    install(printers);

    asio::thread_pool pool(4);
    std::vector<std::future<std::expected<void, std::string>>> done;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 16; ++i) {
            // Last round pauses the even printers, which is what must stay.
            const bool paused = round % 2 == 1 ? i % 2 == 0 : true;
            // co_spawn with use_future returns a std::future for the coroutine's std::expected
            // result, which the loop below blocks on.
            done.push_back(asio::co_spawn(
                pool,
                set_printer_paused(registry, "ipp://h/printers/p" + std::to_string(i), paused),
                asio::use_future));
        }
        for (auto& d : done) {
            EXPECT_TRUE(d.get().has_value());
        }
        done.clear();
    }
    pool.join();

    const auto result = flags();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(result[i], i % 2 == 0) << i;
    }
    // Every call logs a line: 4 rounds times 16 printers gives 64, and the substring without its
    // first letter matches both "Paused" and "Unpaused".
    EXPECT_EQ(logs.count("aused printer: "), 64u);
}

// Default properties with only media changed, so two edited values differ by media alone.
PrinterProperties edited(std::string media) {
    PrinterProperties p = default_printer_properties();
    p.media = std::move(media);
    return p;
}

// An exact name match beats any URI match, even an earlier one. Without a name match, the first
// URI containing the key as a substring is taken, and ties go to the earlier printer. Matching is
// case-sensitive. Since every URI contains the empty key, an empty key takes the first printer
// unless some printer's name is empty.
TEST(UpdatePrinterRecord, UpdatesOnlyTheChosenPrinter) {
    struct Case {
        const char* what;
        std::vector<PrinterInfo> printers;
        std::string key;
        int updated;  // index of the printer that must change, -1 for none
    };
    const Case cases[] = {
        {"a name match wins over an earlier uri that contains the key",
         {printer("office", kOffice), printer("print", "ipp://localhost:631/printers/print")},
         "print",
         1},
        {"a name match wins over an earlier uri match even when the uris are equal",
         {printer("a", kLab), printer("lab", kLab)},
         "lab",
         1},
        {"without a name match the first uri containing the key is taken",
         {printer("annex", "ipp://localhost:631/printers/lab-2"),
          printer("lab-2x", "ipp://localhost:631/printers/lab-2x")},
         "lab-2",
         0},
        {"of two printers with the same name the first is taken",
         {printer("lab", kLab), printer("lab", kOffice)},
         "lab",
         0},
        {"an empty key takes the first printer",
         {printer("office", kOffice), printer("lab", kLab)},
         "",
         0},
        {"an empty key takes a printer with an empty name first",
         {printer("office", kOffice), printer("", kLab)},
         "",
         1},
        {"names and uris are compared case-sensitively",
         {printer("office", kOffice), printer("lab", kLab)},
         "Office",
         -1},
        {"no printer matches", {printer("office", kOffice)}, "garage", -1},
        {"an empty registry", {}, "office", -1},
    };
    for (const auto& c : cases) {
        std::vector<PrinterInfo> before = c.printers;
        // Every printer starts paused, so an update that reset paused would show up on the chosen
        // printer.
        for (auto& p : before) {
            p.paused = true;
        }
        std::vector<PrinterInfo> printers = before;
        update_printer_record(printers, c.key, edited("na_letter_8.5x11in"), ColorMode::Monochrome);

        ASSERT_EQ(printers.size(), before.size()) << c.what;
        for (std::size_t i = 0; i < printers.size(); ++i) {
            if (static_cast<int>(i) == c.updated) {
                EXPECT_EQ(printers[i].properties, edited("na_letter_8.5x11in")) << c.what;
                EXPECT_EQ(printers[i].color_mode, ColorMode::Monochrome) << c.what;
                EXPECT_TRUE(printers[i].paused) << c.what;
                EXPECT_EQ(printers[i].name, before[i].name) << c.what;
                EXPECT_EQ(printers[i].uri, before[i].uri) << c.what;
            } else {
                // Every printer that was not chosen must be left wholly unchanged.
                EXPECT_EQ(printers[i], before[i]) << c.what << ", printer " << i;
            }
        }
    }
}

// Properties already present are replaced by the new ones, and the colour mode given is kept.
TEST(UpdatePrinterRecord, ReplacesEarlierDefaults) {
    std::vector<PrinterInfo> printers = {printer("office", kOffice)};
    printers[0].properties = edited("iso_a3_297x420mm");
    update_printer_record(printers, "office", edited("iso_a5_148x210mm"), ColorMode::Color);
    EXPECT_EQ(printers[0].properties, edited("iso_a5_148x210mm"));
    EXPECT_EQ(printers[0].color_mode, ColorMode::Color);
}

// When names repeat, the later printer's flag wins, so lab ends unpaused and office paused. An
// empty input gives an empty map, and a printer with an empty URI is still listed under its name.
TEST(PausedByName, LaterPrinterOfTheSameNameWins) {
    EXPECT_TRUE(paused_by_name({}).empty());

    const auto flags = paused_by_name({printer("lab", kLab, true), printer("lab", kOffice, false),
                                       printer("office", kOffice, false),
                                       printer("office", kLab, true), printer("annex", "", true)});
    EXPECT_EQ(flags, (std::unordered_map<std::string, bool>{
                         {"lab", false}, {"office", true}, {"annex", true}}));
}

}  // namespace
}  // namespace tavlo

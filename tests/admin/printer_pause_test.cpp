/*
 * Tests toggle_printer_pause, which flips the paused flag of a printer in the shared registry and
 * then reloads the printer list from CUPS. The flag change and its log line happen even when the
 * reload fails, and a successful reload comes back as the page's new list. The fixture keeps one
 * fresh AppState per test, records each list a toggle returns, and reads the registry back through
 * its lock. The bench tests need a real CUPS with an "office" and a "rawq" queue.
 */
#include "admin/printer_pause.hpp"

#include <gtest/gtest.h>

#include "admin_support.hpp"
#include "base/logging.hpp"
#include "core/log_targets.hpp"

namespace tavlo {
namespace {

using admin_test::admin_at;
using admin_test::AdminTest;

class PrinterPauseTest : public AdminTest {
  protected:
    // Returns a copy of the registry held behind the lock, empty when no registry exists yet;
    // value() assumes the lock is free at that moment.
    std::optional<PrinterManager> registry() {
        return *state_->printer_manager->try_lock().value();
    }

    // Keeps the list of each reload that answered, as the page shows it.
    void toggle(const std::string& uri, bool shown_paused, const std::string& origin) {
        // A failed reload, as with the closed origin, appends nothing, so lists_.size() counts
        // only the reloads that answered.
        if (auto printers =
                run(toggle_printer_pause(uri, shown_paused, admin_at(state_, origin)))) {
            lists_.push_back(std::move(*printers));
        }
    }

    // Finds the first printer with that name by projecting onto PrinterInfo::name; the pointer
    // refers into printers and is null when the name is absent.
    static const PrinterInfo* named(const PrinterList& printers, std::string_view name) {
        const auto it = std::ranges::find(printers, name, &PrinterInfo::name);
        return it == printers.end() ? nullptr : &*it;
    }

    // A fresh state starts with no registry, which the silent-ignore test relies on.
    std::shared_ptr<AppState> state_ = make_state();
    std::vector<PrinterList> lists_;
};

TEST_F(PrinterPauseTest, WithCupsDownTheFlagChangesAndTheListIsNotWritten) {
    const std::string uri = "ipp://localhost:631/printers/office";
    *state_->printer_manager->try_lock().value() = PrinterManager{
        .printers = {{uri, "office", default_printer_properties(), ColorMode::Color, false},
                     {uri, "office-copy", default_printer_properties(), ColorMode::Color, false}}};
    // Only records logged from here on are captured.
    log::LogCapture logs;
    // The closed origin makes the reload fail, yet the registry flag is still flipped and the
    // pause is still logged.
    toggle(uri, false, admin_test::closed_origin());
    EXPECT_TRUE(registry()->printers[0].paused);
    EXPECT_FALSE(registry()->printers[1].paused);  // only the first with that uri
    EXPECT_TRUE(lists_.empty());
    EXPECT_TRUE(logs.contains(log::Level::Info, log::app, "Paused printer: " + uri));

    // The shown flag decides, not the registry's: a second click on the same card pauses again.
    toggle(uri, false, admin_test::closed_origin());
    EXPECT_TRUE(registry()->printers[0].paused);
    // Passing shown_paused as true is what unpauses, whatever the registry held before.
    toggle(uri, true, admin_test::closed_origin());
    EXPECT_FALSE(registry()->printers[0].paused);
    EXPECT_TRUE(logs.contains(log::Level::Info, log::app, "Unpaused printer: " + uri));
}

// With no registry the flag has nowhere to go: no registry is created and nothing at all is
// logged.
TEST_F(PrinterPauseTest, WithoutARegistryTheToggleIsIgnoredSilently) {
    log::LogCapture logs;
    toggle("ipp://localhost:631/printers/office", false, admin_test::closed_origin());
    EXPECT_FALSE(registry());
    EXPECT_TRUE(logs.records().empty());
}

class PrinterPauseBenchTest : public PrinterPauseTest {
  protected:
    void SetUp() override { TAVLO_REQUIRE_BENCH(); }
};

TEST_F(PrinterPauseBenchTest, PauseAndResumeReloadTheListWithTheNewFlag) {
    const std::string origin = admin_test::bench_origin();
    // This discovery fills the registry from CUPS, so the toggles below find "office" by the uri
    // CUPS reports.
    auto first = run(get_printers(admin_at(state_, origin)));
    ASSERT_TRUE(first) << first.error();
    const PrinterInfo* office = named(*first, "office");
    ASSERT_NE(office, nullptr);
    ASSERT_FALSE(office->paused);
    const std::string uri = office->uri;

    toggle(uri, false, origin);
    ASSERT_EQ(lists_.size(), 1u);
    ASSERT_NE(named(lists_.back(), "office"), nullptr);
    EXPECT_TRUE(named(lists_.back(), "office")->paused);
    // The other queue keeps its own flag, so the pause touches only the matching uri.
    EXPECT_FALSE(named(lists_.back(), "rawq")->paused);
    EXPECT_TRUE(named(registry()->printers, "office")->paused);

    toggle(uri, true, origin);
    ASSERT_EQ(lists_.size(), 2u);
    EXPECT_FALSE(named(lists_.back(), "office")->paused);
    EXPECT_FALSE(named(registry()->printers, "office")->paused);
}

// The toggle runs before the registry exists, so the flag change is lost and the reload then
// creates the registry with every printer active.
TEST_F(PrinterPauseBenchTest, APauseBeforeAnyDiscoveryEndsWithTheRegistryCreatedActive) {
    toggle("ipp://localhost:631/printers/office", false, admin_test::bench_origin());
    ASSERT_EQ(lists_.size(), 1u);
    ASSERT_TRUE(registry());
    for (const PrinterInfo& printer : registry()->printers) {
        EXPECT_FALSE(printer.paused) << printer.name;
    }
}

// An unknown uri leaves the registry unchanged but is still logged as paused, and the list is
// still reloaded.
TEST_F(PrinterPauseBenchTest, AToggleOfAPrinterNoLongerThereStillReloads) {
    const std::string origin = admin_test::bench_origin();
    ASSERT_TRUE(run(get_printers(admin_at(state_, origin))));
    const auto before = registry();
    log::LogCapture logs;
    toggle("ipp://localhost:631/printers/gone-long-ago", false, origin);
    EXPECT_EQ(registry()->printers, before->printers);
    EXPECT_TRUE(logs.contains(log::Level::Info, log::app,
                              "Paused printer: ipp://localhost:631/printers/gone-long-ago"));
    EXPECT_EQ(lists_.size(), 1u);
}

}  // namespace
}  // namespace tavlo

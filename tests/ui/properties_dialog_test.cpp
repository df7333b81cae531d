/*
 * Tests the properties dialog as the settings page draws it: its title, selects and buttons, how
 * the selects write the edit signals, which clicks close it, and what a save sends and leaves
 * behind. `open` sets the edit signals and `editing_printer` as the Properties task would, then
 * settles, so each test starts with the dialog drawn. `choose` fires a Change on one select, found
 * by position, and `saved_group` reads the printer group of a recorded CUPS-Add-Modify-Printer.
 * Most tests run against a FakeCups or a closed origin. The bench tests skip unless an admin bench
 * is up, make their own queue with lpadmin, and check the result with an independent
 * Get-Printer-Attributes.
 */
#include "ui/properties_dialog.hpp"

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "printer_ui_support.hpp"

namespace tavlo::ui {
namespace {

using printer_test::FakeCups;
using printer_test::printer;
using printer_test::PrinterUiTest;
using view::attribute;
using view::Element;
using view::EventType;
using view::find_by_class;
using view::find_by_tag;
using view::text_content;

// Its path, /printers/office, is the one FakeCups compares against to add a listed printer's
// color-supported. It is also the key of the card that the settings page draws.
constexpr const char* kOffice = "ipp://localhost:631/printers/office";

class PropertiesDialogTest : public PrinterUiTest {
  protected:
    // Opens the dialog as the Properties task leaves it.
    void open(std::string origin, PrinterProperties shown, ColorMode mode = ColorMode::Color,
              std::string name = "office") {
        // `s()` dereferences `state_`, and only the render sets it, so the mount must come before
        // any signal write.
        mount(std::move(origin));
        s().edit_media.set(shown.media);
        s().edit_media_source.set(shown.media_source);
        s().edit_orientation.set(shown.orientation);
        s().edit_print_quality.set(shown.print_quality);
        s().edit_sides.set(shown.sides);
        // The colour mode is not part of `PrinterProperties`, so its cell and the PrinterInfo both
        // take `mode`.
        s().edit_color_mode.set(mode);
        PrinterInfo info = printer(std::move(name), kOffice, mode);
        info.properties = shown;
        // Set last because the render draws the dialog only while this holds a value; the settle
        // then runs that render pass.
        s().editing_printer.set(info);
        settle();
        ASSERT_NE(find_class("modal-backdrop"), nullptr);
    }
    // The dialog's selects, in order.
    std::vector<const Element*> selects() { return find_by_class(tree(), "custom-select"); }
    // Select positions follow the form order: 0 media, 1 media source, 2 orientation, 3 sides, 4
    // colour mode. `at` throws if fewer selects are drawn.
    void choose(std::size_t select, std::string value) {
        fire(selects().at(select), EventType::Change, std::move(value));
    }
    // Keeps the requests in `saved_` so that a test can also check `path`. It returns null when
    // fewer than i+1 requests arrived or request i did not decode as IPP. The pointer points into
    // `saved_`, so it holds only until the next call.
    const ipp::Group* saved_group(const FakeCups& cups, std::size_t i = 0) {
        saved_ = cups.requests(ipp::Operation::CupsAddModifyPrinter);
        if (saved_.size() <= i || !saved_[i].ipp) {
            return nullptr;
        }
        return saved_[i].ipp->find_group(ipp::GroupTag::Printer);
    }

    std::vector<testing::FakeIppRequest> saved_;
    // Every value here is one of the dialog's options. The print quality "high" has no select and
    // is used to see whether an unshown field survives a save.
    const PrinterProperties kShown{"na_letter_8.5x11in", "tray-2", "landscape", "high",
                                   "two-sided-long-edge"};
};

TEST_F(PropertiesDialogTest, DrawsTheTitleAndFiveSelectsWithTheirOptionsAndValues) {
    // The name holds markup-like characters to show that it reaches the header as text. Monochrome
    // makes the colour select show "monochrome".
    open(printer_test::closed_origin(), kShown, ColorMode::Monochrome, "Office <i>");
    EXPECT_EQ(text_content(*find_class("modal-header")), "Printer Properties — Office <i>×");

    using Options = std::vector<std::pair<std::string, std::string>>;
    struct Expected {
        const char* label;
        const char* value;
        Options options;
    };
    const Expected expected[] = {
        {"Default Paper Size (Media)",
         "na_letter_8.5x11in",
         {{"iso_a4_210x297mm", "A4 (210 x 297 mm)"},
          {"na_letter_8.5x11in", "US Letter (8.5 x 11 in)"},
          {"iso_a3_297x420mm", "A3 (297 x 420 mm)"},
          {"na_legal_8.5x14in", "US Legal (8.5 x 14 in)"}}},
        {"Default Input Tray / Media Source",
         "tray-2",
         {{"auto", "Auto Select"},
          {"main", "Main Tray"},
          {"top", "Top Tray"},
          {"bottom", "Bottom Tray"},
          {"tray-1", "Tray 1"},
          {"tray-2", "Tray 2"},
          {"manual", "Manual Feed"}}},
        {"Default Orientation",
         "landscape",
         {{"portrait", "Portrait"}, {"landscape", "Landscape"}}},
        {"Default Duplex / Sides",
         "two-sided-long-edge",
         {{"one-sided", "Single-Sided (Simplex)"},
          {"two-sided-long-edge", "Two-Sided (Long Edge)"},
          {"two-sided-short-edge", "Two-Sided (Short Edge)"}}},
        {"Color Mode", "monochrome", {{"color", "Color"}, {"monochrome", "Monochrome (B&W)"}}},
    };
    // The groups appear in the same order as `expected`, which is also the index order that
    // `choose` relies on.
    const auto groups = find_by_class(tree(), "form-group");
    ASSERT_EQ(groups.size(), std::size(expected));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Expected& want = expected[i];
        const Element* label = view::find_first_by_class(groups[i]->children, "form-label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(text_content(*label), want.label);
        const Element* select = view::find_first_by_class(groups[i]->children, "custom-select");
        ASSERT_NE(select, nullptr);
        EXPECT_EQ(select->tag, "select");
        EXPECT_EQ(select->value, want.value) << want.label;
        Options options;
        for (const Element* option : find_by_tag(select->children, "option")) {
            options.emplace_back(attribute(*option, "value"), text_content(*option));
        }
        EXPECT_EQ(options, want.options) << want.label;
    }

    // The footer holds exactly the two action buttons; the × close button sits in the header,
    // where its text ends the header text checked above.
    const auto buttons = find_by_tag(find_class("modal-footer")->children, "button");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(text_content(*buttons[0]), "Cancel");
    EXPECT_EQ(attribute(*buttons[0], "class"), "btn-reprint");
    EXPECT_EQ(text_content(*buttons[1]), "Save Properties");
    EXPECT_EQ(attribute(*buttons[1], "class"), "btn btn-primary");
}

// `LogCapture` starts after `open`, so only the select changes are covered by the empty-log check.
TEST_F(PropertiesDialogTest, SelectsWriteTheirCellsAndLogNothing) {
    open(printer_test::closed_origin(), kShown);
    log::LogCapture logs;
    choose(0, "iso_a3_297x420mm");
    choose(1, "manual");
    choose(2, "portrait");
    choose(3, "two-sided-short-edge");
    EXPECT_EQ(s().edit_media.peek(), "iso_a3_297x420mm");
    EXPECT_EQ(s().edit_media_source.peek(), "manual");
    EXPECT_EQ(s().edit_orientation.peek(), "portrait");
    EXPECT_EQ(s().edit_sides.peek(), "two-sided-short-edge");
    // No select writes the print quality, so it keeps the opened value.
    EXPECT_EQ(s().edit_print_quality.peek(), "high");
    EXPECT_EQ(selects().at(3)->value, "two-sided-short-edge");

    // Only the exact "color" gives Color. Tracing the loop: monochrome→Monochrome, color→Color,
    // COLOR→Monochrome (the match is case-sensitive), and the empty string→Monochrome.
    const std::pair<const char*, ColorMode> colours[] = {
        {"monochrome", ColorMode::Monochrome},
        {"color", ColorMode::Color},
        {"COLOR", ColorMode::Monochrome},
        {"", ColorMode::Monochrome},
    };
    for (const auto& [value, mode] : colours) {
        choose(4, value);
        EXPECT_EQ(s().edit_color_mode.peek(), mode) << value;
    }
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(PropertiesDialogTest, ClosesByCloseCancelAndBackdropButNotByAClickInside) {
    open(printer_test::closed_origin(), kShown);
    const std::optional<PrinterInfo> shown = s().editing_printer.peek();
    struct Case {
        const char* what;
        std::function<const Element*()> target;
        bool closes;
    };
    // Each target is looked up after the reopen below, so it comes from the tree as freshly
    // redrawn.
    const Case cases[] = {
        {"panel", [&] { return find_class("modal-content"); }, false},
        {"between the selects", [&] { return find_class("modal-body"); }, false},
        {"a group", [&] { return find_class("form-group"); }, false},
        {"a select", [&] { return selects().at(2); }, false},
        {"close", [&] { return find_text("button", "×"); }, true},
        {"cancel", [&] { return find_text("button", "Cancel"); }, true},
        {"backdrop", [&] { return find_class("modal-backdrop"); }, true},
    };
    for (const Case& c : cases) {
        // Restores the dialog before each case, so a case that closed it does not leave the next
        // one with nothing to click.
        s().editing_printer.set(shown);
        log::LogCapture logs;
        fire(c.target());
        EXPECT_EQ(!s().editing_printer.peek(), c.closes) << c.what;
        EXPECT_EQ(find_class("modal-backdrop") == nullptr, c.closes) << c.what;
        EXPECT_TRUE(logs.records().empty()) << c.what;
    }
    // Closing clears only `editing_printer`; the edit cells keep what was last chosen.
    EXPECT_EQ(s().edit_sides.peek(), "two-sided-long-edge") << "the edit cells stay";
}

TEST_F(PropertiesDialogTest, SaveSendsTheEditedValuesAndClosesWhateverCupsAnswers) {
    struct Case {
        const char* what;
        testing::FakeIppReply reply;
    };
    // The three replies are an accepted save, an IPP refusal with status 0x0401, and an HTTP 401.
    // The dialog must close in each of them.
    const Case cases[] = {
        {"accepted", testing::FakeIppReply::ipp(testing::successful_response())},
        {"refused", testing::FakeIppReply::ipp(testing::successful_response(0x0401))},
        {"401", testing::FakeIppReply::http_error(401)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCups cups;
        cups.set_modify(c.reply);
        cups.set_printers({{"office", kOffice, true}});
        // Each case has its own FakeCups, so the previous root goes before a new one is mounted
        // over the new origin.
        root_.reset();
        open(cups.origin(), kShown, ColorMode::Monochrome);
        // Sides is the only value changed from `kShown`, so the request shows both edited and
        // untouched fields.
        choose(3, "one-sided");

        // Fired without running the UI context: the save task starts only once it runs, so
        // what shows here is the handler's own doing, however fast CUPS answers.
        const Element* save = find_text("button", "Save Properties");
        ASSERT_NE(save, nullptr);
        log::LogCapture logs;
        // `view::fire` is called directly rather than through the fixture's `fire`, which would
        // settle and so start the save task.
        view::fire(root_->tree(), *save, EventType::Click, {});
        EXPECT_TRUE(logs.records().empty()) << "the handler logs nothing";
        EXPECT_TRUE(s().editing_printer.peek()) << "open until the task closes it";
        // Runs the save task, its request, and the list reload until none of them holds work on
        // the context.
        drain();

        EXPECT_FALSE(s().editing_printer.peek());
        EXPECT_EQ(find_class("modal-backdrop"), nullptr);
        // This test never calls `show`, so the card can only come from a reload that read the
        // FakeCups printer list.
        EXPECT_NE(card(kOffice), nullptr) << "the list was reloaded";
        const ipp::Group* group = saved_group(cups);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(saved_[0].path, "/printers/office");
        EXPECT_EQ(group->find("media-default")->text_form(), "na_letter_8.5x11in");
        EXPECT_EQ(group->find("media-source-default")->text_form(), "tray-2");
        // The dialog's "landscape" is sent as the IPP orientation enum value 4.
        EXPECT_EQ(group->find("orientation-requested-default")->text_form(), "4");
        EXPECT_EQ(group->find("sides-default")->text_form(), "one-sided");
        EXPECT_EQ(group->find("print-color-mode-default")->text_form(), "monochrome");
        // The print quality has no control and is not sent, but reaches the save as opened.
        EXPECT_EQ(logs.count("print_quality: \"high\""), 1u);
        // The edit cells stay as they were.
        EXPECT_EQ(s().edit_sides.peek(), "one-sided");
    }
}

// A default outside the option list still shows as the select's value and goes out untouched.
TEST_F(PropertiesDialogTest, AValueNoOptionHasStaysAndIsSentUnchanged) {
    FakeCups cups;
    PrinterProperties odd = kShown;
    odd.media = "iso_a5_148x210mm";
    open(cups.origin(), odd);
    EXPECT_EQ(selects().at(0)->value, "iso_a5_148x210mm");
    click_button("Save Properties");
    drain();
    const ipp::Group* group = saved_group(cups);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->find("media-default")->text_form(), "iso_a5_148x210mm");
}

// The printer is switched after the Save button is found but before any redraw.
TEST_F(PropertiesDialogTest, SaveAddressesThePrinterTheDialogWasDrawnFor) {
    FakeCups cups;
    open(cups.origin(), kShown, ColorMode::Color, "first");
    const Element* save = find_text("button", "Save Properties");
    ASSERT_NE(save, nullptr);
    s().editing_printer.set(printer("second", "ipp://localhost:631/printers/second"));
    // The click reaches the dialog as it was drawn, before the redraw.
    view::fire(root_->tree(), *save, EventType::Click);
    // Only one request may arrive, addressed to the printer the clicked tree was drawn for.
    drain();
    saved_group(cups);
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].path, "/printers/first");
}

// Nothing answers at the closed origin, so the save fails.
TEST_F(PropertiesDialogTest, SaveWithCupsStoppedClosesAndLeavesTheList) {
    open(printer_test::closed_origin(), kShown);
    show({printer("office", kOffice)});
    // The version counts writes. If it stays the same, no reload wrote the list after the failed
    // save.
    const std::uint64_t writes = s().printer_list.version();
    click_button("Save Properties");
    drain();
    EXPECT_FALSE(s().editing_printer.peek());
    EXPECT_EQ(s().printer_list.version(), writes);
    EXPECT_NE(card(kOffice), nullptr);
}

// The dialog's values come from the printer's defaults at CUPS: one-sided and monochrome here.
TEST_F(PropertiesDialogTest, CancelThenPropertiesShowsWhatCupsHasNotTheCancelledChoice) {
    FakeCups cups;
    cups.set_defaults({{"sides-default", {ipp::Value::keyword("one-sided")}},
                       {"print-color-mode-default", {ipp::Value::keyword("monochrome")}}});
    mount(cups.origin());
    show({printer("office", kOffice)});
    click_card_button(kOffice, "Properties");
    drain();
    EXPECT_EQ(selects().at(4)->value, "monochrome");
    choose(3, "two-sided-long-edge");
    // Cancel leaves `edit_sides` as two-sided-long-edge. Reopening must replace it with the value
    // reloaded from CUPS.
    click_button("Cancel");
    click_card_button(kOffice, "Properties");
    drain();
    EXPECT_EQ(selects().at(3)->value, "one-sided");
    EXPECT_EQ(s().edit_sides.peek(), "one-sided");
}

class PropertiesBenchTest : public PropertiesDialogTest {
  protected:
    // Skips the test when the bench is down or exports no lpadmin user, socket and password.
    void SetUp() override { TAVLO_REQUIRE_ADMIN_BENCH(); }
};

TEST_F(PropertiesBenchTest, ChangingSidesAndSavingSetsTheDefaultInCups) {
    printer_test::QueueGuard queue(printer_test::unique_queue("props"));
    // A raw queue whose device points at port 9 on localhost, starting with
    // sides-default=one-sided so that the change to two-sided-long-edge is visible.
    ASSERT_TRUE(printer_test::lpadmin(
        "-p " + queue.name() + " -E -v socket://127.0.0.1:9 -m raw -o sides-default=one-sided"));
    mount(printer_test::bench_origin(), printer_test::bench_user_config());
    click_button("Refresh");
    drain();
    const Element* c = card_named(queue.name());
    ASSERT_NE(c, nullptr);
    // The card's key is the printer URI that CUPS reported, so later clicks find the card by that
    // key.
    const std::string uri = *c->key;

    click_card_button(uri, "Properties");
    drain();
    ASSERT_TRUE(s().editing_printer.peek());
    EXPECT_EQ(s().edit_sides.peek(), "one-sided");
    choose(3, "two-sided-long-edge");
    click_button("Save Properties");
    drain();
    EXPECT_FALSE(s().editing_printer.peek());

    // Read back with a request of its own, outside the page's code.
    auto answer = bench_attributes(queue.name(), {"sides-default"});
    ASSERT_TRUE(answer) << answer.error();
    const ipp::Attribute* sides = answer->find(ipp::GroupTag::Printer, "sides-default");
    ASSERT_NE(sides, nullptr);
    EXPECT_EQ(sides->text_form(), "two-sided-long-edge");

    // And the dialog opened again shows it.
    click_card_button(uri, "Properties");
    drain();
    EXPECT_EQ(selects().at(3)->value, "two-sided-long-edge");
}

// A colleague deletes the printer at CUPS while its dialog is open: the save must not bring it
// back, and the page stops offering it.
TEST_F(PropertiesBenchTest, SavingAPrinterDeletedMeanwhileCreatesNoneAndItsCardGoes) {
    // A fresh queue the test can delete while its dialog is still open.
    printer_test::QueueGuard queue(printer_test::unique_queue("gone"));
    ASSERT_TRUE(printer_test::lpadmin("-p " + queue.name() + " -E -v socket://127.0.0.1:9 -m raw"));
    mount(printer_test::bench_origin(), printer_test::bench_user_config());
    click_button("Refresh");
    drain();
    const Element* c = card_named(queue.name());
    ASSERT_NE(c, nullptr);
    click_card_button(*c->key, "Properties");
    drain();
    ASSERT_TRUE(s().editing_printer.peek());

    // Deleted from the bench after the Properties task filled the dialog.
    ASSERT_TRUE(printer_test::lpadmin("-x " + queue.name()));
    log::LogCapture logs;
    click_button("Save Properties");
    drain();

    EXPECT_FALSE(s().editing_printer.peek()) << "closed as after a failed save";
    auto answer = bench_attributes(queue.name(), {"printer-name"});
    ASSERT_TRUE(answer) << answer.error();
    // 0x0406 is IPP's client-error-not-found, so the save did not create a queue of that name
    // again.
    EXPECT_EQ(answer->status_code, 0x0406) << "CUPS holds a printer of that name again";
    EXPECT_EQ(card_named(queue.name()), nullptr);
    for (const PrinterInfo& listed : s().printer_list.peek()) {
        EXPECT_NE(listed.name, queue.name());
    }
    {
        // The shared manager is filled by the Refresh. The loop checks that the deleted printer
        // was also dropped there.
        auto registry = app()->printer_manager->try_lock();
        ASSERT_TRUE(registry);
        const std::optional<PrinterManager>& manager = **registry;
        ASSERT_TRUE(manager) << "the Refresh made it";
        for (const PrinterInfo& known : manager->printers) {
            EXPECT_NE(known.name, queue.name()) << "still offered to the automatic choice";
        }
    }
    // Exactly one warning is logged, and it must name the queue; no success message appears.
    std::size_t warnings = 0;
    for (const log::Record& record : logs.records()) {
        if (record.level == log::Level::Warn) {
            ++warnings;
            EXPECT_NE(record.message.find(queue.name()), std::string::npos) << record.message;
        }
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(logs.count("Successfully saved printer properties"), 0u);
    EXPECT_EQ(find_class("modal-backdrop"), nullptr);
}

}  // namespace
}  // namespace tavlo::ui

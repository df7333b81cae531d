/*
 * Tests for the printer settings page, mounted through PrinterUiTest against a closed origin where
 * nothing answers, a FakeCups origin, or the real CUPS of an admin bench. Each test puts printers
 * on the page with show() or a Refresh click, clicks a header or card button, then drains pending
 * work before reading the rendered tree, the state cells behind s(), captured log records and the
 * IPP requests FakeCups recorded. Two tests read state before draining, because the async work may
 * already have finished; their checks hold in either order. The bench test creates a real queue
 * with lpadmin and holds it in a QueueGuard.
 */
#include "ui/settings_page.hpp"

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
using view::find_by_class;
using view::find_first_by_class;
using view::text_content;

// Card keys are printer URIs, so these constants both build printers and find their cards.
constexpr const char* kOffice = "ipp://localhost:631/printers/office";
constexpr const char* kMono = "ipp://localhost:631/printers/mono";

class SettingsPageTest : public PrinterUiTest {};

TEST_F(SettingsPageTest, AnEmptyListShowsTheHeaderButtonsAndOnlyNoPrintersFound) {
    // With the closed origin nothing answers, so the list stays exactly as mounted: empty.
    mount(printer_test::closed_origin());
    const Element* page = find_class("page-view");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(attribute(*page, "class"), "page-view active");
    // text_content joins the texts with no separator, which is why the title and both button
    // labels run together.
    EXPECT_EQ(text_content(*find_class("section-header")),
              "Printer Settings+ Add New PrinterRefresh");
    for (const char* label : {"+ Add New Printer", "Refresh"}) {
        const Element* button = find_text("button", label);
        ASSERT_NE(button, nullptr) << label;
        EXPECT_EQ(attribute(*button, "class"), "btn btn-primary btn-sm");
    }
    const Element* list = find_class("jobs-list");
    ASSERT_NE(list, nullptr);
    // The empty list has one child, the empty-state message, and no cards.
    ASSERT_EQ(list->children.size(), 1u);
    EXPECT_EQ(text_content(list->children), "No printers found");
    EXPECT_NE(find_first_by_class(list->children, "empty-state"), nullptr);
    // An empty list carries no list role; only a list with cards gets role "list", as the next
    // test checks.
    EXPECT_EQ(attribute(*list, "role"), "");
    EXPECT_TRUE(all_class("printer-card").empty());
}

TEST_F(SettingsPageTest, CardsShowColourStateAndTheToggleInListOrder) {
    mount(printer_test::closed_origin());
    // The first printer takes the defaults, Color and active; the second is Monochrome with the
    // paused flag set. The "<b>" in the first name checks that a name is not read as markup.
    show({printer("Office <b>", kOffice), printer("mono", kMono, ColorMode::Monochrome, true)});

    struct Expected {
        const char* uri;
        const char* name;
        const char* colour;
        const char* state;
        const char* state_style;
        const char* toggle_class;
        const char* toggle_text;
    };
    // Rows follow list order. The state pill's inline style differs between Active and Paused, and
    // the toggle button names the action a click would take: Pause on an active card, Resume on a
    // paused one.
    const Expected cases[] = {
        {kOffice, "Office <b>", "Color", "Active",
         "background:#d1fae5;border-color:#6ee7b7;color:#065f46", "printer-toggle-btn active",
         "Pause"},
        {kMono, "mono", "Monochrome", "Paused",
         "background:#fff3cd;border-color:#ffc107;color:#856404", "printer-toggle-btn paused",
         "Resume"},
    };
    const auto cards = all_class("printer-card");
    ASSERT_EQ(cards.size(), 2u);
    // A list of list items: what puts the pills, and so a printer's state, in reach of a screen
    // reader.
    EXPECT_EQ(attribute(*find_class("jobs-list"), "role"), "list");
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const Expected& want = cases[i];
        const Element& c = *cards[i];
        // Cards are keyed by URI, so a redraw matches each card to the same printer.
        EXPECT_EQ(c.key, want.uri);
        EXPECT_EQ(attribute(c, "role"), "listitem");
        // The name is a text node, markup and all.
        EXPECT_EQ(text_content(*find_first_by_class(c.children, "printer-card-name")), want.name);
        const auto pills = find_by_class(c.children, "pill");
        ASSERT_EQ(pills.size(), 2u);
        EXPECT_EQ(text_content(*pills[0]), want.colour);
        // Only the state pill has an inline style; the colour pill has none.
        EXPECT_EQ(attribute(*pills[0], "style"), "");
        EXPECT_EQ(text_content(*pills[1]), want.state);
        EXPECT_EQ(attribute(*pills[1], "style"), want.state_style);

        // Each card has exactly two buttons, Properties first and the toggle second.
        const auto buttons = view::find_by_tag(c.children, "button");
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(text_content(*buttons[0]), "Properties");
        EXPECT_EQ(attribute(*buttons[0], "class"), "btn-reprint");
        EXPECT_EQ(attribute(*buttons[0], "style"), "font-size: 0.75rem; padding: 0.35rem 0.75rem;");
        EXPECT_EQ(text_content(*buttons[1]), want.toggle_text);
        EXPECT_EQ(attribute(*buttons[1], "class"), want.toggle_class);
    }
}

// Each of the four buttons logs exactly one Info record under "kelvaro". Properties names the
// printer, Pause names its URI.
TEST_F(SettingsPageTest, EachButtonLogsOneClickLine) {
    mount(printer_test::closed_origin());
    show({printer("Office", kOffice)});
    struct Case {
        std::function<void()> click;
        std::string line;
    };
    const Case cases[] = {
        {[&] { click_button("+ Add New Printer"); }, "Add New Printer button clicked"},
        {[&] { click_button("Refresh"); }, "Refresh Printer Settings clicked"},
        {[&] { click_card_button(kOffice, "Properties"); },
         "Edit Printer Properties clicked for Office"},
        {[&] { click_card_button(kOffice, "Pause"); },
         std::string("Toggle printer pause clicked for ") + kOffice},
    };
    for (const Case& c : cases) {
        // A new capture per case keeps one click's records out of the next case's check.
        log::LogCapture logs;
        c.click();
        drain();
        EXPECT_EQ(logs.records(),
                  (std::vector<log::Record>{{log::Level::Info, "kelvaro", c.line}}));
        // Add and Properties open dialogs. Closing them and settling gives the next case the plain
        // page again.
        s().show_add_printer.set(false);
        s().editing_printer.set(std::nullopt);
        settle();
    }
}

// Clicking Add clears only the last error; the form fields keep what an earlier entry typed.
TEST_F(SettingsPageTest, AddNewPrinterClearsOnlyTheErrorAndOpensTheDialog) {
    mount(printer_test::closed_origin());
    s().new_printer_name.set("front desk");
    s().new_printer_host.set("10.0.0.9");
    s().new_printer_port.set("9101");
    s().new_printer_color.set(ColorMode::Monochrome);
    s().add_printer_error.set("CUPS IPP status: ClientErrorNotAuthorized");
    ASSERT_EQ(find_class("modal-backdrop"), nullptr);

    click_button("+ Add New Printer");
    EXPECT_TRUE(s().show_add_printer.peek());
    EXPECT_EQ(s().add_printer_error.peek(), "");
    EXPECT_EQ(s().new_printer_name.peek(), "front desk");
    EXPECT_EQ(s().new_printer_host.peek(), "10.0.0.9");
    EXPECT_EQ(s().new_printer_port.peek(), "9101");
    EXPECT_EQ(s().new_printer_color.peek(), ColorMode::Monochrome);
    // The dialog heading is checked without a drain, so the click opens it right away.
    EXPECT_NE(find_text("h3", "Add New AppSocket Printer"), nullptr);
}

TEST_F(SettingsPageTest, RefreshShowsWhatCupsListsAndAFailedRefreshChangesNothing) {
    FakeCups cups;
    // The third field is colour support: mono, listed without it, comes out Monochrome.
    cups.set_printers({{"office", kOffice, true}, {"mono", kMono, false}});
    mount(cups.origin());

    click_button("Refresh");
    drain();
    const auto cards = all_class("printer-card");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->key, kOffice);
    EXPECT_EQ(cards[1]->key, kMono);
    EXPECT_EQ(text_content(*find_by_class(cards[1]->children, "pill")[0]), "Monochrome");

    cups.set_all(testing::FakeIppReply::http_error(500));
    // version() counts writes to the cell, so an unchanged count means the failed refresh did not
    // write the list at all, not even the same value.
    const std::uint64_t writes = s().printer_list.version();
    click_button("Refresh");
    drain();
    EXPECT_EQ(s().printer_list.version(), writes);
    EXPECT_EQ(all_class("printer-card").size(), 2u);
}

TEST_F(SettingsPageTest, PropertiesFillsTheEditCellsThenOpensTheDialogForACopyOfTheCard) {
    FakeCups cups;
    // The printer defaults come back as IPP attributes. Orientation enum 4 comes out as
    // "landscape", and print quality, which is not given, stays "normal".
    cups.set_defaults({
        {"media-default", {ipp::Value::keyword("na_letter_8.5x11in")}},
        {"media-source-default", {ipp::Value::keyword("tray-2")}},
        {"orientation-requested-default", {ipp::Value::enumeration(4)}},
        {"sides-default", {ipp::Value::keyword("two-sided-long-edge")}},
        {"print-color-mode-default", {ipp::Value::keyword("monochrome")}},
    });
    mount(cups.origin());
    // The card is Color and paused. The copy opened for editing takes Monochrome from
    // print-color-mode-default and keeps the paused flag.
    show({printer("front desk", kOffice, ColorMode::Color, true)});

    click_card_button(kOffice, "Properties");
    // Read before the requests: on a fast machine CUPS may have answered already, but the
    // dialog never opens before its query reached CUPS.
    if (s().editing_printer.peek()) {
        EXPECT_EQ(cups.requests(ipp::Operation::GetPrinterAttributes).size(), 1u)
            << "nothing opens before CUPS has answered";
    }
    drain();

    const auto requests = cups.requests(ipp::Operation::GetPrinterAttributes);
    ASSERT_EQ(requests.size(), 1u);
    // The query path uses the printer's name, percent-encoded, not its URI.
    EXPECT_EQ(requests[0].path, "/printers/front%20desk");
    EXPECT_EQ(s().edit_media.peek(), "na_letter_8.5x11in");
    EXPECT_EQ(s().edit_media_source.peek(), "tray-2");
    EXPECT_EQ(s().edit_orientation.peek(), "landscape");
    EXPECT_EQ(s().edit_print_quality.peek(), "normal");
    EXPECT_EQ(s().edit_sides.peek(), "two-sided-long-edge");
    EXPECT_EQ(s().edit_color_mode.peek(), ColorMode::Monochrome);

    PrinterInfo expected = printer("front desk", kOffice, ColorMode::Monochrome, true);
    // PrinterProperties fields run media, source, orientation, quality, sides.
    expected.properties = PrinterProperties{"na_letter_8.5x11in", "tray-2", "landscape", "normal",
                                            "two-sided-long-edge"};
    EXPECT_EQ(s().editing_printer.peek(), expected);
    EXPECT_NE(find_text("h3", "Printer Properties — front desk"), nullptr);
    // Only a save writes the registry.
    auto registry = app()->printer_manager->try_lock();
    ASSERT_TRUE(registry);
    EXPECT_FALSE(**registry);
}

// With CUPS unreachable, every edit cell is reset to its default, including values left by an
// earlier dialog. Colour resets to Color even though the card is Monochrome.
TEST_F(SettingsPageTest, PropertiesWithCupsUnreachableOpensWithTheDefaults) {
    mount(printer_test::closed_origin());
    show({printer("mono", kMono, ColorMode::Monochrome)});
    s().edit_sides.set("two-sided-short-edge");  // what an earlier dialog left

    click_card_button(kMono, "Properties");
    drain();
    EXPECT_EQ(s().edit_media.peek(), "iso_a4_210x297mm");
    EXPECT_EQ(s().edit_media_source.peek(), "auto");
    EXPECT_EQ(s().edit_orientation.peek(), "portrait");
    EXPECT_EQ(s().edit_print_quality.peek(), "normal");
    EXPECT_EQ(s().edit_sides.peek(), "one-sided");
    EXPECT_EQ(s().edit_color_mode.peek(), ColorMode::Color);
    ASSERT_TRUE(s().editing_printer.peek());
    // The copy being edited also takes the default colour, not the card's.
    EXPECT_EQ(s().editing_printer.peek()->color_mode, ColorMode::Color);
}

TEST_F(SettingsPageTest, PauseAndResumeGoThroughTheRegistryAndTheReload) {
    FakeCups cups;
    cups.set_printers({{"office", kOffice, true}});
    mount(cups.origin());
    // Pause needs the registry; the refresh is what fills it here.
    click_button("Refresh");  // creates the registry
    drain();

    // The listing count before the click shows whether the reload that redraws the card has been
    // asked for.
    const std::size_t listings = cups.requests(ipp::Operation::CupsGetPrinters).size();
    click_card_button(kOffice, "Pause");
    ASSERT_NE(card(kOffice), nullptr);
    // Read before the requests: the reload may already have come back on a fast machine, but
    // never without its listing having reached CUPS.
    if (view::find_by_text(card(kOffice)->children, "button", "Pause") == nullptr) {
        EXPECT_GT(cups.requests(ipp::Operation::CupsGetPrinters).size(), listings)
            << "the card changes only through the reload";
    }
    drain();
    const Element* paused = card(kOffice);
    ASSERT_NE(paused, nullptr);
    EXPECT_NE(view::find_by_text(paused->children, "span", "Paused"), nullptr);
    EXPECT_NE(view::find_by_text(paused->children, "button", "Resume"), nullptr);

    click_card_button(kOffice, "Resume");
    drain();
    EXPECT_NE(view::find_by_text(card(kOffice)->children, "button", "Pause"), nullptr);
}

// Two clicks on the same card, both before it is redrawn, both pause. The second click does not
// undo the first.
TEST_F(SettingsPageTest, TwoPauseClicksBeforeTheRedrawBothPause) {
    FakeCups cups;
    cups.set_printers({{"office", kOffice, true}});
    mount(cups.origin());
    click_button("Refresh");
    drain();

    const Element* pause = view::find_by_text(card(kOffice)->children, "button", "Pause");
    ASSERT_NE(pause, nullptr);
    // Both clicks reach the card drawn before either reload.
    view::fire(root_->tree(), *pause, view::EventType::Click);
    view::fire(root_->tree(), *pause, view::EventType::Click);
    drain();
    EXPECT_NE(view::find_by_text(card(kOffice)->children, "button", "Resume"), nullptr);
    ASSERT_EQ(s().printer_list.peek().size(), 1u);
    EXPECT_TRUE(s().printer_list.peek()[0].paused);
}

// A printer shown without a registry entry cannot be paused; after the click, the card ends with
// its Pause button, shown as active again.
TEST_F(SettingsPageTest, PauseOfAPrinterTheRegistryLacksShowsItActiveAgain) {
    FakeCups cups;
    cups.set_printers({{"office", kOffice, true}});
    mount(cups.origin());
    show({printer("office", kOffice)});  // no registry yet

    click_card_button(kOffice, "Pause");
    drain();
    EXPECT_NE(view::find_by_text(card(kOffice)->children, "button", "Pause"), nullptr);
}

class SettingsBenchTest : public PrinterUiTest {
  protected:
    // Every bench test first passes the admin-bench gate.
    void SetUp() override { TAVLO_REQUIRE_ADMIN_BENCH(); }
};

TEST_F(SettingsBenchTest, PausingAPrinterOfTheBenchShowsResume) {
    // A unique queue name per run keeps runs from clashing over one CUPS queue.
    printer_test::QueueGuard queue(printer_test::unique_queue("pause"));
    // The queue is enabled, raw, and points at a socket device on loopback, so no real printer is
    // involved.
    ASSERT_TRUE(printer_test::lpadmin("-p " + queue.name() + " -E -v socket://127.0.0.1:9 -m raw"));
    mount(printer_test::bench_origin());
    click_button("Refresh");
    drain();
    // The card is found by queue name because CUPS assigns the URI. The key is then read off the
    // card for the later clicks.
    const Element* c = card_named(queue.name());
    ASSERT_NE(c, nullptr);
    const std::string uri = *c->key;

    click_card_button(uri, "Pause");
    drain();
    c = card(uri);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(view::find_by_text(c->children, "button", "Resume"), nullptr);
    EXPECT_NE(view::find_by_text(c->children, "span", "Paused"), nullptr);
}

}  // namespace
}  // namespace tavlo::ui

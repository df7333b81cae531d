/*
 * Tests the add-printer dialog through its drawn tree. A table fixes how the port text is parsed.
 * A fixture built on PrinterUiTest opens the dialog by its button, types into inputs found by
 * placeholder and reads the error line. The tests cover the drawn form, how inputs and the colour
 * select land in page state, which clicks close the dialog, what a submit sends to a fake CUPS,
 * and what a refusal, a blank name and a success leave behind; the bench tests repeat an add and a
 * refusal against printer_test's bench origin.
 */
#include "ui/add_printer_dialog.hpp"

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "printer_ui_support.hpp"

namespace tavlo::ui {
namespace {

using printer_test::FakeCups;
using printer_test::PrinterUiTest;
using view::attribute;
using view::Element;
using view::EventType;
using view::find_by_tag;
using view::text_content;

// Accepted: ASCII decimal digits with at most one leading plus, leading zeros allowed, up to
// 65535. A minus, blanks anywhere, other bases, exponents, decimals, non-ASCII digits and larger
// values all fall back to 9100 instead of failing.
TEST(ParsePrinterPort, TakesAPlainUnsigned16BitDecimalElse9100) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"9100", 9100},
        {"631", 631},
        {"0", 0},
        {"00080", 80},
        {"65535", 65535},
        {"+9101", 9101},
        {"+0", 0},
        {"", 9100},
        {"+", 9100},
        {"-", 9100},
        {"-1", 9100},
        {"-0", 9100},
        {"++1", 9100},
        {"1+", 9100},
        {"91 00", 9100},
        {" 9101", 9100},
        {"9101 ", 9100},
        {"65536", 9100},
        {"70000", 9100},
        {"99999999999999999999999", 9100},
        {"4294967296", 9100},  // 2^32: no wrap-around to 0
        {"4294976397", 9100},  // 2^32 + 9101
        {"0x10", 9100},
        {"1e3", 9100},
        {"9.1", 9100},
        {"\xd9\xa1", 9100},  // ARABIC-INDIC DIGIT ONE
        {"９１００", 9100},  // fullwidth digits are not digits here
    };
    for (const auto& [text, port] : cases) {
        // Streaming the quoted text names the failing case, since the whole loop shares one
        // expectation.
        EXPECT_EQ(parse_printer_port(text), port) << '"' << text << '"';
    }
}

class AddPrinterDialogTest : public PrinterUiTest {
  protected:
    // ASSERT_NE in a void helper returns from the helper only; the calling test keeps running with
    // the failure recorded.
    void open(std::string origin, Config config = {}) {
        mount(std::move(origin), std::move(config));
        click_button("+ Add New Printer");
        ASSERT_NE(find_class("modal-backdrop"), nullptr);
    }
    // Inputs are found by placeholder in document order. The port input's placeholder is "9100",
    // which is also its default value.
    const Element* input(std::string_view placeholder) {
        for (const Element* e : find_by_tag(tree(), "input")) {
            if (attribute(*e, "placeholder") == placeholder) {
                return e;
            }
        }
        return nullptr;
    }
    void type(std::string_view placeholder, std::string value) {
        fire(input(placeholder), EventType::Input, std::move(value));
    }
    void fill(std::string name, std::string host, std::string port) {
        type("e.g. office_jet_9100", std::move(name));
        type("e.g. 192.168.1.100", std::move(host));
        type("9100", std::move(port));
    }
    // The error line is the modal body's first child, but only when that child is an element with
    // an absent or empty class; attribute gives empty for both. A text node or a classed first
    // child gives null.
    const Element* error_line() {
        const Element* body = find_class("modal-body");
        if (body == nullptr || body->children.empty()) {
            return nullptr;
        }
        const Element* first = std::get_if<Element>(&body->children.front());
        return first != nullptr && attribute(*first, "class").empty() ? first : nullptr;
    }
};

TEST_F(AddPrinterDialogTest, DrawsTheFormFromPageState) {
    open(printer_test::closed_origin());
    // The header's text ends in the close button's "×" because text content gathers every text
    // node below the header.
    EXPECT_EQ(text_content(*find_class("modal-header")), "Add New AppSocket Printer×");
    EXPECT_EQ(attribute(*find_text("button", "×"), "class"), "modal-close-btn");
    EXPECT_EQ(error_line(), nullptr);

    const auto labels = view::find_by_class(tree(), "form-label");
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(text_content(*labels[0]), "Printer Name (CUPS Identifier)");
    EXPECT_EQ(text_content(*labels[1]), "Printer IP Address / Host");
    EXPECT_EQ(text_content(*labels[2]), "AppSocket Port (Default: 9100)");
    EXPECT_EQ(text_content(*labels[3]), "Color Capability");

    const Element* port = input("9100");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(attribute(*port, "type"), "number");
    EXPECT_EQ(port->value, "9100");
    EXPECT_EQ(attribute(*input("e.g. office_jet_9100"), "type"), "text");
    EXPECT_EQ(input("e.g. office_jet_9100")->value, "");

    const Element* select = find_class("custom-select");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->value, "color");
    const auto options = find_by_tag(select->children, "option");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(attribute(*options[0], "value"), "color");
    EXPECT_EQ(text_content(*options[0]), "Color Printer");
    EXPECT_EQ(attribute(*options[1], "value"), "monochrome");
    EXPECT_EQ(text_content(*options[1]), "Monochrome (B&W) Printer");

    const Element* footer = find_class("modal-footer");
    ASSERT_NE(footer, nullptr);
    const auto buttons = find_by_tag(footer->children, "button");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(text_content(*buttons[0]), "Cancel");
    EXPECT_EQ(attribute(*buttons[0], "class"), "btn-reprint");
    EXPECT_EQ(text_content(*buttons[1]), "Add Printer");
    EXPECT_EQ(attribute(*buttons[1], "class"), "btn btn-primary");
}

TEST_F(AddPrinterDialogTest, InputsStoreTheWholeValueAndTheSelectMapsToAColourMode) {
    open(printer_test::closed_origin());
    log::LogCapture logs;
    // Values with blanks and a plus sign show that the inputs store text exactly as typed, leaving
    // trimming and port parsing to the submit.
    fill("  front desk ", " 10.0.0.5", "+9101");
    EXPECT_EQ(s().new_printer_name.peek(), "  front desk ");
    EXPECT_EQ(s().new_printer_host.peek(), " 10.0.0.5");
    EXPECT_EQ(s().new_printer_port.peek(), "+9101");
    EXPECT_EQ(input("e.g. office_jet_9100")->value, "  front desk ");

    // Only the exact value "color" selects colour. Any other value, including a different case or
    // an empty one, falls to monochrome.
    const std::pair<const char*, ColorMode> colours[] = {
        {"monochrome", ColorMode::Monochrome},
        {"color", ColorMode::Color},
        {"Color", ColorMode::Monochrome},
        {"", ColorMode::Monochrome},
    };
    for (const auto& [value, mode] : colours) {
        fire(find_class("custom-select"), EventType::Change, value);
        EXPECT_EQ(s().new_printer_color.peek(), mode) << value;
    }
    fire(find_class("custom-select"), EventType::Change, "monochrome");
    EXPECT_EQ(find_class("custom-select")->value, "monochrome");
    // The capture began after opening, so only the input and change handlers are held to logging
    // nothing.
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(AddPrinterDialogTest, ClosesByCloseCancelAndBackdropButNotByAClickInside) {
    open(printer_test::closed_origin());
    fill("front", "10.0.0.5", "9101");
    // The error is set before the loop so the end can check that closing leaves it.
    s().add_printer_error.set("CUPS IPP status: ClientErrorNotAuthorized");

    struct Case {
        const char* what;
        // Each target is looked up during its own case, after the previous case closed and
        // reopened the dialog. A pointer taken earlier would refer to a tree drawn before.
        std::function<const Element*()> target;
        bool closes;
    };
    const Case cases[] = {
        {"panel", [&] { return find_class("modal-content"); }, false},
        {"body", [&] { return find_class("modal-body"); }, false},
        {"label", [&] { return find_class("form-label"); }, false},
        {"input", [&] { return input("e.g. 192.168.1.100"); }, false},
        {"heading", [&] { return find_text("h3", "Add New AppSocket Printer"); }, false},
        {"close", [&] { return find_text("button", "×"); }, true},
        {"cancel", [&] { return find_text("button", "Cancel"); }, true},
        {"backdrop", [&] { return find_class("modal-backdrop"); }, true},
    };
    for (const Case& c : cases) {
        // Reopening through state instead of the button keeps the error, which the button clears.
        s().show_add_printer.set(true);
        log::LogCapture logs;
        fire(c.target());
        EXPECT_EQ(s().show_add_printer.peek(), !c.closes) << c.what;
        EXPECT_EQ(find_class("modal-backdrop") == nullptr, c.closes) << c.what;
        EXPECT_TRUE(logs.records().empty()) << c.what;
    }
    // Closing keeps the form; opening again clears only the error.
    EXPECT_EQ(s().add_printer_error.peek(), "CUPS IPP status: ClientErrorNotAuthorized");
    // Opening through the button clears the error line but keeps all three inputs.
    click_button("+ Add New Printer");
    EXPECT_EQ(error_line(), nullptr);
    EXPECT_EQ(input("e.g. office_jet_9100")->value, "front");
    EXPECT_EQ(input("e.g. 192.168.1.100")->value, "10.0.0.5");
    EXPECT_EQ(input("9100")->value, "9101");
}

TEST_F(AddPrinterDialogTest, SubmitSendsTheParsedPortAndLogsNothingItself) {
    FakeCups cups;
    open(cups.origin());
    // Each pair is a typed port and the port expected in the device URI. "70000" is above 65535,
    // and "-1" and "" are not plain digits, so each becomes 9100; "+9101" just loses its plus. No
    // case is rejected: the adds must number as many as the cases.
    const std::pair<const char*, const char*> ports[] = {
        {"70000", "9100"}, {"+9101", "9101"}, {"0", "0"}, {"-1", "9100"}, {"", "9100"}};
    for (const auto& [text, port] : ports) {
        s().show_add_printer.set(true);
        fill("front", "10.0.0.5", text);
        // The capture starts after filling, so only the submit handler's records and those of its
        // task are checked.
        log::LogCapture logs;
        click_button("Add Printer");
        // The handler itself writes nothing; the add task it started may already have run to
        // its end and logged its own success lines.
        for (const log::Record& r : logs.records()) {
            EXPECT_TRUE(r.target == log::ipp ||
                        r.message.starts_with("Successfully added AppSocket printer "))
                << text << ": " << r.message;
        }
        // The check below pairs the i-th add with the i-th case, so the adds must reach the fake
        // in table order.
        drain();
    }
    const auto adds = cups.requests(ipp::Operation::CupsAddModifyPrinter);
    ASSERT_EQ(adds.size(), std::size(ports));
    for (std::size_t i = 0; i < adds.size(); ++i) {
        ASSERT_TRUE(adds[i].ipp);
        const ipp::Attribute* device =
            adds[i].ipp->find_group(ipp::GroupTag::Printer)->find("device-uri");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->text_form(), std::string("socket://10.0.0.5:") + ports[i].second)
            << ports[i].first;
    }
}

TEST_F(AddPrinterDialogTest, ABlankNameShowsTheRequiredTextAndKeepsTheForm) {
    FakeCups cups;
    open(cups.origin());
    // A name of blanks alone counts as missing and no request is sent. State still holds the
    // blanks, so the check does not rewrite the field.
    fill("   ", "10.0.0.5", "9100");
    click_button("Add Printer");
    drain();
    EXPECT_EQ(cups.server().request_count(), 0u);
    const Element* error = error_line();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(text_content(*error), "Printer name and IP address are required");
    EXPECT_EQ(attribute(*error, "style"),
              "color: var(--destructive); font-size: 0.8rem; font-weight: 500;");
    EXPECT_TRUE(s().show_add_printer.peek());
    EXPECT_EQ(s().new_printer_name.peek(), "   ");
}

TEST_F(AddPrinterDialogTest, A401FromCupsIsShownAsTheErrorLine) {
    FakeCups cups;
    cups.set_modify(testing::FakeIppReply::http_error(401));
    open(cups.origin());
    fill("front", "10.0.0.5", "9100");
    click_button("Add Printer");
    drain();
    const Element* error = error_line();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(text_content(*error),
              "Failed IPP HTTP request to localhost:631: HTTP request error: 401");
    EXPECT_TRUE(s().show_add_printer.peek());
    EXPECT_EQ(input("e.g. office_jet_9100")->value, "front");
    EXPECT_EQ(input("e.g. 192.168.1.100")->value, "10.0.0.5");
    // No CUPS-Get-Printers request reached the fake at all, so a failed add did not reload the
    // printer list.
    EXPECT_TRUE(cups.requests(ipp::Operation::CupsGetPrinters).empty()) << "no reload";
}

TEST_F(AddPrinterDialogTest, SuccessClosesAndClearsTheFormKeepsTheColourAndReloads) {
    FakeCups cups;
    // This listed printer lets its card show that the success reloaded the list.
    cups.set_printers({{"front_desk", "ipp://localhost:631/printers/front_desk", false}});
    open(cups.origin());
    fill("front desk", "10.0.0.5", "9101");
    fire(find_class("custom-select"), EventType::Change, "monochrome");
    s().add_printer_error.set("an earlier failure");  // a success leaves it alone
    settle();

    click_button("Add Printer");
    drain();
    EXPECT_FALSE(s().show_add_printer.peek());
    EXPECT_EQ(find_class("modal-backdrop"), nullptr);
    EXPECT_EQ(s().new_printer_name.peek(), "");
    EXPECT_EQ(s().new_printer_host.peek(), "");
    // Success empties the name and host and resets the port to "9100". The colour and the earlier
    // error are kept.
    EXPECT_EQ(s().new_printer_port.peek(), "9100");
    EXPECT_EQ(s().new_printer_color.peek(), ColorMode::Monochrome);
    EXPECT_EQ(s().add_printer_error.peek(), "an earlier failure");
    EXPECT_NE(card("ipp://localhost:631/printers/front_desk"), nullptr);

    click_button("+ Add New Printer");
    EXPECT_EQ(input("e.g. office_jet_9100")->value, "");
    EXPECT_EQ(input("9100")->value, "9100");
    EXPECT_EQ(find_class("custom-select")->value, "monochrome");
}

class AddPrinterBenchTest : public AddPrinterDialogTest {
  protected:
    void SetUp() override { TAVLO_REQUIRE_ADMIN_BENCH(); }
};

TEST_F(AddPrinterBenchTest, AnAddThroughTheDialogGetsItsCard) {
    printer_test::QueueGuard queue(printer_test::unique_queue("add"));
    open(printer_test::bench_origin(), printer_test::bench_user_config());
    // The loopback host and the sink port make up the device URI the server must report back
    // below.
    fill(queue.name(), "127.0.0.1", printer_test::env("TAVLO_SINK_PORT"));
    click_button("Add Printer");
    drain();
    EXPECT_EQ(s().add_printer_error.peek(), "");
    EXPECT_FALSE(s().show_add_printer.peek());
    EXPECT_NE(card_named(queue.name()), nullptr);

    auto answer = bench_attributes(queue.name(), {"device-uri", "printer-state"});
    ASSERT_TRUE(answer) << answer.error();
    const ipp::Group* group = answer->find_group(ipp::GroupTag::Printer);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->find("device-uri")->text_form(),
              "socket://127.0.0.1:" + printer_test::env("TAVLO_SINK_PORT"));
    // In IPP, printer-state 3 is idle, so the new queue is neither processing nor stopped.
    EXPECT_EQ(group->find("printer-state")->text_form(), "3");
}

TEST_F(AddPrinterBenchTest, WithoutCredentialsTheFormShowsTheRefusal) {
    printer_test::QueueGuard queue(printer_test::unique_queue("anon"));
    // Without bench_user_config the add is refused with 401. The refusal shows as the dialog's
    // error, and no card appears.
    open(printer_test::bench_origin());
    fill(queue.name(), "127.0.0.1", "9100");
    click_button("Add Printer");
    drain();
    EXPECT_EQ(s().add_printer_error.peek(),
              "Failed IPP HTTP request to localhost:631: HTTP request error: 401");
    EXPECT_TRUE(s().show_add_printer.peek());
    EXPECT_EQ(card_named(queue.name()), nullptr);
}

}  // namespace
}  // namespace tavlo::ui

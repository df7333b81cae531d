/*
 * Tests how printer defaults are read from an IPP Get-Printer-Attributes response, how the query
 * is sent, and how failures fall back to defaults. read_printer_properties is checked on
 * hand-built responses: values are case-insensitive, the first value of a repeated name wins, and
 * later non-empty printer groups override earlier ones. query_printer_properties is checked
 * against a fake IPP server for the request it sends and for which replies count as errors.
 * get_printer_properties turns every failure into the default answer, and the bench tests change
 * real CUPS queues with lpadmin and read them back.
 */
#include "admin/printer_properties.hpp"

#include <gtest/gtest.h>

#include "admin_support.hpp"
#include "fakes/fake_ipp_server.hpp"

namespace tavlo {
namespace {

using namespace ipp;
using admin_test::admin_at;
using admin_test::AdminTest;
using testing::FakeIppReply;
using testing::FakeIppServer;

// Builds a successful response with the given status and a single printer group holding the given
// attributes.
Response with_printer(std::vector<Attribute> attributes, std::uint16_t status = 0x0000) {
    Response response = testing::successful_response(status);
    response.groups.push_back({GroupTag::Printer, std::move(attributes)});
    return response;
}

// Only the enum value 4 or the word landscape in any case, even with a prefix as in
// "Reverse-LANDSCAPE", gives landscape; the enum 5, a trailing space and no-value all fall back to
// portrait.
TEST(ReadPrinterProperties, OrientationIsLandscapeOnlyForFourOrTheWord) {
    struct Case {
        Value value;
        const char* orientation;
    };
    const Case cases[] = {
        {Value::enumeration(4), "landscape"},    {Value::enumeration(3), "portrait"},
        {Value::enumeration(5), "portrait"},  // reverse-landscape
        {Value::enumeration(6), "portrait"},     {Value::keyword("Reverse-LANDSCAPE"), "landscape"},
        {Value::text("landscape"), "landscape"}, {Value::keyword("4 "), "portrait"},
        {Value::no_value(), "portrait"},
    };
    for (const Case& c : cases) {
        auto answer =
            read_printer_properties(with_printer({{"orientation-requested-default", {c.value}}}));
        // The value's text form labels the failing case.
        EXPECT_EQ(answer.properties.orientation, c.orientation) << c.value.text_form();
    }
    // A two-valued attribute does not match either, even though one of its values is 4.
    auto both = read_printer_properties(with_printer(
        {{"orientation-requested-default", {Value::enumeration(3), Value::enumeration(4)}}}));
    EXPECT_EQ(both.properties.orientation, "portrait");  // "[3, 4]"
}

// The default colour mode decides when present: monochrome in any case, with a prefix, or "Gray"
// means monochrome, while other modes do not. Without it, only a real boolean false in
// color-supported means monochrome, and no attributes means colour.
TEST(ReadPrinterProperties, MonochromeFromTheDefaultModeElseFromColorSupported) {
    struct Case {
        std::vector<Attribute> attributes;
        bool monochrome;
    };
    const Case cases[] = {
        {{{"print-color-mode-default", {Value::keyword("monochrome")}}}, true},
        {{{"print-color-mode-default", {Value::keyword("auto-monochrome")}}}, true},
        {{{"print-color-mode-default", {Value::keyword("process-monochrome")}}}, true},
        {{{"print-color-mode-default", {Value::keyword("MONOCHROME")}}}, true},
        {{{"print-color-mode-default", {Value::keyword("Gray")}}}, true},
        {{{"print-color-mode-default", {Value::keyword("color")}}}, false},
        {{{"print-color-mode-default", {Value::keyword("auto")}}}, false},
        {{{"print-color-mode-default", {Value::keyword("bi-level")}}}, false},
        {{{"print-color-mode-default", {Value::keyword("highlight")}}}, false},
        {{{"color-supported", {Value::boolean(false)}}}, true},
        {{{"color-supported", {Value::boolean(true)}}}, false},
        {{{"color-supported", {Value::keyword("false")}}}, false},
        {{{"print-color-mode-default", {Value::keyword("color")}},
          {"color-supported", {Value::boolean(false)}}},
         false},
        {{}, false},
    };
    for (const Case& c : cases) {
        auto answer = read_printer_properties(with_printer(c.attributes));
        EXPECT_EQ(answer.monochrome, c.monochrome)
            << (c.attributes.empty() ? "none" : c.attributes.front().text_form());
    }
}

// A5 and two-sided are kept over their later repeats; print-quality-default is not among the names
// read, so quality stays at "normal".
TEST(ReadPrinterProperties, PresentValuesReplaceDefaultsAndTheFirstOfARepeatedNameWins) {
    auto answer = read_printer_properties(with_printer({
        {"media-default", {Value::keyword("iso_a5_148x210mm")}},
        {"media-source-default", {Value::no_value()}},
        {"sides-default", {Value::keyword("two-sided-long-edge")}},
        {"media-default", {Value::keyword("iso_a4_210x297mm")}},
        {"sides-default", {Value::keyword("one-sided")}},
        {"print-quality-default", {Value::enumeration(5)}},
    }));
    // The no-value source leaves the second field empty.
    EXPECT_EQ(answer.properties, (PrinterProperties{"iso_a5_148x210mm", "", "portrait", "normal",
                                                    "two-sided-long-edge"}));
}

// The job group is ignored and the empty printer group is skipped; the last printer group replaces
// media with "two", but sides from the first group survives because the last one lacks it.
TEST(ReadPrinterProperties, OnlyNonEmptyPrinterGroupsCountAndLaterGroupsOverride) {
    Response response = testing::successful_response(0x0406);
    response.groups.push_back({GroupTag::Job, {{"media-default", {Value::keyword("job")}}}});
    response.groups.push_back(
        {GroupTag::Printer,
         {{"media-default", {Value::keyword("one")}}, {"sides-default", {Value::keyword("s1")}}}});
    response.groups.push_back({GroupTag::Printer, {}});
    response.groups.push_back({GroupTag::Printer, {{"media-default", {Value::keyword("two")}}}});
    auto answer = read_printer_properties(response);
    EXPECT_EQ(answer.properties.media, "two");
    EXPECT_EQ(answer.properties.sides, "s1");

    // A response with no groups gives exactly the default answer whatever its status, and the
    // default answer's properties are default_printer_properties().
    EXPECT_EQ(read_printer_properties(testing::successful_response(0x0406)),
              PrinterPropertiesAnswer{});
    EXPECT_EQ(PrinterPropertiesAnswer{}.properties, default_printer_properties());
}

// Replies are queued on the fake server with push_reply and served in order; each request it
// receives is recorded with its path and parsed IPP body.
class PrinterPropertiesFakeTest : public AdminTest {
  protected:
    FakeIppServer server_;
};

TEST_F(PrinterPropertiesFakeTest, AsksForTheSixDefaultsOfThePrinter) {
    server_.push_reply(FakeIppReply::ipp(with_printer({})));
    auto reply = run(query_printer_properties(*client_, "office", std::nullopt, server_.url()));
    ASSERT_TRUE(reply) << reply.error();

    // The request's operation group must hold four attributes with printer-uri third, and
    // requested-attributes must list the six names as keywords in this order; no other group is
    // sent.
    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.path, "/printers/office");
    ASSERT_TRUE(request.ipp) << request.ipp.error();
    EXPECT_EQ(request.ipp->operation, Operation::GetPrinterAttributes);
    EXPECT_EQ(request.ipp->version, (Version{1, 1}));
    const Group* operation = request.ipp->find_group(GroupTag::Operation);
    ASSERT_NE(operation, nullptr);
    ASSERT_EQ(operation->attributes.size(), 4u);
    EXPECT_EQ(operation->attributes[2].name, "printer-uri");
    const Attribute* requested = operation->find("requested-attributes");
    ASSERT_NE(requested, nullptr);
    EXPECT_EQ(requested->text_form(),
              "[media-default, media-source-default, orientation-requested-default, "
              "sides-default, print-color-mode-default, color-supported]");
    EXPECT_EQ(requested->values.front().tag(), ValueTag::Keyword);
    EXPECT_EQ(request.ipp->groups.size(), 1u);
}

// HTTP errors, a body that is not IPP, a status with no printer group, and an unreachable origin
// all end in the default answer rather than an error.
TEST_F(PrinterPropertiesFakeTest, EveryFailureGivesTheDefaults) {
    auto state = make_state();
    const FakeIppReply failures[] = {
        FakeIppReply::http_error(401),
        FakeIppReply::http_error(503),
        FakeIppReply::raw("<html>not ipp</html>"),
        FakeIppReply::ipp(testing::successful_response(0x0406)),
    };
    for (const FakeIppReply& failure : failures) {
        server_.push_reply(failure);
        EXPECT_EQ(run(get_printer_properties("office", admin_at(state, server_.url()))),
                  PrinterPropertiesAnswer{})
            << failure.http_status;
    }
    EXPECT_EQ(run(get_printer_properties("office", admin_at(state, admin_test::closed_origin()))),
              PrinterPropertiesAnswer{});
}

// The IPP status is passed through and the attributes are still read even when it is not zero;
// only an HTTP-level failure makes the query itself fail, with this message.
TEST_F(PrinterPropertiesFakeTest, AQueryReportsTheIppStatusAndFailsOnlyOnTheSend) {
    server_.push_reply(FakeIppReply::ipp(
        with_printer({{"media-default", {Value::keyword("na_letter_8.5x11in")}}}, 0x0001)));
    auto reply = run(query_printer_properties(*client_, "office", std::nullopt, server_.url()));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status_code, 0x0001);
    EXPECT_EQ(reply->answer.properties.media, "na_letter_8.5x11in");

    server_.push_reply(FakeIppReply::http_error(500));
    auto failed = run(query_printer_properties(*client_, "office", std::nullopt, server_.url()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "HTTP request error: 500");
}

class PrinterPropertiesBenchTest : public AdminTest {
  protected:
    void SetUp() override { TAVLO_REQUIRE_BENCH(); }
};

// The queue gets a unique name; lpadmin -E -v -m raw creates an enabled raw queue on a socket
// device, and the -o options then set its defaults.
TEST_F(PrinterPropertiesBenchTest, ReadsDefaultsChangedWithLpadmin) {
    admin_test::QueueGuard queue(admin_test::unique_queue("props"));
    ASSERT_TRUE(admin_test::lpadmin("-p " + queue.name() + " -E -v socket://127.0.0.1:9 -m raw"));
    ASSERT_TRUE(admin_test::lpadmin("-p " + queue.name() +
                                    " -o media-default=iso_a5_148x210mm"
                                    " -o sides-default=two-sided-long-edge"
                                    " -o orientation-requested-default=4"
                                    " -o print-color-mode-default=color"));
    auto state = make_state();
    auto answer =
        run(get_printer_properties(queue.name(), admin_at(state, admin_test::bench_origin())));
    EXPECT_EQ(answer.properties.media, "iso_a5_148x210mm");
    EXPECT_EQ(answer.properties.sides, "two-sided-long-edge");
    // The enum 4 set through lpadmin reads back as landscape; quality was never set, so it stays
    // "normal".
    EXPECT_EQ(answer.properties.orientation, "landscape");
    EXPECT_EQ(answer.properties.print_quality, "normal");
    EXPECT_FALSE(answer.monochrome);

    ASSERT_TRUE(admin_test::lpadmin("-p " + queue.name() +
                                    " -o print-color-mode-default=monochrome"
                                    " -o orientation-requested-default=3"));
    // The same state is used again, so the new values must come from a fresh query.
    auto changed =
        run(get_printer_properties(queue.name(), admin_at(state, admin_test::bench_origin())));
    EXPECT_EQ(changed.properties.orientation, "portrait");
    EXPECT_TRUE(changed.monochrome);
}

// A unique queue name that was never created, and a name with spaces, both give the default
// answer.
TEST_F(PrinterPropertiesBenchTest, AnUnknownPrinterGivesTheDefaults) {
    auto state = make_state();
    EXPECT_EQ(run(get_printer_properties(admin_test::unique_queue("missing"),
                                         admin_at(state, admin_test::bench_origin()))),
              PrinterPropertiesAnswer{});
    EXPECT_EQ(
        run(get_printer_properties("no such printer", admin_at(state, admin_test::bench_origin()))),
        PrinterPropertiesAnswer{});
}

}  // namespace
}  // namespace tavlo

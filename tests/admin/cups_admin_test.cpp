/*
 * Checks the CUPS administration helpers against a scripted IPP server through the AdminTest
 * fixture. It covers which add/modify statuses count as success, how status codes map to names,
 * how an attribute is read as text, and how requests to CUPS are addressed and authenticated. The
 * request checks read back what the server recorded: method, path, headers, Basic credentials and
 * the parsed IPP body.
 */
#include "admin/cups_admin.hpp"

#include <gtest/gtest.h>

#include "admin/printer_discovery.hpp"
#include "admin/printer_properties.hpp"
#include "admin_support.hpp"
#include "fakes/fake_ipp_server.hpp"

namespace tavlo {
namespace {

using namespace ipp;
using admin_test::AdminTest;
using testing::FakeIppReply;
using testing::FakeIppServer;

// 0x0003 already fails, just past the three successful codes, as does 0x0400.
TEST(CupsStatus, AddModifySucceedsOnlyForTheFirstThreeCodes) {
    EXPECT_TRUE(add_modify_succeeded(0x0000));
    EXPECT_TRUE(add_modify_succeeded(0x0001));
    EXPECT_TRUE(add_modify_succeeded(0x0002));
    EXPECT_FALSE(add_modify_succeeded(0x0003));
    EXPECT_FALSE(add_modify_succeeded(0x0400));
}

// Names come from a table of specific client and server error codes. Codes between or past its
// entries, and success codes, map to UnknownStatusCode: 0x0413 right after 0x0412, 0x050A right
// after 0x0509, and 0x0000.
TEST(CupsStatus, NamesFollowTheTable) {
    struct Case {
        std::uint16_t code;
        std::string_view name;
    };
    const Case cases[] = {
        {0x0400, "ClientErrorBadRequest"},
        {0x0402, "ClientErrorNotAuthenticated"},
        {0x0403, "ClientErrorNotAuthorized"},
        {0x0406, "ClientErrorNotFound"},
        {0x0408, "ClientErrorRequestEntityTooLong"},
        {0x040A, "ClientErrorDocumentFormatNotSupported"},
        {0x0412, "ClientErrorDocumentAccessError"},
        {0x0413, "UnknownStatusCode"},
        {0x0500, "ServerErrorInternalError"},
        {0x0507, "ServerErrorBusy"},
        {0x0509, "ServerErrorMultipleDocumentJobsNotSupported"},
        {0x050A, "UnknownStatusCode"},
        {0x0000, "UnknownStatusCode"},
        {0x0003, "UnknownStatusCode"},
        {0x0100, "UnknownStatusCode"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cups_status_name(c.code), c.name) << c.code;
    }
}

// The fallback is used only when the name is absent. A present no-value gives empty text, and an
// enumeration gives its number as text ("4", not a word). Several values are joined as a
// bracketed, comma-separated list, and of two attributes sharing a name the first wins.
TEST(AttributeText, FallsBackOnlyWhenAbsentAndTakesTheFirstOfARepeatedName) {
    Group group{GroupTag::Printer,
                {{"media-default", {Value::keyword("iso_a5_148x210mm")}},
                 {"media-default", {Value::keyword("iso_a4_210x297mm")}},
                 {"media-source-default", {Value::no_value()}},
                 {"orientation-requested-default", {Value::enumeration(4)}},
                 {"printer-uri-supported", {Value::uri("ipp://a/1"), Value::uri("ipps://a/1")}}}};
    EXPECT_EQ(attribute_text(group, "media-default", "x"), "iso_a5_148x210mm");
    EXPECT_EQ(attribute_text(group, "media-source-default", "auto"), "");
    EXPECT_EQ(attribute_text(group, "orientation-requested-default", "portrait"), "4");
    EXPECT_EQ(attribute_text(group, "printer-uri-supported", ""), "[ipp://a/1, ipps://a/1]");
    EXPECT_EQ(attribute_text(group, "sides-default", "one-sided"), "one-sided");
}

class CupsAdminFakeTest : public AdminTest {
  protected:
    FakeIppServer server_;
};

// Credentials containing @, / and : must reach the server only in the Basic Authorization header,
// decoding back exactly, while the path and printer-uri carry just the queue.
TEST_F(CupsAdminFakeTest, CredentialsTravelAsBasicAndNeverInThePathOrPrinterUri) {
    const CupsCredentials credentials{"shop@desk", "p@ss/word:1"};
    auto reply = run(query_printer_properties(*client_, "office", credentials, server_.url()));
    ASSERT_TRUE(reply) << reply.error();

    ASSERT_EQ(server_.request_count(), 1u);
    const auto request = server_.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/printers/office");
    EXPECT_EQ(request.header("Content-Type"), "application/ipp");
    EXPECT_EQ(request.basic_credentials(),
              (std::pair<std::string, std::string>{"shop@desk", "p@ss/word:1"}));
    ASSERT_TRUE(request.ipp) << request.ipp.error();
    const Attribute* uri = request.ipp->find_group(GroupTag::Operation)->find("printer-uri");
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(uri->text_form(), server_.ipp_url("/printers/office"));
    // The password's text must not appear anywhere in the request body either.
    EXPECT_EQ(request.body.find("p@ss"), std::string::npos);
}

// For the queue names "." and "..", both the HTTP path and the printer-uri must equal
// printer_resource(name), whatever escaping that function applies.
TEST_F(CupsAdminFakeTest, APrinterNamedWithDotsIsAskedForAtItsOwnPath) {
    for (const std::string name : {"..", "."}) {
        server_.push_reply(FakeIppReply::ipp(testing::successful_response()));
        ASSERT_TRUE(run(query_printer_properties(*client_, name, std::nullopt, server_.url())));
        const auto request = server_.requests().back();
        EXPECT_EQ(request.path, printer_resource(name)) << name;
        ASSERT_TRUE(request.ipp) << request.ipp.error();
        EXPECT_EQ(request.ipp->find_group(GroupTag::Operation)->find("printer-uri")->text_form(),
                  server_.ipp_url(printer_resource(name)))
            << name;
    }
}

// A listing goes to the root resource, and without credentials it sends no Authorization header at
// all.
TEST_F(CupsAdminFakeTest, ListingWithoutCredentialsPostsToTheRoot) {
    server_.push_reply(FakeIppReply::ipp(testing::printers_response({})));
    auto listed = run(cups_get_printers(*client_, std::nullopt, server_.url()));
    ASSERT_TRUE(listed) << listed.error();
    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.path, "/");
    EXPECT_FALSE(request.header("Authorization"));
}

// A failed listing returns the send's error text with no prefix, unlike the add, which adds one.
TEST_F(CupsAdminFakeTest, ListingFailuresAreTheSendErrorsUnchanged) {
    server_.push_reply(FakeIppReply::http_error(401));
    auto refused = run(cups_get_printers(*client_, std::nullopt, server_.url()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "HTTP request error: 401");

    server_.push_reply(FakeIppReply::raw("<html>not ipp</html>"));
    auto garbled = run(cups_get_printers(*client_, std::nullopt, server_.url()));
    ASSERT_FALSE(garbled);
    // For a body that is not IPP, only a non-empty error is required.
    EXPECT_FALSE(garbled.error().empty());

    // A closed origin fails at connecting, with no reply queued.
    auto down = run(cups_get_printers(*client_, std::nullopt, admin_test::closed_origin()));
    EXPECT_FALSE(down);
}

}  // namespace
}  // namespace tavlo

/*
 * Checks how an AppSocket printer queue is added, at three levels. The first level is the pure
 * helpers that turn an entered name into a queue name and judge a host. The second is the
 * CUPS-Add-Modify-Printer request that cups_add_appsocket_printer sends, as a scripted IPP server
 * records it. The third is the dialog-level add_appsocket_printer, with its input checks and log
 * lines. A bench fixture repeats the add against a real CUPS when the environment exports one,
 * then prints through the new queue into a loopback socket sink. Every fixture derives from
 * AdminTest, whose run() drives each coroutine to its end on the test's own thread, so each result
 * is read right after the call.
 */
#include "admin/add_printer.hpp"

#include <gtest/gtest.h>

#include "admin/printer_discovery.hpp"
#include "admin_support.hpp"
#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "fakes/fake_ipp_server.hpp"

namespace tavlo {
namespace {

using namespace ipp;
using admin_test::admin_at;
using admin_test::AdminTest;
using testing::FakeIppReply;
using testing::FakeIppRequest;
using testing::FakeIppServer;

// Only leading and trailing white space is dropped, including the non-ASCII spaces of the second
// case. Each inner space becomes one underscore, so the two inner spaces of "  Front  Desk " give
// "Front__Desk". An inner tab is kept as it is, and an all-blank or empty entry yields an empty
// name.
TEST(QueueName, TrimsWhiteSpaceAndTurnsInnerSpacesIntoUnderscores) {
    struct Case {
        const char* entered;
        const char* queue;
    };
    const Case cases[] = {
        {"  Front  Desk ", "Front__Desk"},
        {"\xE3\x80\x80lab\t\xC2\xA0", "lab"},  // ideographic space, tab, no-break space
        {"a\tb", "a\tb"},
        {"Mixed Case", "Mixed_Case"},
        {" \t ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The entered text is streamed on failure, so a failing case can be told apart from the
        // others.
        EXPECT_EQ(queue_name(c.entered), c.queue) << c.entered;
    }
}

// A host is valid as a bare name (underscores allowed) or dotted IPv4, optionally padded with
// spaces, or as IPv6 only inside brackets holding a parseable address. Anything that would bring a
// port, path, query, fragment or user part into a socket URI is refused, and so is inner white
// space or a blank host.
TEST(PrinterHost, AcceptsHostNamesIpv4AndBracketedIpv6Only) {
    struct Case {
        const char* host;
        bool valid;
    };
    const Case cases[] = {
        {"192.168.1.50", true}, {" printer-3.shop.local ", true},
        {"PRN_01", true},       {"[::1]", true},
        {"[fe80::1]", true},    {"::1", false},
        {"[::1", false},        {"[]", false},
        {"[not-ip]", false},    {"host:9100", false},
        {":", false},           {"host/path", false},
        {"host?x", false},      {"host#x", false},
        {"user@host", false},   {"two words", false},
        {"   ", false},         {"", false},
    };
    for (const Case& c : cases) {
        // The quotes make leading and trailing spaces visible in the failure output.
        EXPECT_EQ(is_valid_printer_host(c.host), c.valid) << '"' << c.host << '"';
    }
}

// The fixture's add() calls the lower-level CUPS add directly, with the queue fixed as Front_Desk,
// no credentials, and the scripted server's URL as the origin, so nothing reaches a real CUPS.
class AddPrinterFakeTest : public AdminTest {
  protected:
    // What the add sent: the one CUPS-Add-Modify-Printer request.
    ipp::Request sent_add() {
        // Scans every recorded request and takes only one whose body parsed as IPP and carries the
        // add operation; request.ipp is tested first because a body that failed to parse has no
        // operation to read.
        for (const FakeIppRequest& request : server_.requests()) {
            if (request.ipp && request.ipp->operation == Operation::CupsAddModifyPrinter) {
                return *request.ipp;
            }
        }
        // On a miss the test is marked failed but goes on with an empty request, so later checks
        // on its groups fail instead of reading garbage.
        ADD_FAILURE() << "no CUPS-Add-Modify-Printer was sent";
        return {};
    }

    std::expected<void, std::string> add(std::string host, std::uint16_t port, ColorMode color) {
        return run(cups_add_appsocket_printer(*client_, "Front_Desk", std::move(host), port, color,
                                              std::nullopt, server_.url()));
    }

    FakeIppServer server_;
};

// Checks the whole shape of the add: the POST path, IPP version 2.0, no document, and exactly an
// operation group followed by a printer group. The printer attributes come in a fixed order: the
// device URI from the trimmed host and port, accepting jobs true, the chosen colour as a keyword,
// and printer-state 3, the idle state that the bench test also reads back.
TEST_F(AddPrinterFakeTest, SendsTheDeviceAcceptingColourAndIdleState) {
    ASSERT_TRUE(add(" 10.0.0.7 ", 9100, ColorMode::Monochrome));
    // The add is the first request the server saw, and its HTTP path is the queue's resource.
    const FakeIppRequest raw = server_.requests().at(0);
    EXPECT_EQ(raw.path, "/printers/Front_Desk");
    const ipp::Request request = sent_add();
    EXPECT_EQ(request.version, (Version{2, 0}));
    EXPECT_TRUE(request.document.empty());
    ASSERT_EQ(request.groups.size(), 2u);
    const Group& operation = request.groups[0];
    ASSERT_EQ(operation.attributes.size(), 3u);
    // The third operation attribute is the printer-uri, built from the server's own URL and the
    // same queue path.
    EXPECT_EQ(operation.attributes[2].text_form(), server_.ipp_url("/printers/Front_Desk"));
    const Group& printer = request.groups[1];
    EXPECT_EQ(printer.tag, GroupTag::Printer);
    ASSERT_EQ(printer.attributes.size(), 4u);
    EXPECT_EQ(printer.attributes[0],
              (Attribute{"device-uri", {Value::uri("socket://10.0.0.7:9100")}}));
    EXPECT_EQ(printer.attributes[1],
              (Attribute{"printer-is-accepting-jobs", {Value::boolean(true)}}));
    EXPECT_EQ(printer.attributes[2],
              (Attribute{"print-color-mode-default", {Value::keyword("monochrome")}}));
    EXPECT_EQ(printer.attributes[3], (Attribute{"printer-state", {Value::enumeration(3)}}));
}

TEST_F(AddPrinterFakeTest, DeviceUriTakesTheTrimmedHostAndAnyPort) {
    ASSERT_TRUE(add("[::1]", 0, ColorMode::Color));
    const ipp::Request request = sent_add();
    const Group* printer = request.find_group(GroupTag::Printer);
    EXPECT_EQ(printer->find("device-uri")->text_form(), "socket://[::1]:0");
    EXPECT_EQ(printer->find("print-color-mode-default")->text_form(), "color");
}

// Each host would put a path, user, port, query or fragment into the device URI. Every one must be
// refused with the fixed prefix and without echoing the host text.
TEST_F(AddPrinterFakeTest, AnInvalidHostFailsBeforeAnythingIsSent) {
    for (const char* host : {"evil/../x", "a@b", "h:1", "x?y", "x#y"}) {
        auto result = add(host, 9100, ColorMode::Color);
        ASSERT_FALSE(result) << host;
        EXPECT_TRUE(result.error().starts_with("Invalid printer URI: ")) << result.error();
        EXPECT_EQ(result.error().find(host), std::string::npos) << result.error();
    }
    // The count covers all five attempts together, so no refusal sent anything.
    EXPECT_EQ(server_.request_count(), 0u);
}

// Success is judged by the IPP status in the reply: 0x0000 to 0x0002 succeed, while 0x0003 already
// fails as UnknownStatusCode. An HTTP 401 shows up as the send error behind a prefix naming the
// CUPS host. Failures log nothing, and each success writes exactly one Info line on the ipp
// target.
TEST_F(AddPrinterFakeTest, AnswersAreJudgedByStatusCode) {
    struct Case {
        FakeIppReply reply;
        std::optional<std::string> error;  // nullopt: success
    };
    // The prefix shared by every transport or parse failure of the add.
    const std::string http = "Failed IPP HTTP request to localhost:631: ";
    const Case cases[] = {
        {FakeIppReply::ipp(testing::successful_response(0x0000)), std::nullopt},
        {FakeIppReply::ipp(testing::successful_response(0x0001)), std::nullopt},
        {FakeIppReply::ipp(testing::successful_response(0x0002)), std::nullopt},
        {FakeIppReply::ipp(testing::successful_response(0x0003)),
         "CUPS IPP status: UnknownStatusCode"},
        {FakeIppReply::ipp(testing::successful_response(0x0403)),
         "CUPS IPP status: ClientErrorNotAuthorized"},
        {FakeIppReply::ipp(testing::successful_response(0x0502)),
         "CUPS IPP status: ServerErrorServiceUnavailable"},
        {FakeIppReply::http_error(401), http + "HTTP request error: 401"},
    };
    for (const Case& c : cases) {
        // The reply is queued just before its add, so that add receives it.
        server_.push_reply(c.reply);
        // A capture made inside the loop holds only this case's records.
        log::LogCapture logs;
        auto result = add("10.0.0.7", 9100, ColorMode::Color);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
            EXPECT_TRUE(logs.records().empty());
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(logs.records(),
                      (std::vector<log::Record>{
                          {log::Level::Info, std::string(log::ipp),
                           "Successfully added AppSocket printer Front_Desk via IPP HTTP to "
                           "localhost:631"}}));
        }
    }
    // A body that is not IPP fails while parsing. Only the prefix is fixed, and the size check
    // makes sure some parse error text follows it.
    server_.push_reply(FakeIppReply::raw("<html>not ipp</html>"));
    auto garbled = add("10.0.0.7", 9100, ColorMode::Color);
    ASSERT_FALSE(garbled);
    EXPECT_TRUE(garbled.error().starts_with(http)) << garbled.error();
    EXPECT_GT(garbled.error().size(), http.size());
}

// The dialog's add against a fake CUPS whose add answer is scripted.
class AddPrinterTaskTest : public AddPrinterFakeTest {
  protected:
    // Every add is answered with whatever status add_status_ holds at that moment, and every other
    // operation with 0x0406, so a test can switch the outcome between calls.
    void SetUp() override {
        server_.set_handler([this](const FakeIppRequest& request) {
            if (request.ipp && request.ipp->operation == Operation::CupsAddModifyPrinter) {
                return FakeIppReply::ipp(testing::successful_response(add_status_));
            }
            return FakeIppReply::ipp(testing::successful_response(0x0406));
        });
    }

    // Goes through the dialog entry point, which takes its CUPS settings from state_, retargeted
    // at the scripted server by admin_at.
    std::expected<void, std::string> submit(std::string name, std::string host) {
        return run(add_appsocket_printer(std::move(name), std::move(host), 9100, ColorMode::Color,
                                         admin_at(state_, server_.url())));
    }

    std::atomic<std::uint16_t> add_status_{0x0000};
    std::shared_ptr<AppState> state_ = make_state();
};

// Blank means empty or white space only. All five blank combinations give the same required-field
// message and send nothing. The message is the same even when the host alone is blank, so this
// check comes before the host is validated.
TEST_F(AddPrinterTaskTest, BlankNameOrHostIsRefusedWithoutARequest) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "10.0.0.7"}, {" \t", "10.0.0.7"}, {"desk", ""}, {"desk", "  "}, {"", ""}};
    std::vector<std::string> errors;
    for (const auto& [name, host] : cases) {
        auto result = submit(name, host);
        ASSERT_FALSE(result) << name << " / " << host;
        errors.push_back(result.error());
    }
    EXPECT_EQ(errors, std::vector<std::string>(5, "Printer name and IP address are required"));
    EXPECT_EQ(server_.request_count(), 0u);
}

// The dialog trims both fields and turns the inner space into an underscore, so the request goes
// to /printers/Front_Desk.
TEST_F(AddPrinterTaskTest, SuccessAddsTheTrimmedQueueAndLogsBothLines) {
    log::LogCapture logs;
    auto result = submit("  Front Desk ", " 10.0.0.7 ");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(server_.requests().at(0).path, "/printers/Front_Desk");
    // Only the add is sent; the dialog does not list the printers again itself.
    EXPECT_EQ(server_.request_count(), 1u) << "the reload is the page's";
    // Two Info lines in order: first the lower-level one on the ipp target naming the host, then
    // the dialog's own on the app target without it.
    EXPECT_EQ(logs.records(),
              (std::vector<log::Record>{
                  {log::Level::Info, std::string(log::ipp),
                   "Successfully added AppSocket printer Front_Desk via IPP HTTP to localhost:631"},
                  {log::Level::Info, std::string(log::app),
                   "Successfully added AppSocket printer Front_Desk via IPP HTTP"}}));
}

// A refusal returns the status name as its text and logs neither line.
TEST_F(AddPrinterTaskTest, AFailureReturnsItsTextAndLogsNothing) {
    add_status_ = 0x0403;
    log::LogCapture logs;
    auto refused = submit("desk", "10.0.0.7");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "CUPS IPP status: ClientErrorNotAuthorized");
    EXPECT_TRUE(logs.records().empty());

    // After the status is reset, the same fixture succeeds again, so the refusal did not block a
    // retry.
    add_status_ = 0x0000;
    EXPECT_TRUE(submit("desk", "10.0.0.7"));
}

// Runs only when TAVLO_REQUIRE_BENCH finds a bench origin and the bench exports both a user and
// CUPS_SERVER; otherwise SetUp skips each test.
class AddPrinterBenchTest : public AdminTest {
  protected:
    void SetUp() override {
        TAVLO_REQUIRE_BENCH();
        if (admin_test::env("TAVLO_BENCH_USER").empty() || admin_test::env("CUPS_SERVER").empty()) {
            GTEST_SKIP() << "the bench exports no lpadmin user or local socket";
        }
    }

    std::expected<void, std::string> add(const std::string& queue, std::uint16_t port,
                                         const Config& config) {
        // The host is always loopback and the colour Monochrome; credentials come from the given
        // config, so Config{} sends none.
        return run(cups_add_appsocket_printer(*client_, queue, "127.0.0.1", port,
                                              ColorMode::Monochrome, cups_credentials(config),
                                              admin_test::bench_origin()));
    }
};

// Adds a queue through the dialog with the bench user's credentials, pointed at the sink's port.
// It then finds the queue in the listing, reads its state and accepting flag back, prints one job
// through it with IPP 1.1, and expects the sink to receive the same bytes.
TEST_F(AddPrinterBenchTest, AnAddedQueueIsEnabledAcceptingAndPrintsToTheSocket) {
    admin_test::SocketSink sink;
    admin_test::QueueGuard queue(admin_test::unique_queue("add"));
    auto state = make_state(bench_user_config());
    auto added =
        run(add_appsocket_printer(queue.name(), "127.0.0.1", sink.port(), ColorMode::Monochrome,
                                  admin_at(state, admin_test::bench_origin())));
    ASSERT_TRUE(added) << added.error();
    auto listed = run(get_printers(admin_at(state, admin_test::bench_origin())));
    ASSERT_TRUE(listed) << listed.error();
    // The projection compares each listed PrinterInfo by its name.
    EXPECT_NE(std::ranges::find(*listed, queue.name(), &PrinterInfo::name), listed->end());

    auto attributes = bench_attributes(
        queue.name(), {"printer-state", "printer-is-accepting-jobs", "device-uri"});
    ASSERT_TRUE(attributes) << attributes.error();
    const Group* printer = attributes->find_group(GroupTag::Printer);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->find("printer-state")->text_form(), "3");  // idle, not stopped
    EXPECT_EQ(printer->find("printer-is-accepting-jobs")->text_form(), "true");

    const std::string url = admin_test::bench_origin() + "/printers/" + queue.name();
    // The job goes straight through the IPP client, so the print is not part of the code under
    // test.
    Request print = make_request(Operation::PrintJob, {1, 1}, *boost::urls::parse_uri(url));
    print.document = "job for the added queue\n";
    auto printed = send(url, print);
    ASSERT_TRUE(printed) << printed.error();
    // A status below 0x0400 lies in the success range; any client or server error fails here.
    ASSERT_LT(printed->status_code, 0x0400);
    EXPECT_EQ(sink.wait_for_job(), "job for the added queue\n");
}

// Config{} carries no credentials, and the bench CUPS answers the add with HTTP 401; the port is
// never reached.
TEST_F(AddPrinterBenchTest, WithoutCredentialsCupsAsksForThemWith401) {
    admin_test::QueueGuard queue(admin_test::unique_queue("noauth"));
    auto result = add(queue.name(), 9, Config{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed IPP HTTP request to localhost:631: HTTP request error: 401");
}

// The existing queue's name ends in "q", and the new name swaps that last character for "%71".
TEST_F(AddPrinterBenchTest, APercentInTheNameCannotReachAnotherQueue) {
    admin_test::QueueGuard existing(admin_test::unique_queue("pct") + "q");
    // lpadmin creates the existing queue directly, with a known device URI to compare against
    // afterwards.
    ASSERT_TRUE(admin_test::lpadmin("-p " + existing.name() + " -v socket://127.0.0.1:9 -m raw"));
    // Unencoded, CUPS would decode "%71" to "q" and change the existing queue's device.
    const std::string lookalike = existing.name().substr(0, existing.name().size() - 1) + "%71";
    // The guard is made for the lookalike too, in case the add did create a queue of that name.
    admin_test::QueueGuard created(lookalike);
    (void)add(lookalike, 4444, bench_user_config());

    // The add's own result does not matter; only the existing queue's device URI is read back, and
    // it must still be the one lpadmin set.
    auto attributes = bench_attributes(existing.name(), {"device-uri"});
    ASSERT_TRUE(attributes) << attributes.error();
    const Attribute* device = attributes->find(GroupTag::Printer, "device-uri");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->text_form(), "socket://127.0.0.1:9");
}

}  // namespace
}  // namespace tavlo

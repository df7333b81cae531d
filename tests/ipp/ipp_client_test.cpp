#include "ipp/ipp_client.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fakes/fake_ipp_server.hpp"
#include "fakes/loopback_server.hpp"
#include "support/chunked_source.hpp"
#include "support/run_here.hpp"

namespace tavlo::ipp {
namespace {

using testing::FakeIppReply;
using testing::FakeIppServer;
using Result = std::expected<Response, std::string>;

Request printer_request(Operation operation, const std::string& address) {
    auto parsed = boost::urls::parse_uri(address);
    EXPECT_TRUE(parsed) << address;
    return make_request(operation, {1, 1}, *parsed);
}

class IppClientTest : public ::testing::Test {
  protected:
    ~IppClientTest() override {
        client_.reset();
        pool_.join();
    }

    // Runs send_ipp on an io_context of the test's own thread.
    Result send(std::string url, Request request) {
        return test::run_here(send_ipp(*client_, std::move(url), std::move(request)));
    }

    asio::thread_pool pool_{2};
    std::shared_ptr<HttpClient> client_ = HttpClient::create(pool_.get_executor()).value();
};

TEST(IppTransport, MapsIppSchemesOntoHttp) {
    struct Case {
        const char* address;
        const char* url;
    };
    const Case cases[] = {
        {"ipp://localhost/printers/office", "http://localhost:631/printers/office"},
        {"ipp://printer.example:8631/ipp/print", "http://printer.example:8631/ipp/print"},
        {"ipps://printer.example/ipp/print", "https://printer.example:443/ipp/print"},
        {"ipps://printer.example:8443/ipp/print", "https://printer.example:8443/ipp/print"},
        // A port separator without digits names no port.
        {"ipp://printer.example:/printers/x", "http://printer.example:631/printers/x"},
        {"ipps://printer.example:/ipp/print", "https://printer.example:443/ipp/print"},
        {"http://localhost:631", "http://localhost:631"},
        {"https://printer.example/ipp", "https://printer.example/ipp"},
        {"ipp://[::1]/printers/a%20b#frag", "http://[::1]:631/printers/a%20b"},
    };
    for (const Case& c : cases) {
        auto transport = ipp_transport(c.address);
        ASSERT_TRUE(transport) << c.address << ": " << transport.error();
        EXPECT_EQ(transport->url, c.url) << c.address;
        EXPECT_FALSE(transport->username) << c.address;
        EXPECT_FALSE(transport->password) << c.address;
    }
}

TEST(IppTransport, TakesCredentialsOutOfTheAddressDecoded) {
    auto transport = ipp_transport("http://front%40desk:p%3Ass%20w@localhost:631/printers/office");
    ASSERT_TRUE(transport) << transport.error();
    EXPECT_EQ(transport->url, "http://localhost:631/printers/office");
    EXPECT_EQ(transport->username, "front@desk");
    EXPECT_EQ(transport->password, "p:ss w");

    auto user_only = ipp_transport("ipp://operator@localhost/printers/office");
    ASSERT_TRUE(user_only) << user_only.error();
    EXPECT_EQ(user_only->url, "http://localhost:631/printers/office");
    EXPECT_EQ(user_only->username, "operator");
    EXPECT_EQ(user_only->password, "");
}

TEST(IppTransport, RefusesAddressesItCannotReachWithoutNamingThem) {
    const char* secret = "s3cret";
    struct Case {
        std::string address;
        std::string error_start;
    };
    const Case cases[] = {
        {"http://admin:s3cret@local host:631/printers/x", "Invalid IPP address: "},
        {"http://admin:s3cret@localhost:631/printers/a b", "Invalid IPP address: "},
        {"socket://admin:s3cret@10.0.0.9:9100", "Unsupported IPP address scheme: socket"},
        {"file:///dev/null", "Unsupported IPP address scheme: file"},
        {"http:///printers/office", "IPP address without a host"},
    };
    for (const Case& c : cases) {
        auto transport = ipp_transport(c.address);
        ASSERT_FALSE(transport) << c.address;
        EXPECT_TRUE(transport.error().starts_with(c.error_start))
            << c.address << ": " << transport.error();
        EXPECT_EQ(transport.error().find(secret), std::string::npos) << transport.error();
    }
}

TEST_F(IppClientTest, PostsTheEncodedRequestAndDecodesTheAnswer) {
    FakeIppServer server;
    const Response answer = testing::job_state_response(5, {"job-printing"}, "page 2");
    server.push_reply(FakeIppReply::ipp(answer));

    const std::string address = server.ipp_url("/printers/office");
    Request request = printer_request(Operation::PrintJob, address);
    request.add(GroupTag::Job, {"copies", {Value::integer(2)}});
    request.document = std::string("%PDF-1.4\n\0\xFF", 11);

    auto result = send(address, request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, answer);

    ASSERT_EQ(server.request_count(), 1u);
    const auto seen = server.requests().front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/printers/office");
    EXPECT_EQ(seen.header("Content-Type"), "application/ipp");
    EXPECT_FALSE(seen.header("Authorization"));
    ASSERT_TRUE(seen.ipp) << seen.ipp.error();
    EXPECT_EQ(*seen.ipp, request);
    EXPECT_EQ(seen.ipp->groups.at(0).find("printer-uri")->text_form(),
              "ipp://127.0.0.1:" + std::to_string(server.port()) + "/printers/office");
}

TEST_F(IppClientTest, AnAddressWithoutPathAsksForTheRoot) {
    FakeIppServer server;
    auto result = send(server.url(), make_request(Operation::CupsGetPrinters, {1, 1}));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests().front().path, "/");
}

TEST_F(IppClientTest, SendsCredentialsAsBasicOnlyInTheAuthorizationHeader) {
    FakeIppServer server;
    const std::string address =
        "http://front%40desk:s3%3Acret@127.0.0.1:" + std::to_string(server.port()) +
        "/printers/office";
    auto result = send(address, printer_request(Operation::CupsAddModifyPrinter, address));
    ASSERT_TRUE(result) << result.error();

    ASSERT_EQ(server.request_count(), 1u);
    const auto seen = server.requests().front();
    EXPECT_EQ(seen.basic_credentials(),
              (std::pair<std::string, std::string>{"front@desk", "s3:cret"}));
    EXPECT_EQ(seen.path, "/printers/office");
    EXPECT_EQ(seen.body.find("s3"), std::string::npos);
    EXPECT_EQ(seen.body.find("front"), std::string::npos);
}

TEST_F(IppClientTest, EveryRequestGoesOverANewConnection) {
    FakeIppServer server;
    const std::string address = server.ipp_url("/printers/office");
    for (int i = 0; i < 3; ++i) {
        auto result = send(address, printer_request(Operation::GetJobAttributes, address));
        ASSERT_TRUE(result) << result.error();
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0].remote_port, seen[1].remote_port);
    EXPECT_NE(seen[1].remote_port, seen[2].remote_port);
}

TEST_F(IppClientTest, AStatusOutside2xxIsAnHttpErrorWhateverTheBody) {
    FakeIppServer server;
    const std::string address = server.url("/printers/office");
    for (int status : {401, 403, 404, 426, 500, 503, 301}) {
        FakeIppReply reply = FakeIppReply::ipp(testing::successful_response());
        reply.http_status = status;
        if (status == 401) {
            reply.headers = {{"WWW-Authenticate", "Basic realm=\"CUPS\""}};
        }
        server.push_reply(reply);
        auto result = send(address, printer_request(Operation::GetPrinterAttributes, address));
        ASSERT_FALSE(result) << status;
        EXPECT_EQ(result.error(), "HTTP request error: " + std::to_string(status));
    }
}

TEST_F(IppClientTest, A2xxBodyThatIsNoIppGivesTheDecodersText) {
    FakeIppServer server;
    const std::string address = server.url("/printers/office");
    const std::string bodies[] = {"", "<html><body>Not IPP</body></html>",
                                  std::string("\x01\x01\x00\x00\x00\x00\x00\x01\x00\x03", 10)};
    for (const std::string& body : bodies) {
        server.push_reply(FakeIppReply::raw(body));
        auto result = send(address, printer_request(Operation::GetJobAttributes, address));
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error(), decode(body).error()) << body;
    }
}

TEST_F(IppClientTest, TheAnswersIppStatusIsLeftToTheCaller) {
    FakeIppServer server;
    server.push_reply(FakeIppReply::ipp(testing::successful_response(0x0406)));
    const std::string address = server.url("/printers/nowhere");
    auto result = send(address, printer_request(Operation::GetPrinterAttributes, address));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status_code, 0x0406);
    EXPECT_EQ(result->find_group(GroupTag::Printer), nullptr);
}

TEST_F(IppClientTest, AnUnencodableRequestSendsNothing) {
    FakeIppServer server;
    const std::string address = server.url("/printers/office");
    Request request = printer_request(Operation::PrintJob, address);
    request.add(GroupTag::Job, {"media", {}});
    auto result = send(address, request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "IPP attribute media has no value");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(IppClientTest, ANoConnectionGivesTheHttpClientsTextWithoutThePassword) {
    std::string address;
    {
        FakeIppServer gone;
        address = "http://admin:s3cret@127.0.0.1:" + std::to_string(gone.port()) + "/printers/x";
    }
    auto result = send(address, printer_request(Operation::CupsAddModifyPrinter, address));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(result.error().find("s3cret"), std::string::npos) << result.error();
    EXPECT_FALSE(result.error().starts_with("HTTP request error"));
}

TEST_F(IppClientTest, CancellationEndsARequestThatGetsNoAnswer) {
    FakeIppServer server;
    FakeIppReply hang = FakeIppReply::ipp(testing::successful_response());
    hang.delay = std::chrono::hours(1);
    server.push_reply(hang);
    const std::string address = server.url("/printers/office");

    asio::io_context ctx;
    asio::cancellation_signal cancel;
    std::promise<Result> result;
    asio::co_spawn(
        ctx, send_ipp(*client_, address, printer_request(Operation::PrintJob, address)),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, Result value) {
            if (e) {
                result.set_exception(e);
            } else {
                result.set_value(std::move(value));
            }
        }));
    std::thread runner([&] { ctx.run(); });
    for (int i = 0; i < 20000 && server.request_count() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server.request_count(), 1u);
    asio::post(ctx, [&] { cancel.emit(asio::cancellation_type::terminal); });
    runner.join();
    auto outcome = result.get_future().get();
    EXPECT_FALSE(outcome);
}

// A client whose low-speed abort a test can outwait: after `low_speed`.
std::shared_ptr<HttpClient> limited_client(asio::thread_pool& pool,
                                           std::chrono::seconds low_speed) {
    HttpLimits limits;
    // The transfer library measures speed over a few seconds, so the request's own bytes would
    // hold off a 1 B/s limit; a high rate makes the abort come after `low_speed`.
    limits.low_speed_bytes = 1 << 20;
    limits.low_speed_time = low_speed;
    return HttpClient::create(pool.get_executor(), limits).value();
}

TEST(IppExchangeLimit, EndsEveryOperationButPrintJobWithinHalfAMinute) {
    EXPECT_EQ(kIppExchangeLimit, std::chrono::seconds(30));
}

TEST_F(IppClientTest, EveryOperationButPrintJobEndsAtTheTotalLimit) {
    auto client = limited_client(pool_, std::chrono::seconds(60));
    const std::chrono::milliseconds total(300);
    const Operation operations[] = {Operation::CupsGetPrinters, Operation::GetPrinterAttributes,
                                    Operation::GetJobAttributes, Operation::CancelJob,
                                    Operation::CupsAddModifyPrinter};
    for (auto hold :
         {testing::ScriptedReply::Hold::before_reply, testing::ScriptedReply::Hold::after_head}) {
        testing::LoopbackServer server([&](const testing::RecordedRequest&) {
            testing::ScriptedReply reply;
            reply.headers = {{"Content-Type", "application/ipp"}};
            reply.body = std::string(64, '\0');
            reply.hold = hold;
            return reply;
        });
        std::size_t held = 0;
        for (Operation operation : operations) {
            SCOPED_TRACE(static_cast<int>(operation));
            const std::string address = server.url("/printers/office");
            const Result result = test::run_here(
                send_ipp(*client, address, printer_request(operation, address), total));
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
            EXPECT_TRUE(server.wait_for_abandoned(++held));
        }
    }
    client->close();
}

TEST_F(IppClientTest, PrintJobHasNoTotalLimitButMeetsTheLowSpeedAbort) {
    // An answer slower than the total limit of the other operations still arrives.
    auto patient = limited_client(pool_, std::chrono::seconds(60));
    const std::chrono::milliseconds total(200);
    FakeIppServer slow;
    FakeIppReply late = FakeIppReply::ipp(testing::successful_response());
    late.delay = std::chrono::milliseconds(1200);
    slow.push_reply(late);
    const std::string slow_address = slow.url("/printers/office");
    const Result answered = test::run_here(send_ipp(
        *patient, slow_address, printer_request(Operation::PrintJob, slow_address), total));
    EXPECT_TRUE(answered) << answered.error();
    patient->close();

    // A printer that takes the job and never answers is given up once nothing moves.
    auto stalled = limited_client(pool_, std::chrono::seconds(1));
    testing::LoopbackServer hung([](const testing::RecordedRequest&) {
        testing::ScriptedReply reply;
        reply.hold = testing::ScriptedReply::Hold::before_reply;
        return reply;
    });
    const std::string hung_address = hung.url("/printers/office");
    Request print = printer_request(Operation::PrintJob, hung_address);
    print.document = std::string(4096, 'x');
    const Result given_up =
        test::run_here(send_ipp(*stalled, hung_address, std::move(print), total));
    ASSERT_FALSE(given_up);
    EXPECT_NE(given_up.error().find("too slow"), std::string::npos) << given_up.error();
    EXPECT_TRUE(hung.wait_for_abandoned(1));
    stalled->close();
}

// A Print-Job whose document is read as it goes out puts on the wire exactly the bytes of the
// request holding the document: the encoded request, then the document.
TEST_F(IppClientTest, APrintJobWithItsDocumentReadAsItGoesIsTheWholeRequestByteForByte) {
    testing::LoopbackServer printer([](const testing::RecordedRequest&) {
        testing::ScriptedReply reply;
        reply.headers = {{"Content-Type", "application/ipp"}};
        reply.body = encode(testing::print_job_response(5)).value();
        return reply;
    });
    const std::string address = printer.url("/printers/office");
    std::string large(200 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7 % 256);
    }
    const std::string documents[] = {"", std::string("%PDF-1.4\n\0\xFF\r\n%%EOF", 17), large};
    for (const std::string& document : documents) {
        Request print = printer_request(Operation::PrintJob, address);
        print.add(GroupTag::Job, {"copies", {Value::integer(2)}});
        Request whole = print;
        whole.document = document;
        const Result answered =
            test::run_here(send_ipp(*client_, address, std::move(print),
                                    std::make_shared<test::PieceSource>(document, 4093)));
        ASSERT_TRUE(answered) << answered.error();
        const auto seen = printer.requests().back();
        EXPECT_EQ(seen.body, encode(whole).value()) << document.size() << " bytes";
        EXPECT_EQ(seen.header("Content-Type"), "application/ipp");
    }
}

// Against the bench's cupsd (scripts/bench up; its environment is exported by scripts/test).
class IppClientBenchTest : public IppClientTest {
  protected:
    void SetUp() override {
        const char* url = std::getenv("TAVLO_CUPS_URL");
        if (!url || !*url) {
            GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_URL unset)";
        }
        cups_url_ = url;
    }
    std::string cups_url_;
};

TEST_F(IppClientBenchTest, CupsGetPrintersListsTheBenchQueues) {
    auto result = send(cups_url_, make_request(Operation::CupsGetPrinters, {1, 1}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status_code, 0x0000);
    std::vector<std::string> names;
    for (const Group& group : result->groups) {
        if (group.tag != GroupTag::Printer) {
            continue;
        }
        const Attribute* name = group.find("printer-name");
        const Attribute* uri = group.find("printer-uri-supported");
        ASSERT_NE(name, nullptr);
        ASSERT_NE(uri, nullptr);
        EXPECT_EQ(uri->first()->tag(), ValueTag::Uri);
        names.push_back(name->text_form());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "office"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "rawq"), names.end());
}

TEST_F(IppClientBenchTest, GetPrinterAttributesReadsTheRequestedDefaults) {
    const std::string address = cups_url_ + "/printers/office";
    Request request = printer_request(Operation::GetPrinterAttributes, address);
    request.add(GroupTag::Operation,
                {"requested-attributes",
                 {Value::keyword("media-default"), Value::keyword("color-supported"),
                  Value::keyword("orientation-requested-default")}});
    auto result = send(address, request);
    ASSERT_TRUE(result) << result.error();
    const Group* printer = result->find_group(GroupTag::Printer);
    ASSERT_NE(printer, nullptr);
    ASSERT_NE(printer->find("color-supported"), nullptr);
    EXPECT_EQ(printer->find("color-supported")->first()->tag(), ValueTag::Boolean);
    EXPECT_NE(printer->find("media-default"), nullptr);
    EXPECT_EQ(printer->find("sides-default"), nullptr);  // not asked for
}

TEST_F(IppClientBenchTest, AnUnknownPrinterIsAnIppStatusNotAnError) {
    const std::string address = cups_url_ + "/printers/no-such-queue";
    auto result = send(address, printer_request(Operation::GetPrinterAttributes, address));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status_code, 0x0406);
    EXPECT_EQ(result->find_group(GroupTag::Printer), nullptr);
}

TEST_F(IppClientBenchTest, AdministrationWithoutCredentialsIsRefusedWith401) {
    const std::string address = cups_url_ + "/printers/office";
    Request request = printer_request(Operation::CupsAddModifyPrinter, address);
    request.version = {2, 0};
    request.add(GroupTag::Printer, {"printer-info", {Value::text("unchanged")}});
    auto result = send(address, request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "HTTP request error: 401");
}

TEST_F(IppClientBenchTest, PrintJobOnTheRawQueueGivesAJobWhoseStateCanBeRead) {
    const std::string address = cups_url_ + "/printers/rawq";
    Request print = printer_request(Operation::PrintJob, address);
    print.add(GroupTag::Job, {"copies", {Value::integer(1)}});
    print.document = "ipp client test\n";
    auto printed = send(address, print);
    ASSERT_TRUE(printed) << printed.error();
    const Attribute* job_id = printed->find(GroupTag::Job, "job-id");
    ASSERT_NE(job_id, nullptr);
    ASSERT_EQ(job_id->first()->tag(), ValueTag::Integer);

    Request query = printer_request(Operation::GetJobAttributes, address);
    query.add(GroupTag::Operation, {"job-id", {*job_id->first()}});
    auto state = send(address, query);
    ASSERT_TRUE(state) << state.error();
    const Attribute* job_state = state->find(GroupTag::Job, "job-state");
    ASSERT_NE(job_state, nullptr);
    EXPECT_EQ(job_state->first()->tag(), ValueTag::Enum);
    EXPECT_GE(*job_state->first()->as_integer(), 3);
    EXPECT_LE(*job_state->first()->as_integer(), 9);
}

TEST_F(IppClientBenchTest, BasicCredentialsLetTheBenchUserAddAndDeleteAQueue) {
    const char* user = std::getenv("TAVLO_BENCH_USER");
    const char* password = std::getenv("TAVLO_BENCH_PASSWORD");
    const char* sink_port = std::getenv("TAVLO_SINK_PORT");
    if (!user || !password || !sink_port) {
        GTEST_SKIP() << "the bench exports no user";
    }
    auto with_credentials = boost::urls::parse_uri(cups_url_);
    ASSERT_TRUE(with_credentials);
    boost::urls::url address(*with_credentials);
    address.set_user(user);
    address.set_password(password);
    address.set_path("/printers/ipp_client_test_" + std::to_string(::getpid()));
    const std::string url(address.buffer());

    Request add = printer_request(Operation::CupsAddModifyPrinter, url);
    add.version = {2, 0};
    add.add(GroupTag::Printer,
            {"device-uri", {Value::uri(std::string("socket://127.0.0.1:") + sink_port)}});
    auto added = send(url, add);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->status_code, 0x0000);

    Request remove = printer_request(static_cast<Operation>(0x4004), url);  // CUPS-Delete-Printer
    remove.version = {2, 0};
    auto removed = send(url, remove);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->status_code, 0x0000);
}

}  // namespace
}  // namespace tavlo::ipp

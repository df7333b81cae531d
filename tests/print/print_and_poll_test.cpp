/*
 * Tests print_and_poll end to end against local fakes: the fixture serves the document from a
 * loopback store named by the config's base URL, a FakeIppServer or LoopbackServer plays the
 * printer, and another loopback server catches the webhook. One print downloads the file, may
 * pre-slice a PDF by its page ranges, sends Print-Job, then pauses before each Get-Job-Attributes
 * poll until the job ends, a limit is met or too many polls fail. It may send Cancel-Job, and on
 * success it notifies the webhook. The tests check the requests' exact form, the log lines, the
 * error texts and how many polls and cancels went out. The bench tests run the same code against a
 * real cupsd and a virtual printer, and skip when the bench's environment is missing.
 */
#include "print/print_and_poll.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "async/stop_channel.hpp"
#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "fakes/fake_ipp_server.hpp"
#include "fakes/loopback_server.hpp"
#include "ipp/ipp_client.hpp"
#include "support/cups_bench.hpp"
#include "support/pdf_pages.hpp"
#include "support/private_cups.hpp"
#include "support/run_here.hpp"
#include "support/sample_attributes.hpp"
#include "support/small_tmpfs.hpp"
#include "support/socket_sink.hpp"
#include "support/wait_until.hpp"

namespace tavlo {
namespace {

using namespace ipp;
using log::Level;
using log::LogCapture;
using log::Record;
using test::run_here;
using testing::FakeIppReply;
using testing::FakeIppRequest;
using testing::FakeIppServer;
using testing::job_state_response;
using testing::LoopbackServer;
using testing::print_job_response;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::successful_response;
using Result = PrintOutcome;
using namespace std::chrono_literals;

// A one-page 8x8 white Apple raster, a format the virtual printer takes as it is.
std::string tiny_urf() {
    // Built with an explicit length of 8 so the trailing NUL of the header stays in the string.
    std::string out("UNIRAST\0", 8);
    // Appends `v` most significant byte first, so 8 goes out as three zero bytes and then 8.
    auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>((v >> shift) & 0xFF);
        }
    };
    be32(1);                                    // pages
    out += std::string("\x08\x00\x01\x04", 4);  // 8 bpp, sGray, simplex, normal quality
    for (std::uint32_t field : {0u, 0u, 8u, 8u, 72u, 0u, 0u}) {
        be32(field);  // reserved x2, width, height, dpi, reserved x2
    }
    out += std::string("\x07\x80", 2);  // 8 lines, each filled white
    return out;
}

// Records a failure when the fake could not decode the request, and returns an empty Request so
// later checks fail instead of crashing.
Request decoded(const FakeIppRequest& request) {
    EXPECT_TRUE(request.ipp) << request.ipp.error();
    return request.ipp ? *request.ipp : Request{};
}

// Attribute names in the order they were sent, so ElementsAre checks order too; empty for a
// missing group.
std::vector<std::string> names(const Group* group) {
    std::vector<std::string> out;
    if (group) {
        for (const Attribute& attribute : group->attributes) {
            out.push_back(attribute.name);
        }
    }
    return out;
}

// "<absent>" stands in for a missing group or attribute, and the case tables compare against that
// text.
std::string text_of(const Request& request, GroupTag tag, std::string_view name) {
    const Group* group = request.find_group(tag);
    const Attribute* attribute = group ? group->find(name) : nullptr;
    return attribute ? attribute->text_form() : "<absent>";
}

// Adds job-originating-user-name to each Job group of an answer. The cancel cases show the poller
// sends that name as the requesting-user-name of a later Cancel-Job, and "anonymous" when no
// answer carried one.
ipp::Response with_owner(ipp::Response response, std::string owner) {
    for (Group& group : response.groups) {
        if (group.tag == GroupTag::Job) {
            group.attributes.push_back({"job-originating-user-name", {Value::name(owner)}});
        }
    }
    return response;
}

// Takes the number after the 8-character "Job ID: " prefix of the first such record; atoi stops at
// the comma, so "Job ID: 17, starting status polling..." gives 17.
std::optional<std::int32_t> logged_job_id(const LogCapture& capture) {
    for (const Record& record : capture.records()) {
        if (record.message.starts_with("Job ID: ")) {
            return std::atoi(record.message.c_str() + 8);
        }
    }
    return std::nullopt;
}

// A 1 ms pause between polls lets cases that need up to 300 polls finish quickly.
PrintAndPollOptions fast() {
    PrintAndPollOptions options;
    options.poll_interval = 1ms;
    return options;
}

TEST(PrintAndPollOptions, EveryPollAndCancelEndsAtTheIppLimitInProduction) {
    // Production defaults bound every single poll and cancel exchange by the IPP client's own
    // limit.
    EXPECT_EQ(PrintAndPollOptions{}.ipp_total, ipp::kIppExchangeLimit);
}

class PrintAndPollTest : public ::testing::Test {
  protected:
    // The store's "/files/" URL is the base the file id is appended to. The first test shows the
    // id is percent-encoded: "order 7/file.pdf" is fetched as "/files/order%207/file.pdf".
    PrintAndPollTest() {
        auto config = std::make_shared<Config>();
        config->s3_base_url = store_.url("/files/");
        config_ = config;
    }

    // Drops the fixture's client before joining the pool its executor came from, then waits for
    // the pool's two threads.
    ~PrintAndPollTest() override {
        http_.reset();
        pool_.join();
    }

    // The default id holds a space and a slash, so every test also exercises how the id is encoded
    // in the store URL and in the webhook body.
    static PrintAttributes attributes(std::string file_id = "order 7/file.pdf") {
        PrintAttributes a = test::sample_attributes(std::move(file_id));
        a.print_scaling = "fit";
        return a;
    }

    // config_ points to a const Config, so a changed copy replaces it; prints that start
    // afterwards see the webhook via services().
    void set_webhook(std::string url, std::optional<std::string> key) {
        auto config = std::make_shared<Config>(*config_);
        config->webhook_url = std::move(url);
        config->tavlo_key = std::move(key);
        config_ = config;
    }

    // run_here drives the coroutine to its end on the calling thread, so each test sees the
    // finished outcome and can inspect the fakes straight after.
    Result print(std::string printer_uri, PrintAttributes a,
                 std::optional<std::string> media_source = std::nullopt,
                 PrintAndPollOptions options = fast(), std::string printer_name = "Front Desk") {
        auto uri = boost::urls::parse_uri(printer_uri);
        EXPECT_TRUE(uri) << printer_uri;
        return run_here(print_and_poll(
            FileJob{
                .printer_name = std::move(printer_name),
                .attributes = std::move(a),
                .media_source = std::move(media_source),
                .printer_uri = boost::urls::url(*uri),
            },
            services(), std::move(options)));
    }

    // What the printing uses of the services: the configuration, the client and the spool.
    PrintServices services() const {
        PrintServices services;
        services.config = config_;
        services.http = http_;
        services.spool_folder = spool_folder_;
        return services;
    }

    // Served for every GET of the store; set before printing.
    std::string document_ = "%!PS-Adobe-3.0\nnot a pdf\n";
    int store_status_ = 200;
    // The handler reads store_status_ and document_ when each request arrives, so tests change
    // them before printing without rebuilding the server.
    LoopbackServer store_{[this](const RecordedRequest&) {
        ScriptedReply reply;
        reply.status = store_status_;
        reply.body = document_;
        return reply;
    }};
    std::shared_ptr<const Config> config_;
    std::filesystem::path spool_folder_;  // empty: the system's temporary folder
    // Declared before http_, so the pool exists when the client is created on its executor and is
    // destroyed after the client.
    asio::thread_pool pool_{2};
    std::shared_ptr<HttpClient> http_ = HttpClient::create(pool_.get_executor()).value();
};

// Three scripted answers: the Print-Job returns job 17, then one poll says processing and the next
// says completed. Exactly three printer requests and one webhook call must follow.
TEST_F(PrintAndPollTest, PrintsPollsAndNotifiesWithRequestsInTheirForm) {
    FakeIppServer printer;
    printer.push_reply(FakeIppReply::ipp(print_job_response(17)));
    printer.push_reply(FakeIppReply::ipp(job_state_response(5, {"job-printing"})));
    printer.push_reply(FakeIppReply::ipp(job_state_response(9, {"job-completed-successfully"})));
    LoopbackServer hook;
    set_webhook(hook.url("/hook"), "desk-key");
    LogCapture capture;

    // An http printer address is announced in the ipp scheme.
    const Result result = print(printer.url("/printers/fake"), attributes(), "tray-1");
    ASSERT_TRUE(result) << result.error().text();

    const auto store_requests = store_.requests();
    ASSERT_EQ(store_requests.size(), 1u);
    EXPECT_EQ(store_requests[0].target, "/files/order%207/file.pdf");

    const auto requests = printer.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const FakeIppRequest& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/printers/fake");
        EXPECT_EQ(request.header("Content-Type"), "application/ipp");
        // No Authorization header is sent to a printer that asked for none.
        EXPECT_FALSE(request.header("Authorization"));
    }
    const Request print_job = decoded(requests[0]);
    EXPECT_EQ(print_job.operation, Operation::PrintJob);
    // Print-Job goes as IPP 1.1 with request id 1 and a fixed order of operation attributes.
    EXPECT_EQ(print_job.version, (Version{1, 1}));
    EXPECT_EQ(print_job.request_id, 1);
    EXPECT_THAT(names(print_job.find_group(GroupTag::Operation)),
                ::testing::ElementsAre("attributes-charset", "attributes-natural-language",
                                       "printer-uri", "job-name", "document-format"));
    // A job handed over on its own is file 1 of 1; the token tells this attempt from any other.
    const Attribute* job_name = print_job.find_group(GroupTag::Operation)->find("job-name");
    ASSERT_NE(job_name, nullptr);
    EXPECT_EQ(job_name->first()->tag(), ValueTag::Name);
    EXPECT_THAT(*job_name->first()->as_string(),
                ::testing::MatchesRegex("(order [A-Za-z0-9._:-]+ )?file 1/1 [0-9a-f]{12}"));
    const std::string printer_uri =
        "ipp://127.0.0.1:" + std::to_string(printer.port()) + "/printers/fake";
    EXPECT_EQ(text_of(print_job, GroupTag::Operation, "printer-uri"), printer_uri);
    const Attribute* format = print_job.find_group(GroupTag::Operation)->find("document-format");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->first()->tag(), ValueTag::MimeMediaType);
    EXPECT_EQ(*format->first()->as_string(), "application/octet-stream");
    // The document format goes only in the operation group, never among the job attributes.
    EXPECT_EQ(print_job.find_group(GroupTag::Job)->find("document-format"), nullptr);
    EXPECT_EQ(text_of(print_job, GroupTag::Job, "media-col"), "{media-source=tray-1}");
    EXPECT_EQ(text_of(print_job, GroupTag::Job, "print-color-mode"), "monochrome");
    EXPECT_EQ(text_of(print_job, GroupTag::Job, "page-ranges"), "<absent>");
    // The downloaded bytes are sent unchanged as the document of the Print-Job.
    EXPECT_EQ(print_job.document, document_);

    // Every request after the Print-Job is a poll for job 17 with no job group and no document.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        const Request poll = decoded(requests[i]);
        EXPECT_EQ(poll.operation, Operation::GetJobAttributes);
        EXPECT_EQ(poll.version, (Version{1, 1}));
        EXPECT_THAT(names(poll.find_group(GroupTag::Operation)),
                    ::testing::ElementsAre("attributes-charset", "attributes-natural-language",
                                           "printer-uri", "job-id"));
        EXPECT_EQ(text_of(poll, GroupTag::Operation, "printer-uri"), printer_uri);
        EXPECT_EQ(text_of(poll, GroupTag::Operation, "job-id"), "17");
        EXPECT_EQ(poll.find_group(GroupTag::Job), nullptr);
        EXPECT_TRUE(poll.document.empty());
    }

    const auto hooks = hook.requests();
    ASSERT_EQ(hooks.size(), 1u);
    // The webhook body is compact JSON with the event, the original file id and the printer name,
    // and the configured key goes in X-Tavlo-Key.
    EXPECT_EQ(hooks[0].body,
              R"({"event":"print.completed","id":"order 7/file.pdf","printerName":"Front Desk"})");
    EXPECT_EQ(hooks[0].header("X-Tavlo-Key"), "desk-key");

    const std::string ipp(log::ipp);
    // The whole log of a clean run, in order: start of polling, one line per poll, completion, and
    // the two webhook lines.
    EXPECT_THAT(
        capture.records(),
        ::testing::ElementsAre(
            Record{Level::Info, ipp, "Job ID: 17, starting status polling..."},
            Record{Level::Info, ipp, "Job 17 state: 5 | reasons: [job-printing] | msg: None"},
            Record{Level::Info, ipp,
                   "Job 17 state: 9 | reasons: [job-completed-successfully] | msg: None"},
            Record{Level::Info, ipp, "Job 17 completed successfully"},
            Record{Level::Info, ipp,
                   "Notifying webhook: " + hook.url("/hook") + " for file: order 7/file.pdf"},
            Record{Level::Info, ipp, "Webhook notified successfully"}));
}

// Records each requested pause together with how many requests the printer had seen at that
// moment, which shows where each pause falls among the requests.
asio::awaitable<void> note_pause(
    std::chrono::steady_clock::duration d,
    std::vector<std::pair<std::chrono::steady_clock::duration, std::size_t>>* pauses,
    const FakeIppServer* printer) {
    pauses->emplace_back(d, printer->request_count());
    co_return;
}

// Print-Job and three polls, the last of them completed. Pauses of (1s,1), (1s,2) and (1s,3) mean
// one full interval before each poll and none after the job ended. The replaced sleep returns at
// once, so the test does not wait three seconds.
TEST_F(PrintAndPollTest, PausesOneSecondBeforeEveryPoll) {
    FakeIppServer printer;
    printer.push_reply(FakeIppReply::ipp(print_job_response(3)));
    printer.push_reply(FakeIppReply::ipp(job_state_response(3)));
    printer.push_reply(FakeIppReply::ipp(job_state_response(5)));
    printer.push_reply(FakeIppReply::ipp(job_state_response(9)));
    std::vector<std::pair<std::chrono::steady_clock::duration, std::size_t>> pauses;
    PrintAndPollOptions options;  // the real interval, waited by the recorder instead
    options.sleep = [&](std::chrono::steady_clock::duration d) {
        return note_pause(d, &pauses, &printer);
    };
    ASSERT_TRUE(print(printer.ipp_url("/ipp/print"), attributes(), std::nullopt, options));
    using P = std::pair<std::chrono::steady_clock::duration, std::size_t>;
    EXPECT_THAT(pauses, ::testing::ElementsAre(P{1s, 1}, P{1s, 2}, P{1s, 3}));
}

// A run of poll answers written as (count, answer) pieces, the whole repeated `times` times.
std::vector<FakeIppReply> polls_of(std::initializer_list<std::pair<int, FakeIppReply>> pieces,
                                   int times = 1) {
    std::vector<FakeIppReply> out;
    for (int i = 0; i < times; ++i) {
        for (const auto& [count, reply] : pieces) {
            out.insert(out.end(), static_cast<std::size_t>(count), reply);
        }
    }
    return out;
}

// A poll answer that carries only a job-state, without reasons or message.
FakeIppReply state(std::int32_t job_state) {
    return FakeIppReply::ipp(job_state_response(job_state));
}

TEST_F(PrintAndPollTest, EndsEachWayWithItsTextAndCancelsOnlyWhatItMust) {
    struct Case {
        std::string name;
        std::vector<FakeIppReply> polls;   // every one is asked for, no more
        std::string error;                 // empty: success
        std::optional<std::string> owner;  // requesting-user-name of the Cancel-Job, if one
    };
    // With fast() and these limits, 300 polls is the most a job gets before it is cancelled.
    const std::string total_limit = "PendingTimeout: Job not finished after 300 polls";
    // A successful answer with no job group, which gives the poller no usable state.
    const FakeIppReply no_group = FakeIppReply::ipp(successful_response(0x0000));
    const FakeIppReply refused = FakeIppReply::http_error(503);
    // The limits shown by the table: 30 pending polls, 15 processing-stopped, 120 processing, or
    // 30 without a usable state end the job with a cancel. Five failed polls in a row end it
    // without one. Turns between states give 2 × 150 = 300 polls, so only the total ends them, and
    // 4 failures plus 1 processing repeated 60 times also reaches 300. The last case is 2 × 149 +
    // 2 = 300 polls, and the 300th says completed, so it succeeds.
    const Case cases[] = {
        {"completed", polls_of({{1, state(9)}}), "", std::nullopt},
        {"canceled at the printer", polls_of({{1, state(7)}}),
         "PendingTimeout: Job was canceled or aborted (state 7)", std::nullopt},
        {"aborted with a message",
         polls_of({{1, FakeIppReply::ipp(
                           job_state_response(8, {"aborted-by-system"}, "Out of memory"))}}),
         "PendingTimeout: Job was canceled or aborted (Out of memory)", std::nullopt},
        {"an error reason cancels as the owner",
         polls_of({{1, FakeIppReply::ipp(
                           with_owner(job_state_response(5, {"media-jam"}), "frontdesk"))}}),
         "PendingTimeout: Job error (media-jam)", "frontdesk"},
        {"stopped with a message",
         polls_of({{1, FakeIppReply::ipp(job_state_response(6, {}, "Cover open"))}}),
         "PendingTimeout: Job error (Cover open)", "anonymous"},
        {"the owner of an earlier answer is kept",
         polls_of({{1, FakeIppReply::ipp(with_owner(job_state_response(3), "earlier"))},
                   {15, state(6)}}),
         "PendingTimeout: Job stuck in processing-stopped state for 15 seconds", "earlier"},
        {"pending thirty times", polls_of({{30, state(3)}}),
         "PendingTimeout: Job stuck in pending state for 30 seconds", "anonymous"},
        {"processing 120 times", polls_of({{120, state(5)}}),
         "PendingTimeout: Job processing for 120 seconds without completing", "anonymous"},
        {"no job group thirty times", polls_of({{30, no_group}}),
         "PendingTimeout: No usable job state for 30 polls", "anonymous"},
        {"state 2 thirty times", polls_of({{30, state(2)}}),
         "PendingTimeout: No usable job state for 30 polls", "anonymous"},
        {"four failed polls, then completed", polls_of({{4, refused}, {1, state(9)}}), "",
         std::nullopt},
        {"an answer starts the failed count again",
         polls_of({{4, refused}, {1, no_group}, {4, refused}, {1, state(9)}}), "", std::nullopt},
        // A Cancel-Job would not arrive either; the job is left to print.
        {"five failed polls in a row leave the job to CUPS",
         polls_of(
             {{1, FakeIppReply::ipp(with_owner(job_state_response(5), "desk"))}, {5, refused}}),
         "Error polling job status for job 5: HTTP request error: 503", std::nullopt},
        // A server that keeps no job history forgets a job once it ends.
        {"not found: CUPS forgot the job", polls_of({{1, FakeIppReply::ipp(successful_response(0x0406))}}),
         "", std::nullopt},
        {"an error status is a failed poll",
         polls_of({{4, FakeIppReply::ipp(successful_response(0x0500))}, {1, state(9)}}), "",
         std::nullopt},
        {"processing and processing-stopped taking turns",
         polls_of({{1, state(5)}, {1, state(6)}}, 150), total_limit, "anonymous"},
        {"pending and state 10 taking turns", polls_of({{1, state(3)}, {1, state(10)}}, 150),
         total_limit, "anonymous"},
        {"pending and processing-stopped taking turns",
         polls_of({{1, state(3)}, {1, state(6)}}, 150), total_limit, "anonymous"},
        {"29 pending polls then one processing, over and over",
         polls_of({{29, state(3)}, {1, state(5)}}, 10), total_limit, "anonymous"},
        {"29 polls of state 12 then one pending, over and over",
         polls_of({{29, state(12)}, {1, state(3)}}, 10), total_limit, "anonymous"},
        {"29 answers without a job group then one pending-held, over and over",
         polls_of({{29, no_group}, {1, state(4)}}, 10), total_limit, "anonymous"},
        {"failed polls count towards the total", polls_of({{4, refused}, {1, state(5)}}, 60),
         total_limit, "anonymous"},
        {"an end at the last poll is that end",
         [&] {
             auto polls = polls_of({{1, state(5)}, {1, state(6)}}, 149);
             polls.push_back(state(5));
             polls.push_back(state(9));
             return polls;
         }(),
         "", std::nullopt},
    };
    // Failed polls end at their count here, not after two minutes of them.
    PrintAndPollOptions options = fast();
    options.limits.failed_for = 0s;
    for (const Case& c : cases) {
        FakeIppServer printer;
        printer.push_reply(FakeIppReply::ipp(print_job_response(5)));
        for (const FakeIppReply& reply : c.polls) {
            printer.push_reply(reply);
        }
        const Result result =
            print(printer.ipp_url("/printers/q"), attributes(), std::nullopt, options);
        // Every case runs, so one that goes wrong does not hide the others.
        EXPECT_EQ(result ? "" : result.error().text(), c.error) << c.name;
        const auto requests = printer.requests();
        std::size_t polls = 0;
        std::size_t cancels = 0;
        // Skips the Print-Job and counts each operation; the bool adds as 0 or 1.
        for (std::size_t i = 1; i < requests.size(); ++i) {
            const Operation operation = decoded(requests[i]).operation;
            polls += operation == Operation::GetJobAttributes;
            cancels += operation == Operation::CancelJob;
        }
        EXPECT_EQ(polls, c.polls.size()) << c.name;
        EXPECT_EQ(cancels, c.owner ? 1u : 0u) << c.name;
        // A cancel must be the last request, for job 5, with the owner as a name-typed
        // requesting-user-name.
        if (c.owner && cancels == 1) {
            const Request cancel = decoded(requests.back());
            EXPECT_EQ(cancel.operation, Operation::CancelJob) << c.name;
            EXPECT_THAT(names(cancel.find_group(GroupTag::Operation)),
                        ::testing::ElementsAre("attributes-charset", "attributes-natural-language",
                                               "printer-uri", "job-id", "requesting-user-name"))
                << c.name;
            EXPECT_EQ(text_of(cancel, GroupTag::Operation, "job-id"), "5") << c.name;
            EXPECT_EQ(text_of(cancel, GroupTag::Operation, "requesting-user-name"), *c.owner)
                << c.name;
            EXPECT_EQ(cancel.find_group(GroupTag::Operation)
                          ->find("requesting-user-name")
                          ->first()
                          ->tag(),
                      ValueTag::Name);
        }
    }
}

// A reason of printer-stopped on a pending job is an explicit error that leads to a cancel.
// Whether the cancel is refused over HTTP (401) or by IPP status 0x0401, the result keeps the
// job's error text, and the refusal only adds a final warning after the error warning.
TEST_F(PrintAndPollTest, ARefusedCancelIsAWarningAndChangesNothing) {
    struct Case {
        FakeIppReply cancel_reply;
        std::string warning;
    };
    const Case cases[] = {
        {FakeIppReply::http_error(401), "Failed to cancel job 5: HTTP request error: 401"},
        {FakeIppReply::ipp(successful_response(0x0401)),
         "Failed to cancel job 5: IPP status 0x0401"},
    };
    for (const Case& c : cases) {
        FakeIppServer printer;
        printer.push_reply(FakeIppReply::ipp(print_job_response(5)));
        printer.push_reply(FakeIppReply::ipp(job_state_response(3, {"printer-stopped"})));
        printer.push_reply(c.cancel_reply);
        LogCapture capture;
        const Result result = print(printer.ipp_url("/printers/q"), attributes());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "PendingTimeout: Job error (printer-stopped)");
        const auto records = capture.records();
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records[records.size() - 2],
                  (Record{Level::Warn, std::string(log::ipp),
                          "Job 5 failed with explicit error: printer-stopped"}));
        EXPECT_EQ(records.back(), (Record{Level::Warn, std::string(log::ipp), c.warning}));
    }
}

// A webhook that answers 500 is called once, logs an error with the status, and leaves the print
// successful.
TEST_F(PrintAndPollTest, AFailedNotificationIsLoggedAndStillSucceeds) {
    FakeIppServer printer;
    printer.push_reply(FakeIppReply::ipp(print_job_response(9)));
    printer.push_reply(FakeIppReply::ipp(job_state_response(9)));
    LoopbackServer hook([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.status = 500;
        return reply;
    });
    set_webhook(hook.url("/hook"), std::nullopt);
    LogCapture capture;
    ASSERT_TRUE(print(printer.ipp_url("/printers/q"), attributes()));
    EXPECT_TRUE(capture.contains(
        Level::Error, log::ipp,
        "Failed to notify webhook: Webhook returned status code: 500 Internal Server Error"));
    EXPECT_EQ(hook.requests().size(), 1u);
}

// The job-event subscriptions that go with every job: a printer of these tests keeps no events.
bool is_subscription(const RecordedRequest& request) {
    auto decoded = ipp::decode_request(request.body);
    return decoded && (decoded->operation == Operation::CreatePrinterSubscriptions ||
                       decoded->operation == Operation::GetNotifications ||
                       decoded->operation == Operation::CancelSubscription);
}

// Every subscription request is answered with status 0x0501, so the job goes on without events and
// the fakes need to script only the job's own requests.
ScriptedReply no_subscriptions() {
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/ipp"}};
    reply.body = ipp::encode(successful_response(0x0501)).value();
    return reply;
}

// The requests but the subscriptions.
std::vector<RecordedRequest> job_requests(const LoopbackServer& printer) {
    std::vector<RecordedRequest> requests;
    for (RecordedRequest& request : printer.requests()) {
        if (!is_subscription(request)) {
            requests.push_back(std::move(request));
        }
    }
    return requests;
}

// A printer whose answers stop after the Print-Job: held whole or after their headers.
class HungPrinter {
  public:
    // Counts the requests that are not subscriptions: the first gets the Print-Job answer for
    // `job_id`, and each later one gets a processing answer held back as `hold` says. The counter
    // is atomic because it is changed from the server's handler.
    HungPrinter(ScriptedReply::Hold hold, int job_id)
        : server_([this, hold, job_id](const RecordedRequest& request) {
              if (is_subscription(request)) {
                  return no_subscriptions();
              }
              ScriptedReply reply;
              reply.headers = {{"Content-Type", "application/ipp"}};
              const bool first = answered_++ == 0;
              reply.body = ipp::encode(first ? print_job_response(job_id)
                                             : job_state_response(5, {"job-printing"}))
                               .value();
              if (!first) {
                  reply.hold = hold;
              }
              return reply;
          }) {}
    std::string ipp_url(std::string_view path) const {
        return "ipp://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
    }
    // Exposes the server so a test can wait for abandoned requests and read what arrived.
    LoopbackServer& server() { return server_; }

  private:
    std::atomic<int> answered_ = 0;
    LoopbackServer server_;
};

// Covers both ways of stalling, holding the whole answer or only its body after the headers. A 300
// ms limit cuts off each poll: polls one to four are logged and asked again, and the fifth failure
// ends the print with the timeout text rather than a PendingTimeout. That makes six job requests
// in all.
TEST_F(PrintAndPollTest, PollsCutOffAtTheLimitAreAskedAgainAndFiveInARowLeaveTheJobToCups) {
    for (auto hold : {ScriptedReply::Hold::before_reply, ScriptedReply::Hold::after_head}) {
        HungPrinter printer(hold, 8);
        LogCapture capture;
        PrintAndPollOptions options = fast();
        options.limits.failed_for = 0s;
        options.ipp_total = 300ms;
        const Result result =
            print(printer.ipp_url("/printers/q"), attributes(), std::nullopt, options);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().text(),
                    ::testing::StartsWith("Error polling job status for job 8: "));
        EXPECT_THAT(result.error().text(), ::testing::HasSubstr("timed out"));
        EXPECT_THAT(result.error().text(), ::testing::Not(::testing::HasSubstr("PendingTimeout")));
        // The Print-Job and five polls; no Cancel-Job, which the silent printer would leave
        // unanswered too: the job stays CUPS's to print.
        EXPECT_TRUE(printer.server().wait_for_abandoned(5));
        const auto requests = job_requests(printer.server());
        ASSERT_EQ(requests.size(), 6u);
        for (std::size_t i = 1; i < requests.size(); ++i) {
            auto request = ipp::decode_request(requests[i].body);
            ASSERT_TRUE(request) << request.error();
            EXPECT_EQ(request->operation, Operation::GetJobAttributes);
        }
        EXPECT_EQ(capture.count("Polling job 8 failed, asking again: "), 4u);
        EXPECT_EQ(capture.count("Failed to cancel job 8: "), 0u);
    }
}

// The Print-Job is not bound by ipp_total (200 ms here); only the client's low-speed abort ends
// it, with a "too slow" error. The old client is closed before it is replaced, so nothing keeps
// running on it.
TEST_F(PrintAndPollTest, AStalledPrintJobMeetsTheLowSpeedAbortAndNoTotalLimit) {
    HttpLimits limits;
    // The transfer library averages over a few seconds: a high rate makes the abort come after
    // the 1 s even though the document went out.
    limits.low_speed_bytes = 1 << 20;
    limits.low_speed_time = 1s;
    http_->close();
    http_ = HttpClient::create(pool_.get_executor(), limits).value();
    PrintAndPollOptions options = fast();
    options.ipp_total = 200ms;
    LoopbackServer printer([](const RecordedRequest& request) {
        if (is_subscription(request)) {
            return no_subscriptions();
        }
        ScriptedReply reply;
        reply.hold = ScriptedReply::Hold::before_reply;
        return reply;
    });
    const Result result = print("ipp://127.0.0.1:" + std::to_string(printer.port()) + "/printers/q",
                                attributes(), std::nullopt, options);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(), ::testing::HasSubstr("too slow"));
    // The single Print-Job is the only request, and no poll follows a failed submission.
    EXPECT_TRUE(printer.wait_for_abandoned(1));
    ASSERT_EQ(job_requests(printer).size(), 1u);
    // The Print-Job with its document went out whole before the printer fell silent.
    EXPECT_TRUE(job_requests(printer)[0].body.ends_with(document_));
}

// The first pause comes before the first poll. The second stops the server, so the second poll
// cannot reach it.
asio::awaitable<void> stop_on_second_pause(int* pauses, FakeIppServer* printer) {
    if (++*pauses == 2) {
        printer->stop();
    }
    co_return;
}

// The default interval is kept, because the sleep is replaced and returns at once. The server saw
// the Print-Job and one poll, and the failures after it end with the polling error, not a
// PendingTimeout.
TEST_F(PrintAndPollTest, APrinterGoneMidPollGivesThePollingError) {
    FakeIppServer printer;
    printer.push_reply(FakeIppReply::ipp(print_job_response(5)));
    printer.push_reply(FakeIppReply::ipp(job_state_response(5)));
    int pauses = 0;
    PrintAndPollOptions options;
    options.limits.failed_for = 0s;
    options.sleep = [&](std::chrono::steady_clock::duration) {
        return stop_on_second_pause(&pauses, &printer);
    };
    const Result result =
        print(printer.ipp_url("/printers/q"), attributes(), std::nullopt, options);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("Error polling job status for job 5: "))
        << result.error().text();
    EXPECT_EQ(result.error().text().find("PendingTimeout"), std::string::npos);
    EXPECT_EQ(printer.request_count(), 2u);
}

// Freezes the cupsd at the first pause, right after the job id was read, and thaws it at the
// third: the two polls between ran into the IPP time limit, however long they took.
asio::awaitable<void> freeze_for_two_polls(std::chrono::steady_clock::duration d, int* pauses,
                                           test::PrivateCups* cups, bool* froze) {
    ++*pauses;
    if (*pauses == 1) {
        *froze = cups->freeze();
    } else if (*pauses == 3) {
        cups->thaw();
    }
    co_await sleep_for(d);
}

// A private cupsd frozen during two polls makes them time out against the 1 s limit. The job must
// still complete, be printed exactly once, notify once and never be cancelled.
TEST_F(PrintAndPollTest, ACupsdThatFreezesPastThePollLimitStillPrintsTheJobOnce) {
    if (test::bench_origin().empty()) {
        GTEST_SKIP() << "the local bench is not up, so neither is a cupsd to be had";
    }
    // Its own: the bench's cupsd answers every other test meanwhile.
    test::PrivateCups cups;
    ASSERT_EQ(cups.error(), "");
    LoopbackServer hook;
    set_webhook(hook.url("/hook"), "desk-key");
    int pauses = 0;
    bool froze = false;
    PrintAndPollOptions options;
    options.poll_interval = 50ms;
    options.ipp_total = 1s;
    options.sleep = [&](std::chrono::steady_clock::duration d) {
        return freeze_for_two_polls(d, &pauses, &cups, &froze);
    };
    LogCapture capture;

    const Result result = print(cups.queue_uri(), attributes(), std::nullopt, options, "desk");
    // froze shows the freeze really happened, so the test cannot pass without the stall.
    ASSERT_TRUE(froze);
    ASSERT_TRUE(result) << result.error().text();
    const auto job_id = logged_job_id(capture);
    ASSERT_TRUE(job_id);
    const std::string failed = fmt::format("Polling job {} failed, asking again: ", *job_id);
    std::size_t timed_out = 0;
    for (const Record& record : capture.records()) {
        if (record.message.starts_with(failed)) {
            EXPECT_THAT(record.message, ::testing::HasSubstr("timed out"));
            ++timed_out;
        }
        EXPECT_FALSE(record.message.starts_with("Failed to cancel")) << record.message;
    }
    // At least the two polls during the freeze timed out; the cupsd may stall more.
    EXPECT_GE(timed_out, 2u);
    EXPECT_TRUE(capture.contains(Level::Info, log::ipp,
                                 fmt::format("Job {} completed successfully", *job_id)));
    EXPECT_EQ(hook.requests().size(), 1u);
    // CUPS counts one completed job and none left, so the timeouts caused no second submission.
    EXPECT_EQ(cups.completed_jobs(), 1);
    EXPECT_EQ(cups.unfinished_jobs(), 0);
}

// Each of these answers makes the print fail after the Print-Job with no further request and no
// log line: no job group, a text job-id, an enum job-id, or an integer job-id only in a second job
// group.
TEST_F(PrintAndPollTest, WithoutAnIntegerJobIdInTheFirstJobGroupNothingMoreIsSent) {
    auto job_group_of = [](std::vector<Attribute> attributes, std::uint16_t status = 0) {
        ipp::Response response = successful_response(status);
        response.groups.push_back({GroupTag::Job, std::move(attributes)});
        return response;
    };
    ipp::Response second_group_only = job_group_of({{"job-state", {Value::enumeration(3)}}});
    second_group_only.groups.push_back({GroupTag::Job, {{"job-id", {Value::integer(4)}}}});
    const ipp::Response answers[] = {
        successful_response(0x0400),
        job_group_of({{"job-id", {Value::text("4")}}}),
        job_group_of({{"job-id", {Value::enumeration(4)}}}),
        second_group_only,
    };
    // A fresh fake per answer, so request_count counts only this attempt.
    for (const ipp::Response& answer : answers) {
        FakeIppServer printer;
        printer.push_reply(FakeIppReply::ipp(answer));
        LogCapture capture;
        const Result result = print(printer.ipp_url("/printers/q"), attributes());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "No job ID received in print response");
        EXPECT_EQ(printer.request_count(), 1u);
        EXPECT_TRUE(capture.records().empty());
    }

    // The answer's status is not judged: an integer job-id is enough.
    FakeIppServer printer;
    printer.push_reply(FakeIppReply::ipp(job_group_of({{"job-id", {Value::integer(4)}}}, 0x0400)));
    printer.push_reply(FakeIppReply::ipp(job_state_response(9)));
    EXPECT_TRUE(print(printer.ipp_url("/printers/q"), attributes()));
}

// An HTTP 500 gives the IPP client's own text, and a body that is not IPP gives a different,
// non-empty error. The same fake serves both, so two requests arrive.
TEST_F(PrintAndPollTest, APrintJobTransportErrorIsTheIppClientsText) {
    FakeIppServer printer;
    printer.push_reply(FakeIppReply::http_error(500));
    const Result status = print(printer.ipp_url("/printers/q"), attributes());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "HTTP request error: 500");

    printer.push_reply(FakeIppReply::raw("<html>not ipp</html>"));
    const Result garbage = print(printer.ipp_url("/printers/q"), attributes());
    ASSERT_FALSE(garbage);
    EXPECT_NE(garbage.error().text(), "No job ID received in print response");
    EXPECT_FALSE(garbage.error().text().empty());
    EXPECT_EQ(printer.request_count(), 2u);
}

// A 404 from the store fails with its status, and nothing reaches the printer. An id with a '..'
// segment is refused before any download, so the store's count stays at one.
TEST_F(PrintAndPollTest, ADownloadThatFailsOrMayNotBeSentPrintsNothing) {
    FakeIppServer printer;
    store_status_ = 404;
    document_ = "<html>Not Found</html>";
    const Result missing = print(printer.ipp_url("/printers/q"), attributes());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "File download returned status code: 404 Not Found");
    EXPECT_EQ(store_.requests().size(), 1u);

    store_status_ = 200;
    const Result climbing = print(printer.ipp_url("/printers/q"), attributes("../secrets/x.pdf"));
    ASSERT_FALSE(climbing);
    EXPECT_EQ(climbing.error().text(), "File id holds a '..' path segment; not downloading");
    EXPECT_EQ(store_.requests().size(), 1u);
    EXPECT_EQ(printer.request_count(), 0u);
}

// A large file goes whole, read from its file in the spool as the Print-Job goes out; a full
// spool fails the file before anything is sent; the spool is left as it was either way.
TEST_F(PrintAndPollTest, AFileWaitsInTheSpoolAndGoesWholeOrFailsOnAFullDisk) {
    // A 12 MiB tmpfs holds the 10 MiB document but not the 14 MiB one that follows.
    test::SmallTmpfs disk(12 * 1024 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
    }
    spool_folder_ = disk.folder();
    const std::uint64_t empty = disk.used_bytes();
    // Filling with i × 37 mod 256 gives a byte pattern with period 256, so the byte-for-byte
    // comparison fails if any block is lost, duplicated or misplaced.
    document_.assign(10 * 1024 * 1024 + 11, '\0');
    for (std::size_t i = 0; i < document_.size(); ++i) {
        document_[i] = static_cast<char>(i * 37 % 256);
    }
    FakeIppServer printer;
    printer.push_reply(FakeIppReply::ipp(print_job_response(21)));
    printer.push_reply(FakeIppReply::ipp(job_state_response(9, {"job-completed-successfully"})));
    const Result printed = print(printer.ipp_url("/printers/q"), attributes());
    ASSERT_TRUE(printed) << printed.error().text();
    ASSERT_GE(printer.request_count(), 1u);
    EXPECT_TRUE(decoded(printer.requests()[0]).document == document_);
    // The spool returns to its starting usage and holds no file after a successful print.
    EXPECT_EQ(disk.used_bytes(), empty);
    EXPECT_TRUE(std::filesystem::is_empty(disk.folder()));

    // At 14 MiB plus 11 bytes the spooled file no longer fits. The printer's count stays at the
    // two requests of the first print, which shows the second one sent nothing.
    document_.append(4 * 1024 * 1024, 'x');
    const Result full = print(printer.ipp_url("/printers/q"), attributes());
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text(),
              "Cannot write the file to the spool folder: No space left on device");
    EXPECT_EQ(printer.request_count(), 2u);
    EXPECT_EQ(disk.used_bytes(), empty);
}

// For a PDF, the ranges are applied by slicing and page-ranges is not sent. "99" keeps all three
// pages, yet it is still logged as pre-sliced. An empty text sends the raw file without
// page-ranges, while "  " goes to the printer as it is. A document that is not a PDF fails to
// slice, logs a warning and sends the text on.
TEST_F(PrintAndPollTest, PageRangesCutAPdfOrGoToThePrinter) {
    const std::string pdf = test::labelled_pdf(3);
    const std::string not_pdf = "%!PS-Adobe-3.0\nshowpage\n";
    struct Case {
        std::string document;
        std::string page_ranges;
        std::optional<std::vector<int>> pages_sent;  // nullopt: the raw bytes go
        std::string page_ranges_sent;                // text form; "<absent>" when not sent
        std::optional<Record> log_line;
    };
    const std::string ipp(log::ipp);
    const Case cases[] = {
        {pdf, "2-3", std::vector<int>{2, 3}, "<absent>",
         Record{Level::Info, ipp, "Pre-sliced PDF for page ranges '2-3'"}},
        {pdf, " 2 ", std::vector<int>{2}, "<absent>",
         Record{Level::Info, ipp, "Pre-sliced PDF for page ranges ' 2 '"}},
        {pdf, "99", std::vector<int>{1, 2, 3}, "<absent>",
         Record{Level::Info, ipp, "Pre-sliced PDF for page ranges '99'"}},
        {pdf, "", std::nullopt, "<absent>", std::nullopt},
        {pdf, "  ", std::nullopt, "  ", std::nullopt},
        {not_pdf, "1-2", std::nullopt, "1-2", std::nullopt},
        {not_pdf, "7", std::nullopt, "7", std::nullopt},
    };
    for (const Case& c : cases) {
        FakeIppServer printer;
        printer.push_reply(FakeIppReply::ipp(print_job_response(2)));
        printer.push_reply(FakeIppReply::ipp(job_state_response(9)));
        document_ = c.document;
        PrintAttributes a = attributes();
        a.page_ranges = c.page_ranges;
        LogCapture capture;
        ASSERT_TRUE(print(printer.ipp_url("/printers/q"), a)) << c.page_ranges;

        const Request print_job = decoded(printer.requests().at(0));
        if (c.pages_sent) {
            EXPECT_EQ(test::page_labels(print_job.document), c.pages_sent) << c.page_ranges;
        } else {
            EXPECT_EQ(print_job.document, c.document) << c.page_ranges;
        }
        EXPECT_EQ(text_of(print_job, GroupTag::Job, "page-ranges"), c.page_ranges_sent)
            << c.page_ranges;
        const auto records = capture.records();
        // The first log line tells the three paths apart: pre-sliced info, a slicing warning, or
        // straight to the job id.
        if (c.log_line) {
            EXPECT_EQ(records.at(0), *c.log_line);
        } else if (c.document == not_pdf) {
            EXPECT_EQ(records.at(0).level, Level::Warn);
            EXPECT_TRUE(records.at(0).message.starts_with(
                "Failed to pre-slice PDF bytes, sending raw file: "))
                << records.at(0).message;
        } else {
            EXPECT_TRUE(records.at(0).message.starts_with("Job ID: ")) << records.at(0).message;
        }
    }
    // A single page number left in place goes as an integer.
    FakeIppServer printer;
    printer.push_reply(FakeIppReply::ipp(print_job_response(2)));
    printer.push_reply(FakeIppReply::ipp(job_state_response(9)));
    document_ = not_pdf;
    PrintAttributes a = attributes();
    a.page_ranges = "7";
    ASSERT_TRUE(print(printer.ipp_url("/printers/q"), a));
    const Request print_job = decoded(printer.requests().at(0));
    const Attribute* ranges = print_job.find_group(GroupTag::Job)->find("page-ranges");
    ASSERT_NE(ranges, nullptr);
    EXPECT_EQ(ranges->first()->tag(), ValueTag::Integer);
}

// Against the bench (scripts/bench up; scripts/test exports its environment).
class PrintAndPollBenchTest : public PrintAndPollTest {
  protected:
    // Skips unless the bench exports both the CUPS URL and the virtual printer's URI; an empty
    // value counts as unset.
    void SetUp() override {
        const char* cups = std::getenv("TAVLO_CUPS_URL");
        const char* eve = std::getenv("TAVLO_EVE_URI");
        if (!cups || !*cups || !eve || !*eve) {
            GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_URL unset)";
        }
        cups_url_ = cups;
        eve_uri_ = eve;
    }

    // What a caller would print to: the queue's printer-uri-supported as CUPS reports it.
    std::string queue_uri(const std::string& queue) {
        const std::string address = cups_url_ + "/printers/" + queue;
        // Asks only for printer-uri-supported; when the attribute is missing, the queue's address
        // is used as built.
        Request request =
            make_request(Operation::GetPrinterAttributes, {1, 1}, *boost::urls::parse_uri(address));
        request.add(GroupTag::Operation,
                    {"requested-attributes", {Value::keyword("printer-uri-supported")}});
        auto answer = run_here(send_ipp(*http_, address, std::move(request)));
        EXPECT_TRUE(answer) << answer.error();
        const Attribute* uri =
            answer ? answer->find(GroupTag::Printer, "printer-uri-supported") : nullptr;
        EXPECT_NE(uri, nullptr) << queue;
        return uri ? uri->first()->text_form() : address;
    }

    // An independent Get-Job-Attributes.
    std::expected<ipp::Response, std::string> job_attributes(const std::string& printer_uri,
                                                             std::int32_t job_id) {
        Request request =
            make_request(Operation::GetJobAttributes, {1, 1}, *boost::urls::parse_uri(printer_uri));
        request.add(GroupTag::Operation, {"job-id", {Value::integer(job_id)}});
        return run_here(send_ipp(*http_, printer_uri, std::move(request)));
    }

    // A pace of 200 ms between polls keeps a real job's polling short without hammering the
    // bench's cupsd.
    static PrintAndPollOptions bench_pace() {
        PrintAndPollOptions options;
        options.poll_interval = 200ms;
        return options;
    }

    std::string cups_url_;
    std::string eve_uri_;
};

// Page "2" of a three-page PDF is pre-sliced before it reaches the office queue. CUPS's record
// shows the job completed, holds no page-ranges and printed one impression. The webhook carries
// five headers, the third being the JSON content type and the fourth the key.
TEST_F(PrintAndPollBenchTest, APdfToTheOfficeQueuePrintsOnlyItsPageAndNotifies) {
    const std::string uri = queue_uri("office");
    ASSERT_TRUE(uri.starts_with("ipp://")) << uri;
    document_ = test::labelled_pdf(3);
    LoopbackServer hook;
    set_webhook(hook.url("/print-hook"), "bench-key");
    PrintAttributes a = attributes("bench/three pages.pdf");
    a.page_ranges = "2";
    LogCapture capture;

    const Result result = print(uri, a, "tray-1", bench_pace(), "office");
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(capture.contains(Level::Info, log::ipp, "Pre-sliced PDF for page ranges '2'"));
    const auto job_id = logged_job_id(capture);
    ASSERT_TRUE(job_id);

    const auto hooks = hook.requests();
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].method, "POST");
    EXPECT_EQ(hooks[0].target, "/print-hook");
    EXPECT_EQ(hooks[0].body,
              R"({"event":"print.completed","id":"bench/three pages.pdf","printerName":"office"})");
    std::vector<std::pair<std::string, std::string>> headers = hooks[0].headers;
    ASSERT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers[2],
              (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    EXPECT_EQ(headers[3], (std::pair<std::string, std::string>{"X-Tavlo-Key", "bench-key"}));

    // CUPS's own record of the job: completed, no page-ranges, one page through its filters.
    auto job = job_attributes(uri, *job_id);
    ASSERT_TRUE(job) << job.error();
    const Attribute* state = job->find(GroupTag::Job, "job-state");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->first()->as_integer(), 9);
    EXPECT_EQ(job->find(GroupTag::Job, "page-ranges"), nullptr);
    const Attribute* impressions = job->find(GroupTag::Job, "job-impressions-completed");
    ASSERT_NE(impressions, nullptr);
    EXPECT_EQ(impressions->first()->as_integer(), 1);
}

TEST_F(PrintAndPollBenchTest, TheVirtualPrinterTakesThePrintJobDirectlyAndKeepsTheDocument) {
    const char* spool = std::getenv("TAVLO_EVE_SPOOL");
    document_ = tiny_urf();
    // The virtual printer takes one job at a time and answers "busy" meanwhile; other tests
    // print through CUPS to it in parallel, so a refused attempt is tried again.
    std::optional<LogCapture> capture;
    Result result = std::unexpected(BoxedError("not sent"));
    // Up to 40 attempts, 250 ms apart. Only a missing job id, which is how a busy answer shows, is
    // tried again; any other error or a success stops the loop.
    for (int attempt = 0; attempt < 40; ++attempt) {
        // A fresh capture per attempt, so the job id read afterwards belongs to the attempt that
        // succeeded.
        capture.emplace();
        result = print(eve_uri_, attributes("bench/raster.urf"), std::nullopt, bench_pace(),
                       "Bench Printer");
        if (result || result.error().text().find("No job ID") == std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(result) << result.error().text();
    const auto job_id = logged_job_id(*capture);
    ASSERT_TRUE(job_id);

    auto job = job_attributes(eve_uri_, *job_id);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->find(GroupTag::Job, "page-ranges"), nullptr);

    if (!spool) {
        GTEST_SKIP() << "the bench exports no spool folder";
    }
    std::optional<std::string> kept;
    // The virtual printer names its spool file after the job id with a ".urf" ending; it must hold
    // the sent raster byte for byte.
    for (const auto& entry : std::filesystem::directory_iterator(spool)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(std::to_string(*job_id) + "-") && name.ends_with(".urf")) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            kept = bytes.str();
        }
    }
    ASSERT_TRUE(kept) << "no spool file for job " << *job_id;
    EXPECT_EQ(*kept, document_);
}

// Output is discarded; the result is std::system's status, where 0 means the tool succeeded.
int run_cups_tool(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// A queue of this test's own on the bench's cupsd, gone again when the test ends.
class TemporaryQueue {
  public:
    // -E enables the new queue and "-m raw" sends jobs through unfiltered; created_ records
    // whether lpadmin succeeded.
    TemporaryQueue(std::string name, const std::string& device) : name_(std::move(name)) {
        created_ = run_cups_tool("lpadmin -p " + name_ + " -E -v " + device + " -m raw") == 0;
    }
    // Deletes the queue only if it was created; copying is deleted so it is removed just once.
    ~TemporaryQueue() {
        if (created_) {
            run_cups_tool("lpadmin -x " + name_);
        }
    }
    TemporaryQueue(const TemporaryQueue&) = delete;
    TemporaryQueue& operator=(const TemporaryQueue&) = delete;

    bool created() const { return created_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    bool created_ = false;
};

// A disabled queue never starts the job, so polling ends with a PendingTimeout and a cancel. CUPS
// must then report state 7 (canceled), and no failed-cancel warning may appear.
TEST_F(PrintAndPollBenchTest, AJobOnADisabledQueueEndsStuckAndIsReallyCancelled) {
    const char* socket = std::getenv("CUPS_SERVER");
    const char* sink = std::getenv("TAVLO_SINK_PORT");
    if (!socket || !*socket || !sink || !*sink) {
        GTEST_SKIP() << "the bench exports no CUPS_SERVER socket";
    }
    // The process id and a clock value make the name unlikely to clash with tests running in
    // parallel.
    const std::string name =
        fmt::format("pp_stopped_{}_{}", ::getpid(),
                    std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    TemporaryQueue queue(name, std::string("socket://127.0.0.1:") + sink);
    ASSERT_TRUE(queue.created());
    ASSERT_EQ(run_cups_tool("cupsdisable " + name), 0);
    const std::string uri = queue_uri(name);

    document_ = "held job\n";
    LogCapture capture;
    PrintAndPollOptions options;
    options.poll_interval = 50ms;
    const Result result = print(uri, attributes(), std::nullopt, options, name);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("PendingTimeout")) << result.error().text();
    for (const Record& record : capture.records()) {
        EXPECT_FALSE(record.message.starts_with("Failed to cancel job")) << record.message;
    }
    const auto job_id = logged_job_id(capture);
    ASSERT_TRUE(job_id);

    auto job = job_attributes(uri, *job_id);
    ASSERT_TRUE(job) << job.error();
    const Attribute* state = job->find(GroupTag::Job, "job-state");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->first()->as_integer(), 7) << "the job is still queued and would print later";
}

// The subscriptions CUPS holds for `printer_uri` (Get-Subscriptions), all of them the desk's.
int subscriptions_at(HttpClient& http, const std::string& printer_uri) {
    Request request =
        make_request(static_cast<Operation>(0x0019), {1, 1}, *boost::urls::parse_uri(printer_uri));
    request.add(GroupTag::Operation, {"requesting-user-name", {Value::name("anonymous")}});
    auto answer = run_here(send_ipp(http, printer_uri, std::move(request)));
    if (!answer) {
        return -1;
    }
    return static_cast<int>(std::ranges::count_if(
        answer->groups, [](const Group& group) { return group.tag == GroupTag::Subscription; }));
}

// Two files share the printer's subscription; the one whose printing ends with an exception gives
// its share back all the same, so the other, ending last, cancels the subscription at CUPS.
TEST_F(PrintAndPollBenchTest, AFileEndedByAnExceptionStillGivesItsSubscriptionBack) {
    if (!std::getenv("CUPS_SERVER")) {
        GTEST_SKIP() << "the bench exports no CUPS_SERVER socket";
    }
    // Slow enough that the first file still prints when the second ends.
    test::SocketSink sink(1500ms);
    const std::string name =
        fmt::format("pp_shared_{}_{}", ::getpid(),
                    std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    TemporaryQueue queue(name, "socket://127.0.0.1:" + std::to_string(sink.port()));
    ASSERT_TRUE(queue.created());
    const std::string uri = queue_uri(name);
    // The new queue starts without any subscription, so the later counts come only from these two
    // prints.
    ASSERT_EQ(subscriptions_at(*http_, uri), 0);

    // Both prints share one EventSubscriptions, which tracks how many jobs hold the printer's
    // subscription.
    auto shared = std::make_shared<EventSubscriptions>();
    PrintServices with_events = services();
    with_events.event_subscriptions = shared;
    auto printing = [&](JobSteps steps) {
        return asio::co_spawn(pool_.get_executor(),
                              print_and_poll(
                                  FileJob{
                                      .printer_name = name,
                                      .attributes = attributes(),
                                      .media_source = std::nullopt,
                                      .printer_uri = *boost::urls::parse_uri(uri),
                                      .steps = std::move(steps),
                                  },
                                  with_events, bench_pace()),
                              asio::use_future);
    };
    auto holding = printing({});
    // The first job must hold the subscription before the second starts, so the two share it.
    ASSERT_TRUE(test::wait_until([&] { return shared->held() == 1; }));
    auto throwing = printing(JobSteps{
        .at_cups = [](std::int32_t) { throw std::runtime_error("a fault while printing"); }});
    // The exception from the at_cups step reaches the future. CUPS still keeps the one
    // subscription, which the first job holds.
    EXPECT_THROW(throwing.get(), std::runtime_error);
    EXPECT_EQ(subscriptions_at(*http_, uri), 1);
    EXPECT_TRUE(holding.get());
    // Once the first job finishes, it is the last holder, so the subscription at CUPS is cancelled
    // and the shared count falls to 0.
    EXPECT_TRUE(test::wait_until([&] { return subscriptions_at(*http_, uri) == 0; }));
    EXPECT_EQ(shared->held(), 0u);
}

}  // namespace
}  // namespace tavlo

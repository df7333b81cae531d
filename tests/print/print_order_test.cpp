#include "print/print_order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/log_targets.hpp"
#include "fakes/print_fixture.hpp"
#include "print/job_poll.hpp"

namespace tavlo {
namespace {

using ::testing::ElementsAre;
using testing::FakeIppReply;
using testing::FakeIppRequest;
using testing::FakeIppServer;
using testing::PrintFixture;

// --- the URI of a target that the registry does not hold --------------------------------------

TEST(TargetPrinterUri, UsesTheTargetOrTheLocalQueueOfThatName) {
    struct Case {
        const char* target;
        const char* uri;
    };
    const Case cases[] = {
        {"office", "~office"},
        {"Front_Desk-2.b~", "~Front_Desk-2.b~"},
        // CUPS percent-decodes the path: the escape must reach it as the three bytes typed.
        {"tmp%71", "~tmp%2571"},
        {"a/b", "~a%2Fb"},
        {"..", "~%2E%2E"},
        {".", "~%2E"},
        {"...", "~..."},
        {"a?b#c", "~a%3Fb%23c"},
        {"my printer", "~my%20printer"},
        {"caf\xc3\xa9", "~caf%C3%A9"},
        {"", "~"},
        // The prefix test is case-sensitive: these are names.
        {"IPP://host/p", "~IPP%3A%2F%2Fhost%2Fp"},
        {"Http", "~Http"},
        // Targets beginning "http" or "ipp" are their own URI, whatever follows.
        {"ipp://printer.example/ipp/print", "ipp://printer.example/ipp/print"},
        {"ipps://printer.example/ipp/print", "ipps://printer.example/ipp/print"},
        {"http://127.0.0.1:8631/ipp/print", "http://127.0.0.1:8631/ipp/print"},
        {"https://printer.example", "https://printer.example"},
        {"ipp_office", "ipp_office"},
        {"httpd", "httpd"},
    };
    // "~" stands for the queue folder of the CUPS server at `origin`.
    const std::string origin = "http://localhost:40123";
    const std::string local = local_cups_printers(origin);
    for (const Case& c : cases) {
        const std::string uri = c.uri;
        EXPECT_EQ(target_printer_uri(c.target, origin),
                  uri.starts_with('~') ? local + uri.substr(1) : uri)
            << c.target;
    }
}

TEST(LocalCupsPrinters, TakesThePortOfTheCupsOrigin) {
    struct Case {
        const char* origin;
        const char* printers;
    };
    const Case cases[] = {
        {"http://localhost:631", "ipp://localhost:631/printers/"},
        {"http://localhost:40123", "ipp://localhost:40123/printers/"},
        {"http://127.0.0.1:8632", "ipp://localhost:8632/printers/"},
        {"http://localhost", "ipp://localhost:631/printers/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_cups_printers(c.origin), c.printers) << c.origin;
    }
}

TEST(ParsePrinterUri, RefusesTargetUrisWithOtherSchemesOrCredentials) {
    struct Case {
        const char* text;
        bool own_uri_of_target;
        bool ok;
    };
    const Case cases[] = {
        {"ipp://localhost:631/printers/office", true, true},
        {"ipps://printer.example/ipp/print", true, true},
        {"http://127.0.0.1:8631/ipp/print", true, true},
        {"https://printer.example/ipp", true, true},
        {"ipp://user:secret@printer.example/ipp/print", true, false},
        {"ipp://user@printer.example/ipp/print", true, false},
        {"ipp://@printer.example/ipp/print", true, false},
        {"ippx://printer.example/ipp/print", true, false},
        {"http+unix://printer/ipp", true, false},
        {"ipp_office", true, false},
        {"ipp office", true, false},
        // Registry URIs come from CUPS and are only parsed.
        {"ipp://user@printer.example/ipp/print", false, true},
        {"dnssd://printer._ipp._tcp.local/", false, true},
        {"not a uri", false, false},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_printer_uri(c.text, c.own_uri_of_target);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text << (parsed ? "" : ": " + parsed.error());
        if (parsed) {
            EXPECT_EQ(parsed->buffer(), c.text);
        } else {
            EXPECT_FALSE(parsed.error().empty());
            EXPECT_EQ(parsed.error().find("secret"), std::string::npos);
        }
    }
}

// --- print_order against the scripted printer ------------------------------------------------

// The operations that reached the fake printer from request `from` on.
std::vector<ipp::Operation> operations_since(const FakeIppServer& printer, std::size_t from) {
    const auto requests = printer.requests();
    std::vector<ipp::Operation> operations;
    for (std::size_t i = from; i < requests.size(); ++i) {
        operations.push_back(requests[i].ipp->operation);
    }
    return operations;
}

std::size_t count_of(const std::vector<ipp::Operation>& operations, ipp::Operation operation) {
    return static_cast<std::size_t>(std::count(operations.begin(), operations.end(), operation));
}

class PrintOrderTest : public PrintFixture {
  protected:
    bool print(std::vector<PrintAttributes> files, PrintOrderOptions options = fast(),
               std::shared_ptr<MessageLedger> ledger = {}) {
        return run(print_order(std::move(files), services(std::move(ledger)), options)) ==
               OrderResult::Completed;
    }

    // A ledger holding message "m" (lease "L") with `earlier` as its first file's record, and
    // the options of a delivery of that message.
    static std::shared_ptr<MessageLedger> ledger_with(const FileRecord& earlier) {
        auto ledger = std::make_shared<MessageLedger>();
        ledger->admit("m", "L");
        ledger->set_file("m", 0, earlier);
        return ledger;
    }
    static PrintOrderOptions delivery_of_m() {
        PrintOrderOptions options = fast();
        options.message_id = "m";
        return options;
    }

    std::vector<std::string> printed_paths() const {
        std::vector<std::string> out;
        for (const FakeIppRequest& r : print_jobs()) {
            out.push_back(r.path);
        }
        return out;
    }
};

TEST_F(PrintOrderTest, TargetIsLookedUpByNameOrUriPausedOrNot) {
    struct Case {
        std::string name;
        std::string target;  // "{port}" stands for the fake printer's port
        std::string path;    // where the Print-Job went
        std::string printer_name;
    };
    const std::vector<Case> cases = {
        {"name of a paused printer", "lab", "/printers/lab", "lab"},
        {"uri of a printer, whatever its name", "ipp://127.0.0.1:{port}/printers/office",
         "/printers/office", "office"},
        // The first printer's uri equals the target and so does the last one's name.
        {"earlier printer wins", "ipp://127.0.0.1:{port}/printers/front", "/printers/front",
         "front"},
        {"not in the registry: its own URI", "ipp://127.0.0.1:{port}/elsewhere/q", "/elsewhere/q",
         "ipp://127.0.0.1:{port}/elsewhere/q"},
        {"http target as its own URI", "http://127.0.0.1:{port}/other", "/other",
         "http://127.0.0.1:{port}/other"},
    };
    const std::string port = std::to_string(printer.port());
    auto expand = [&](std::string text) {
        const auto at = text.find("{port}");
        if (at != std::string::npos) {
            text.replace(at, 6, port);
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterInfo front = fake_printer("front", ColorMode::Color);
        PrinterInfo office = fake_printer("office", ColorMode::Monochrome);
        office.name = "office";
        PrinterInfo lab = fake_printer("lab", ColorMode::Color, true);
        PrinterInfo last = fake_printer("last", ColorMode::Color);
        last.name = front.uri;
        install_registry({front, office, lab, last});
        const std::size_t before = print_jobs().size();

        PrintAttributes f =
            file("t-" + std::to_string(before), ColorMode::Monochrome, expand(c.target));
        EXPECT_TRUE(print({f}));
        const auto jobs = print_jobs();
        ASSERT_EQ(jobs.size(), before + 1);
        EXPECT_EQ(jobs.back().path, c.path);
        const auto rec = record(f.file_id);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->status, "Completed");
        EXPECT_EQ(rec->attributes.target_printer, expand(c.printer_name));
        // A monochrome file with a target still carries the choice's tray.
        EXPECT_EQ(media_source_of(jobs.back()), "tray-1");
    }
}

TEST_F(PrintOrderTest, WithoutRegistryTargetsStillPrintAndOthersFail) {
    const std::string target = printer.ipp_url("/direct");
    const bool all = print({file("auto-color", ColorMode::Color),
                            file("direct-mono", ColorMode::Monochrome, target),
                            file("auto-mono", ColorMode::Monochrome)});
    EXPECT_FALSE(all);
    EXPECT_THAT(statuses("auto-color"), ElementsAre("Failed"));
    EXPECT_THAT(statuses("auto-mono"), ElementsAre("Failed"));
    EXPECT_THAT(statuses("direct-mono"), ElementsAre("Processing", "Completed"));
    EXPECT_TRUE(logs.contains(log::Level::Error, log::app, "no color printer found for order"));
    EXPECT_TRUE(
        logs.contains(log::Level::Error, log::app, "no monochrome printer found for order"));
    const auto jobs = print_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    // Without a registry no choice is made, so no tray either.
    EXPECT_EQ(media_source_of(jobs[0]), std::nullopt);
    // A file that found no printer keeps the target it came with (none).
    EXPECT_EQ(record("auto-color")->attributes.target_printer, std::nullopt);
    EXPECT_EQ(record("direct-mono")->attributes.target_printer, target);
}

TEST_F(PrintOrderTest, OneChoicePerListSharedByItsFiles) {
    install_registry({fake_printer("C1", ColorMode::Color), fake_printer("C2", ColorMode::Color),
                      fake_printer("M1", ColorMode::Monochrome),
                      fake_printer("M2", ColorMode::Monochrome)});
    EXPECT_TRUE(print({file("a", ColorMode::Color), file("b", ColorMode::Monochrome),
                       file("c", ColorMode::Color), file("d", ColorMode::Monochrome)}));
    EXPECT_THAT(printed_paths(),
                ElementsAre("/printers/C1", "/printers/M1", "/printers/C1", "/printers/M1"));
    const auto jobs = print_jobs();
    EXPECT_EQ(media_source_of(jobs[0]), std::nullopt);
    EXPECT_EQ(media_source_of(jobs[1]), "tray-1");
    EXPECT_EQ(media_source_of(jobs[3]), "tray-1");

    // The next list takes the next printers and the other tray.
    EXPECT_TRUE(print({file("e", ColorMode::Monochrome), file("f", ColorMode::Color)}));
    EXPECT_EQ(printed_paths().at(4), "/printers/M2");
    EXPECT_EQ(printed_paths().at(5), "/printers/C2");
    EXPECT_EQ(media_source_of(print_jobs().at(4)), "tray-4");
    const auto manager = registry_copy();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->selection_count, 2u);
    EXPECT_EQ(manager->color_cursor, 2u);
    EXPECT_EQ(manager->mono_cursor, 2u);
}

TEST_F(PrintOrderTest, ListsOfTargetsAndEmptyListsStillAdvanceTheChoice) {
    install_registry(
        {fake_printer("C1", ColorMode::Color), fake_printer("M1", ColorMode::Monochrome)});
    EXPECT_TRUE(print({}));
    EXPECT_TRUE(print({file("x", ColorMode::Color, "M1")}));
    EXPECT_EQ(record_count(), 1u);
    EXPECT_THAT(printed_paths(), ElementsAre("/printers/M1"));
    const auto manager = registry_copy();
    EXPECT_EQ(manager->selection_count, 2u);
    EXPECT_EQ(manager->color_cursor, 1u);  // the target file still wanted colour
    EXPECT_EQ(manager->mono_cursor, 0u);
}

TEST_F(PrintOrderTest, LogsAndRecordsOneFileInOrder) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    EXPECT_TRUE(print({file("f1", ColorMode::Color, std::nullopt, "order-7")}));
    const std::string uri = printer.ipp_url("/printers/C1");
    const auto lines = app_lines();
    const std::vector<std::string> expected = {
        "updated job status for f1 to Processing",
        "using printer C1 (" + uri + ") for print",
        "print job successful",
        "updated job status for f1 to Completed",
    };
    EXPECT_EQ(lines, expected);
    // print-and-poll's own lines come between "using printer" and "print job successful".
    const auto all = logs.records();
    const auto pos = [&](std::string_view text) {
        return std::ranges::find_if(all, [&](const auto& r) { return r.message == text; }) -
               all.begin();
    };
    const auto job_line =
        std::ranges::find_if(all, [](const auto& r) { return r.message.starts_with("Job ID: "); });
    ASSERT_NE(job_line, all.end());
    EXPECT_LT(pos(expected[1]), job_line - all.begin());
    EXPECT_LT(job_line - all.begin(), pos(expected[2]));

    const auto rec = record("f1");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->attributes.target_printer, "C1");
    EXPECT_EQ(rec->order_id, "order-7");
}

TEST_F(PrintOrderTest, FinalStatusWords) {
    struct Case {
        std::string name;
        std::function<void(PrintOrderTest&)> script;
        std::string status;
        std::string failure_part;  // in "print job failed: {}"
    };
    const std::vector<Case> cases = {
        {"completed", [](PrintOrderTest& t) { t.set_job_state(9); }, "Completed", ""},
        {"canceled at the printer", [](PrintOrderTest& t) { t.set_job_state(7); }, "Stuck",
         "PendingTimeout: Job was canceled or aborted"},
        {"aborted at the printer", [](PrintOrderTest& t) { t.set_job_state(8); }, "Stuck",
         "PendingTimeout: Job was canceled or aborted"},
        {"http error",
         [](PrintOrderTest& t) { t.printer.push_reply(FakeIppReply::http_error(500)); }, "Failed",
         "HTTP request error: 500"},
        {"no job id",
         [](PrintOrderTest& t) {
             t.printer.push_reply(FakeIppReply::ipp(testing::successful_response(0x0406)));
         },
         "Failed", "No job ID received in print response"},
    };
    install_registry({fake_printer("C1", ColorMode::Color)});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        logs.clear();
        set_job_state(9);
        c.script(*this);
        const std::string id = "s" + std::to_string(i);
        EXPECT_EQ(print({file(id, ColorMode::Color)}), c.status == "Completed");
        EXPECT_THAT(statuses(id), ElementsAre("Processing", c.status));
        if (!c.failure_part.empty()) {
            EXPECT_EQ(logs.count("print job failed: " + c.failure_part), 1u);
        }
    }
}

TEST_F(PrintOrderTest, TheFailureItselfSaysWhetherTheFileIsStuck) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    struct Case {
        const char* failure;
        FileOutcome outcome;
        const char* status;
    };
    // The text no longer decides: a failure that names the marker but is Failed stays Failed.
    const Case cases[] = {
        {"xx PendingTimeout yy", FileOutcome::Stuck, "Stuck"},
        {"PendingTimeout: Job stuck in pending state for 30 seconds", FileOutcome::Failed,
         "Failed"},
        {"connection refused", FileOutcome::Stuck, "Stuck"},
        {"connection refused", FileOutcome::Failed, "Failed"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        PrintOrderOptions options;
        options.print_file = [c](FileJob) -> asio::awaitable<PrintOutcome> {
            co_return std::unexpected(PrintFailure(BoxedError(c.failure), c.outcome));
        };
        const std::string id = "m-" + std::to_string(i);
        EXPECT_FALSE(print({file(id, ColorMode::Color)}, options));
        EXPECT_THAT(statuses(id), ElementsAre("Processing", c.status)) << c.failure;
    }
}

TEST_F(PrintOrderTest, AFailedFileDoesNotStopTheNextAndOrderIdsComeFromTheFirstFile) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    PrintAttributes missing = file("gone", ColorMode::Color, std::nullopt, "order-A");
    files.remove("gone");  // the store answers 404
    PrintAttributes second = file("second", ColorMode::Color, std::nullopt, "order-B");
    PrintAttributes third = file("third", ColorMode::Color);
    EXPECT_FALSE(print({missing, second, third}));
    EXPECT_THAT(statuses("gone"), ElementsAre("Processing", "Failed"));
    EXPECT_THAT(statuses("second"), ElementsAre("Processing", "Completed"));
    EXPECT_EQ(record("gone")->order_id, "order-A");
    EXPECT_EQ(record("second")->order_id, "order-A");
    EXPECT_EQ(record("third")->order_id, "order-A");
    EXPECT_EQ(record("second")->attributes.order, "order-B");
}

TEST_F(PrintOrderTest, ADownloadThatTricklesFailsTheFileWithoutAPrintJob) {
    PrintOrderOptions options = fast();
    options.print_and_poll.download.low_speed_time = std::chrono::seconds(1);
    install_registry({fake_printer("C1", ColorMode::Color)});
    PrintAttributes slow = file("slow", ColorMode::Color);
    files.put("slow", std::string(64 * 1024, 'x'));
    files.trickle("slow", 32, std::chrono::milliseconds(100));
    PrintAttributes next = file("next", ColorMode::Color);
    EXPECT_FALSE(print({slow, next}, options));
    EXPECT_THAT(statuses("slow"), ElementsAre("Processing", "Failed"));
    EXPECT_THAT(statuses("next"), ElementsAre("Processing", "Completed"));
    EXPECT_TRUE(files.wait_for_abandoned(1));
    EXPECT_EQ(print_jobs().size(), 1u);
    bool logged = false;
    for (const auto& line : app_lines()) {
        logged = logged || (line.starts_with("print job failed: ") &&
                            line.find("too slow") != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

TEST_F(PrintOrderTest, TargetUrisWithCredentialsOrOtherSchemesNeverReachAPrinter) {
    const std::string port = std::to_string(printer.port());
    const std::vector<std::string> targets = {
        "ipp://shop:s3cret@127.0.0.1:" + port + "/printers/x",
        "ippx://127.0.0.1:" + port + "/printers/x",
        "ipp_office",
    };
    for (const std::string& target : targets) {
        const std::string id = "bad-" + std::to_string(&target - targets.data());
        EXPECT_FALSE(print({file(id, ColorMode::Color, target)}));
        EXPECT_THAT(statuses(id), ElementsAre("Processing", "Failed")) << target;
    }
    EXPECT_EQ(printer.request_count(), 0u);
    EXPECT_EQ(logs.count("failed to parse printer URI: "), targets.size());
    EXPECT_EQ(logs.count("s3cret"), 0u);
    const std::string plain = "ipp://127.0.0.1:" + port + "/printers/x";
    EXPECT_EQ(logs.count("using printer " + plain + " (" + plain + ") for print"), 1u);
    // The record, and so the jobs page's printer pill, names the printer without the password.
    EXPECT_EQ(record("bad-0")->attributes.target_printer, plain);
    EXPECT_EQ(record("bad-1")->attributes.target_printer, targets[1]);
}

TEST_F(PrintOrderTest, AnExceptionWhilePrintingRecordsTheFileFailedAndGoesOnUp) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    PrintOrderOptions options;
    options.print_file = [](FileJob) -> asio::awaitable<PrintOutcome> {
        throw std::runtime_error("PendingTimeout in the glue");
        co_return PrintOutcome{};
    };
    EXPECT_THROW(
        print({file("first", ColorMode::Color), file("second", ColorMode::Color)}, options),
        std::runtime_error);
    // "Failed", not "Stuck": the text is the exception's, not a poll's.
    EXPECT_THAT(statuses("first"), ElementsAre("Processing", "Failed"));
    EXPECT_TRUE(statuses("second").empty());
}

// --- what an earlier delivery of the message left -------------------------------------------

// A Cancel-Job that did not reach CUPS in an earlier delivery goes again before anything of the
// message prints; while it still does not arrive, nothing prints.
TEST_F(PrintOrderTest, AnUndeliveredCancelGoesAgainBeforeTheMessagePrints) {
    install_registry({fake_printer("front", ColorMode::Monochrome)});
    struct Case {
        std::string name;
        bool cancel_arrives;
        bool prints;
    };
    for (const Case& c : {Case{"the cancel arrives", true, true},
                          Case{"the cancel still does not arrive", false, false}}) {
        SCOPED_TRACE(c.name);
        PrintAttributes f = file("cancelled.ps", ColorMode::Monochrome);
        FileRecord earlier;
        earlier.file_id = f.file_id;
        // Where the earlier job went: a printer that is gone, or this one.
        earlier.printer_uri =
            c.cancel_arrives ? printer.ipp_url("/printers/front") : "ipp://127.0.0.1:9/printers/x";
        earlier.job_id = 77;
        earlier.job_open = true;
        earlier.cancel_pending = true;
        earlier.outcome = FileOutcome::Stuck;
        auto ledger = ledger_with(earlier);
        const std::size_t before = printer.requests().size();
        EXPECT_EQ(print({f}, delivery_of_m(), ledger), c.prints);
        const auto operations = operations_since(printer, before);
        if (c.cancel_arrives) {
            ASSERT_FALSE(operations.empty());
            EXPECT_EQ(operations.front(), ipp::Operation::CancelJob);
            EXPECT_EQ(std::count(operations.begin(), operations.end(), ipp::Operation::PrintJob),
                      1);
            EXPECT_FALSE(ledger->files("m").at(0).cancel_pending);
        } else {
            EXPECT_TRUE(operations.empty());
            EXPECT_TRUE(ledger->files("m").at(0).cancel_pending);
        }
    }
}

constexpr const char* kOurName = "order o-1 file 1/1 0123456789ab";

TEST_F(PrintOrderTest, ACancelGoesAgainOnlyToAJobThatStillShowsOurName) {
    install_registry({fake_printer("front", ColorMode::Monochrome)});
    struct Case {
        std::string name;
        std::optional<std::string> shown;  // the job-name at the recorded id
        bool cancelled;
    };
    const Case cases[] = {
        {"our job", kOurName, true},
        // CUPS started afresh and gave the id to another program's letter.
        {"another program's job", "letter", false},
        {"a job that shows no name", std::nullopt, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        logs.clear();
        const std::int32_t job_id = 70 + static_cast<std::int32_t>(i);
        if (c.shown) {
            set_job_name(job_id, *c.shown);
        }
        PrintAttributes f = file("cancel-" + std::to_string(i), ColorMode::Monochrome);
        FileRecord earlier;
        earlier.file_id = f.file_id;
        earlier.printer_uri = printer.ipp_url("/printers/front");
        earlier.job_name = kOurName;
        earlier.job_id = job_id;
        earlier.job_open = true;
        earlier.cancel_pending = true;
        earlier.outcome = FileOutcome::Stuck;
        auto ledger = ledger_with(earlier);
        const std::size_t before = printer.requests().size();
        EXPECT_TRUE(print({f}, delivery_of_m(), ledger));
        const auto operations = operations_since(printer, before);
        EXPECT_EQ(count_of(operations, ipp::Operation::CancelJob), c.cancelled ? 1u : 0u);
        // Either way the file prints once: after our cancel, or because CUPS forgot our job.
        EXPECT_EQ(count_of(operations, ipp::Operation::PrintJob), 1u);
        EXPECT_EQ(logs.count("Job " + std::to_string(job_id) +
                             " at CUPS is not the job this desk sent (it is named " +
                             debug_text(c.shown) + ", ours was " + quoted(kOurName, Escape::Debug) +
                             "); CUPS forgot ours, so that job is neither counted nor cancelled "
                             "and the file prints again"),
                  c.cancelled ? 0u : 1u);
        EXPECT_FALSE(ledger->files("m").at(0).cancel_pending);
    }
}

TEST_F(PrintOrderTest, APrintJobWhoseAnswerNeverCameIsLookedUpByItsNameFirst) {
    install_registry({fake_printer("front", ColorMode::Monochrome)});
    struct Case {
        std::string name;
        bool at_cups;       // CUPS holds a job of our name
        bool lookup_fails;  // Get-Jobs gets no answer
        bool printed;
        std::size_t print_jobs;
    };
    const Case cases[] = {
        {"CUPS took it: polled, not sent again", true, false, true, 0},
        {"CUPS never took it: printed", false, false, true, 1},
        {"CUPS cannot say: nothing printed", false, true, false, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        logs.clear();
        const std::string name = "order o-2 file 1/1 00000000000" + std::to_string(i);
        if (c.at_cups) {
            set_job_name(55, name);
        }
        get_jobs_fails = c.lookup_fails;
        PrintAttributes f = file("unanswered-" + std::to_string(i), ColorMode::Monochrome);
        FileRecord earlier;
        earlier.file_id = f.file_id;
        earlier.printer_uri = printer.ipp_url("/printers/front");
        earlier.job_name = name;
        auto ledger = ledger_with(earlier);
        const std::size_t before = printer.requests().size();
        PrintOrderOptions options = delivery_of_m();
        options.print_and_poll.limits.failed = 2;
        options.print_and_poll.limits.failed_for = std::chrono::milliseconds(0);
        EXPECT_EQ(print({f}, options, ledger), c.printed);
        const auto operations = operations_since(printer, before);
        ASSERT_FALSE(operations.empty());
        EXPECT_EQ(operations.front(), ipp::Operation::GetJobs);
        EXPECT_EQ(count_of(operations, ipp::Operation::PrintJob), c.print_jobs);
        // Once before the printer is chosen, then, while CUPS does not answer, as polls are.
        EXPECT_EQ(count_of(operations, ipp::Operation::GetJobs), c.lookup_fails ? 3u : 1u);
        const FileRecord after = ledger->files("m").at(0);
        if (c.at_cups) {
            EXPECT_EQ(after.job_id, 55);
            EXPECT_EQ(after.outcome, FileOutcome::Completed);
        }
        if (c.lookup_fails) {
            // The intent stays: the next delivery asks again before anything prints.
            EXPECT_EQ(after.job_name, name);
            EXPECT_FALSE(after.job_id);
            EXPECT_THAT(statuses(f.file_id), ElementsAre("Processing", "Failed"));
            EXPECT_EQ(logs.count("Looking up job " + quoted(name, Escape::Debug) +
                                 " at CUPS failed, asking again: HTTP request error: 500"),
                      1u);
        }
    }
    get_jobs_fails = false;
}

// The recorded printer was asked because the job might be there; the file itself goes where the
// choice sends it now, which passes over a printer paused since.
TEST_F(PrintOrderTest, APrintJobThatNeverReachedCupsIsChosenAPrinterAfresh) {
    install_registry({fake_printer("front", ColorMode::Monochrome, true),
                      fake_printer("back", ColorMode::Monochrome)});
    PrintAttributes f = file("never-reached", ColorMode::Monochrome);
    FileRecord earlier;
    earlier.file_id = f.file_id;
    earlier.printer_uri = printer.ipp_url("/printers/front");
    earlier.job_name = "order o-2 file 1/1 000000000042";
    auto ledger = ledger_with(earlier);
    EXPECT_TRUE(print({f}, delivery_of_m(), ledger));
    EXPECT_THAT(printed_paths(), ElementsAre("/printers/back"));
    EXPECT_EQ(ledger->files("m").at(0).printer_uri, printer.ipp_url("/printers/back"));
}

// CUPS answered the Print-Job with an error: it took nothing, and the next delivery must not be
// tied to that printer. Only a Print-Job without an answer, or answered well but without a job
// id, is looked up again.
TEST_F(PrintOrderTest, APrintJobCupsAnsweredWithAnErrorLeavesNoIntentBehind) {
    install_registry({fake_printer("front", ColorMode::Monochrome)});
    struct Case {
        std::string name;
        FakeIppReply reply;
        bool intent_kept;
    };
    const Case cases[] = {
        // client-error-not-accepting-jobs, as a printer that rejects jobs answers.
        {"IPP error status", FakeIppReply::ipp(testing::successful_response(0x0506)), false},
        {"HTTP error status", FakeIppReply::http_error(503), false},
        {"no job id in a successful answer", FakeIppReply::ipp(testing::successful_response()),
         true},
        {"an answer that is no IPP message", FakeIppReply::raw("<html>"), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        PrintAttributes f = file("refused-" + std::to_string(i), ColorMode::Monochrome);
        auto ledger = std::make_shared<MessageLedger>();
        ledger->admit("m", "L");
        printer.push_reply(c.reply);
        EXPECT_FALSE(print({f}, delivery_of_m(), ledger));
        const FileRecord after = ledger->files("m").at(0);
        EXPECT_EQ(!after.job_name.empty(), c.intent_kept);
        EXPECT_EQ(!after.printer_uri.empty(), c.intent_kept);
        EXPECT_FALSE(after.job_id);
    }
}

}  // namespace
}  // namespace tavlo

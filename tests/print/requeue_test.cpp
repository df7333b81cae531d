/*
 * Tests requeue_stuck_job and reprint_job, which send a stored job record through printing again.
 * The fixture builds an app state around the fake printer, registry and job store and runs each
 * operation to completion as a window task, so checks read the store, logs and fake printer
 * afterwards. The tests cover refusals that change nothing, the order of status and log lines,
 * which order id and printer a rerun uses, printers accepted only through the page's list, and a
 * second start on a running row doing nothing.
 */
#include "print/requeue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "async/stop_channel.hpp"
#include "core/app_state.hpp"
#include "core/log_targets.hpp"
#include "fakes/print_fixture.hpp"
#include "support/main_loop.hpp"

namespace tavlo {
namespace {

using ::testing::ElementsAre;
using testing::FakeIppReply;
using testing::PrintFixture;
using Outcome = std::expected<void, std::string>;
using RequeueOutcome = std::expected<void, RequeueError>;

// Requeue and reprint run as tasks of the window: here on the main-thread executor over the
// default GLib main context, iterated by this thread.
class RequeueTest : public PrintFixture {
  protected:
    // Gives the app state the fixture's registry and job store, so print_services(*state) works on
    // the objects the tests set up and inspect.
    RequeueTest() {
        state = make_app_state(config,
                               Origins{.cups = cups_origin, .queue_api = "", .order_service = ""},
                               http, pool.get_executor());
        state->printer_manager = registry;
        state->job_store = store;
    }

    // The wrapper writes outcome only when the operation returns, so an empty outcome means it
    // never ran; the T{} fallback only keeps the test going after that expectation failed.
    template <class T>
    T on_window(asio::awaitable<T> operation) {
        std::optional<T> outcome;
        auto task = [](asio::awaitable<T> op, std::optional<T>& out) -> asio::awaitable<void> {
            out = co_await std::move(op);
        };
        const auto failure = loop.run_task(ui_executor(), task(std::move(operation), outcome));
        EXPECT_FALSE(failure);
        EXPECT_TRUE(outcome) << "did not run";
        return outcome.value_or(T{});
    }

    // listed holds names the page offered; left empty, a name outside the registry is refused.
    RequeueOutcome requeue(const std::string& id, const std::string& printer_name,
                           std::vector<std::string> listed = {}) {
        return on_window(
            requeue_stuck_job(print_services(*state), id, printer_name, fast(), std::move(listed)));
    }
    Outcome reprint(const std::string& id) {
        return on_window(reprint_job(print_services(*state), id, fast()));
    }

    // A record as an earlier printing left it.
    void store_record(const PrintAttributes& attributes, std::string status,
                      std::optional<std::string> order_id) {
        // Writes straight into the store's map, so it must run while no operation holds the
        // records; the entry under file_id is replaced, which lets a loop reset one record each
        // round.
        auto guard = store.records->try_lock();
        ASSERT_TRUE(guard);
        (**guard)[attributes.file_id] = JobRecord{
            .file_id = attributes.file_id,
            .attributes = attributes,
            .status = std::move(status),
            .updated_at = "1700000000",
            .order_id = std::move(order_id),
        };
    }

    // Request paths of the recorded print jobs in order, showing which printer each job reached.
    std::vector<std::string> printed_paths() const {
        std::vector<std::string> out;
        for (const auto& r : print_jobs()) {
            out.push_back(r.path);
        }
        return out;
    }

    test::MainLoop loop;
    std::shared_ptr<AppState> state;
};

// An empty printer name returns success yet does nothing: record, logs and fake printer stay
// untouched and no choice advances the counters.
TEST_F(RequeueTest, WithoutAChosenPrinterNothingHappens) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    store_record(file("f", ColorMode::Color, "old"), "Stuck", "order-1");
    const auto before = record("f");
    EXPECT_TRUE(requeue("f", ""));
    EXPECT_EQ(record("f"), before);
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(printer.request_count(), 0u);
    EXPECT_EQ(registry_copy()->selection_count, 0u);
}

// Both operations report a missing id with the same text, requeue inside RequeueError and reprint
// as a plain string; the other record is left alone.
TEST_F(RequeueTest, UnknownFileIdsFailQuietly) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    store_record(file("known", ColorMode::Color), "Failed", std::nullopt);
    const auto before = record("known");
    EXPECT_EQ(requeue("nope", "C1"),
              std::unexpected(RequeueError{.text = "Job nope not found in job store"}));
    EXPECT_EQ(reprint("nope"), std::unexpected(std::string("Job nope not found in job store")));
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(record_count(), 1u);
    EXPECT_EQ(record("known"), before);
    EXPECT_EQ(printer.request_count(), 0u);
}

// The re-queued line comes only after the whole print ran, and the record's target becomes the
// requested printer.
TEST_F(RequeueTest, RequeuePrintsOnTheChosenPrinterAndLogsLast) {
    install_registry({fake_printer("C1", ColorMode::Color), fake_printer("new", ColorMode::Color)});
    store_record(file("f", ColorMode::Color, "old"), "Stuck", std::nullopt);
    EXPECT_TRUE(requeue("f", "new"));
    const std::vector<std::string> expected = {
        "updated job status for f to Queued",
        "updated job status for f to Processing",
        "using printer new (" + printer.ipp_url("/printers/new") + ") for print",
        "print job successful",
        "updated job status for f to Completed",
        "re-queued stuck job f to new printer",
    };
    EXPECT_EQ(app_lines(), expected);
    EXPECT_THAT(printed_paths(), ElementsAre("/printers/new"));
    EXPECT_EQ(record("f")->status, "Completed");
    EXPECT_EQ(record("f")->attributes.target_printer, "new");
    // The choice is made even for a file with a target.
    EXPECT_EQ(registry_copy()->selection_count, 1u);
    EXPECT_EQ(registry_copy()->color_cursor, 1u);
}

// A 500 reply fails the print and sets Failed, yet requeue's own result stays a success and its
// last line is still logged.
TEST_F(RequeueTest, TheLastLineFollowsAFailureToo) {
    printer.push_reply(FakeIppReply::http_error(500));
    store_record(file("f", ColorMode::Monochrome), "Failed", std::nullopt);
    const std::string target = printer.url("/fail");
    install_registry({PrinterInfo{.uri = target, .name = "failing", .properties = std::nullopt}});
    EXPECT_TRUE(requeue("f", "failing"));
    const std::vector<std::string> expected = {
        "updated job status for f to Queued",
        "updated job status for f to Processing",
        "using printer failing (" + target + ") for print",
        "print job failed: HTTP request error: 500",
        "updated job status for f to Failed",
        "re-queued stuck job f to new printer",
    };
    EXPECT_EQ(app_lines(), expected);
    EXPECT_THAT(printed_paths(), ElementsAre("/fail"));
}

// "Queued" carries the stored order id; the records print_order writes carry the file's own.
TEST_F(RequeueTest, QueuedKeepsTheStoredOrderIdAndPrintingUsesTheFilesOwn) {
    install_registry({fake_printer("C1", ColorMode::Color)});
    store_record(file("f", ColorMode::Color, "C1", "own-order"), "Completed", "message-order");

    // Hold the registry so the operation stops at its printer choice, right after "Queued".
    auto held = registry->try_lock();
    ASSERT_TRUE(held);
    // Starts as an error so a run that never reaches the handler cannot pass as success.
    Outcome outcome = std::unexpected(std::string("did not run"));
    bool done = false;
    // Spawned instead of run through on_window so the record can be read while the operation is
    // parked on the held lock; the handler quits the loop, letting loop.run return once it ends.
    asio::co_spawn(ui_executor(), reprint_job(print_services(*state), "f", fast()),
                   [&](std::exception_ptr e, Outcome result) {
                       EXPECT_FALSE(e);
                       outcome = std::move(result);
                       done = true;
                       loop.quit();
                   });
    // Turns the default main context by hand, at most 2000 times with 1 ms pauses, until Queued is
    // written; the expectations below catch a timeout.
    for (int i = 0; i < 2000 && record("f")->status != "Queued"; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto queued = record("f");
    EXPECT_EQ(queued->status, "Queued");
    EXPECT_EQ(queued->order_id, "message-order");
    EXPECT_EQ(queued->attributes.target_printer, "C1");
    // Releasing the lock lets the choice go on and the print finish inside loop.run.
    held.reset();
    ASSERT_TRUE(loop.run());
    ASSERT_TRUE(done);
    EXPECT_TRUE(outcome);
    EXPECT_EQ(record("f")->status, "Completed");
    EXPECT_EQ(record("f")->order_id, "own-order");
}

// Both runs go to the recorded target P though the record is Completed; each run writes all three
// statuses again and logs its own line last.
TEST_F(RequeueTest, ReprintUsesTheRecordedPrinterInAnyStatus) {
    install_registry(
        {fake_printer("C1", ColorMode::Color), fake_printer("P", ColorMode::Color, true)});
    store_record(file("f", ColorMode::Color, "P"), "Completed", std::nullopt);
    EXPECT_TRUE(reprint("f"));
    EXPECT_TRUE(reprint("f"));
    EXPECT_THAT(printed_paths(), ElementsAre("/printers/P", "/printers/P"));
    EXPECT_THAT(statuses("f"), ElementsAre("Queued", "Processing", "Completed", "Queued",
                                           "Processing", "Completed"));
    const auto lines = app_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "re-queued job f for reprint");
    EXPECT_EQ(logs.count("re-queued job f for reprint"), 2u);
}

// print_order runs first to leave a Failed record with no target, the case where reprint must
// choose.
TEST_F(RequeueTest, ReprintWithoutARecordedPrinterChoosesAgain) {
    // First attempt: no registry yet, so no printer is found.
    PrintAttributes f = file("f", ColorMode::Monochrome);
    EXPECT_EQ(run(print_order({f}, services(), fast())), OrderResult::NotCompleted);
    EXPECT_EQ(record("f")->status, "Failed");
    EXPECT_EQ(record("f")->attributes.target_printer, std::nullopt);

    install_registry(
        {fake_printer("C1", ColorMode::Color), fake_printer("M1", ColorMode::Monochrome)});
    logs.clear();
    EXPECT_TRUE(reprint("f"));
    EXPECT_THAT(statuses("f"), ElementsAre("Queued", "Processing", "Completed"));
    EXPECT_THAT(printed_paths(), ElementsAre("/printers/M1"));
    EXPECT_EQ(media_source_of(print_jobs().at(0)), "tray-1");
    EXPECT_EQ(record("f")->attributes.target_printer, "M1");
}

// The page offers only the registry's printers; whatever else it sends prints nothing.
TEST_F(RequeueTest, APrinterTheRegistryLacksIsRefusedAndNothingHappens) {
    // Each refusal carries printer_refused and comes before any download, status write, log or
    // choice; names must match exactly, capitals and trailing blanks included.
    const PrinterInfo c1 = fake_printer("C1", ColorMode::Color);
    struct Case {
        const char* what;
        std::optional<std::vector<PrinterInfo>> registry;  // nullopt: none yet
        std::string printer;
    };
    const Case cases[] = {
        {"a queue of the local CUPS server", std::vector{c1}, "rawq"},
        {"an address of its own", std::vector{c1}, printer.ipp_url("/printers/other")},
        {"a name in other capitals", std::vector{c1}, "c1"},
        {"a name with a blank after it", std::vector{c1}, "C1 "},
        {"an empty registry", std::vector<PrinterInfo>{}, "C1"},
        {"no registry", std::nullopt, "C1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A registry slot holding nullopt stands for a client with no registry yet.
        if (c.registry) {
            install_registry(*c.registry);
        } else {
            auto guard = registry->try_lock();
            ASSERT_TRUE(guard);
            **guard = std::nullopt;
        }
        store_record(file("f", ColorMode::Color, "old"), "Stuck", "order-1");
        const auto before = record("f");
        logs.clear();
        EXPECT_EQ(requeue("f", c.printer),
                  std::unexpected(RequeueError{
                      .text = "Printer " + c.printer + " is not in the printer list",
                      .printer_refused = true,
                  }));
        EXPECT_EQ(record("f"), before);
        EXPECT_TRUE(logs.records().empty());
        EXPECT_EQ(printer.request_count(), 0u);
        EXPECT_EQ(files.downloads("f"), 0u);
        // Without a registry there are no counters to read.
        if (c.registry) {
            EXPECT_EQ(registry_copy()->selection_count, 0u);
        }
    }
    // A printer of the registry by its URI is one of the list, as the target rule finds it.
    install_registry({c1});
    EXPECT_TRUE(requeue("f", c1.uri));
    EXPECT_THAT(printed_paths(), ElementsAre("/printers/C1"));
}

// A registry printer of the bench's cupsd, as client start lists it.
TEST_F(RequeueTest, RequeueToABenchQueuePrintsThere) {
    // Skipped unless the bench's CUPS port is known; rawq's URI is built from the local CUPS
    // origin, so the fake IPP printer gets no request.
    const auto port = testing::bench_cups_port();
    if (!port) {
        GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_PORT unset)";
    }
    install_registry({fake_printer("C1", ColorMode::Color),
                      PrinterInfo{.uri = local_cups_printers(cups_origin) + "rawq",
                                  .name = "rawq",
                                  .properties = std::nullopt}});
    store_record(file("to-rawq", ColorMode::Color), "Stuck", std::nullopt);
    EXPECT_TRUE(requeue("to-rawq", "rawq"));
    EXPECT_TRUE(logs.contains(
        log::Level::Info, log::app,
        "using printer rawq (" + local_cups_printers(cups_origin) + "rawq) for print"));
    EXPECT_THAT(statuses("to-rawq"), ElementsAre("Queued", "Processing", "Completed"));
    EXPECT_EQ(printer.request_count(), 0u);
}

// A printer added on Settings while the client runs is in the page's select before it joins the
// registry at the next start; CUPS listed it, so it is no text of the page's own.
TEST_F(RequeueTest, APrinterCupsListedForThePageButNotYetInTheRegistryPrints) {
    const auto port = testing::bench_cups_port();
    if (!port) {
        GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_PORT unset)";
    }
    install_registry({fake_printer("C1", ColorMode::Color)});
    store_record(file("listed", ColorMode::Color), "Stuck", std::nullopt);
    // Listing only C1 refuses rawq, which the registry also lacks; listing it too lets the same
    // name print on the bench.
    EXPECT_EQ(requeue("listed", "rawq", {"C1"}).error().text,
              "Printer rawq is not in the printer list");
    EXPECT_TRUE(requeue("listed", "rawq", {"C1", "rawq"}));
    EXPECT_THAT(statuses("listed"), ElementsAre("Queued", "Processing", "Completed"));
    EXPECT_EQ(printer.request_count(), 0u);
}

// The file's printing waits at `gate`; `runs` counts the runs that got that far.
asio::awaitable<PrintOutcome> print_at_gate(StopReceiver gate,
                                            std::shared_ptr<std::atomic<int>> runs, FileJob) {
    // Counts before waiting so the clicking coroutine can tell the first run has reached printing.
    ++*runs;
    co_await gate.wait();
    co_return PrintOutcome{};
}

// Keeps the detached run's result where the caller can poll it, since detached returns nothing.
asio::awaitable<void> requeue_into(PrintServices services, PrintOrderOptions options,
                                   std::shared_ptr<std::optional<RequeueOutcome>> out) {
    *out = co_await requeue_stuck_job(std::move(services), "twice.ps", "front", std::move(options));
}

// A second click on Requeue or Reprint while the row's run goes on, or a double click, starts
// nothing.
asio::awaitable<void> click_three_times(PrintServices services, PrintOrderOptions options,
                                        std::shared_ptr<std::atomic<int>> runs, StopSender open) {
    // Detached on this executor so the coroutine can keep clicking while the first run waits at
    // the gate.
    auto first = std::make_shared<std::optional<RequeueOutcome>>();
    asio::co_spawn(co_await asio::this_coro::executor, requeue_into(services, options, first),
                   asio::detached);
    // Waits until the first run is inside print_file, so the later clicks surely meet a running
    // row.
    while (runs->load() == 0) {
        co_await sleep_for(std::chrono::milliseconds(1));
    }
    // Both later clicks return success without waiting for the gate; the test body checks they
    // logged the refusal and never reached print_file.
    const RequeueOutcome second =
        co_await requeue_stuck_job(services, "twice.ps", "front", options);
    EXPECT_TRUE(second);
    const Outcome third = co_await reprint_job(services, "twice.ps", options);
    EXPECT_TRUE(third);
    open.send();
    while (!first->has_value()) {
        co_await sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(**first);
}

TEST_F(RequeueTest, ASecondClickWhileTheRowsRunGoesOnStartsNothing) {
    install_registry({fake_printer("front", ColorMode::Monochrome)});
    store_record(file("twice.ps", ColorMode::Monochrome), "Failed", std::nullopt);
    auto [open, gate] = make_stop_channel();
    auto runs = std::make_shared<std::atomic<int>>(0);
    PrintOrderOptions options = fast();
    // Printing stops at the gate, so the gated run sends nothing to the fake printer.
    options.print_file = [gate, runs](FileJob job) {
        return print_at_gate(gate, runs, std::move(job));
    };
    run(click_three_times(print_services(*state), options, runs, std::move(open)));
    EXPECT_EQ(runs->load(), 1);
    EXPECT_EQ(
        logs.count("a requeue or reprint of twice.ps is running already; nothing more starts"), 2u);
    EXPECT_EQ(logs.count("re-queued stuck job twice.ps to new printer"), 1u);
    // Once it ended, the next click runs again.
    EXPECT_TRUE(reprint("twice.ps"));
    EXPECT_EQ(print_jobs().size(), 1u);
}

}  // namespace
}  // namespace tavlo

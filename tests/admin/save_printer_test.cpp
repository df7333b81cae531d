/*
 * Exercises saving a printer's default properties against a fake IPP server, and on a bench
 * against a real CUPS queue, in two ways: through cups_save_printer_properties on its own, and
 * through the save_printer_properties task, which also edits the app's printer registry. The fake
 * answers CUPS-Get-Printers with one printer, office, and CUPS-Add-Modify-Printer with
 * save_reply_. Any other request, which the tests treat as the Get-Printer-Attributes existence
 * check, gets attributes_reply_ or a success whose media-default is cups-media. Each test sets
 * those replies first, then runs a save and checks the recorded requests, the registry read under
 * the printer_manager lock, and the captured log records.
 */
#include "admin/save_printer.hpp"

#include <gtest/gtest.h>

#include "admin/printer_discovery.hpp"
#include "admin/printer_properties.hpp"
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

// The edited values every save sends unless a test changes them; the fourth, high, is the print
// quality, which the first test expects to stay out of the request.
const PrinterProperties kEdited{"iso_a5_148x210mm", "tray-2", "landscape", "high",
                                "two-sided-long-edge"};

// Builds a registry entry with the default properties; name comes first in the parameters but
// second in the braced list, after uri.
PrinterInfo printer(std::string name, std::string uri, ColorMode mode = ColorMode::Color) {
    return {std::move(uri), std::move(name), default_printer_properties(), mode, false};
}

class SaveFakeTest : public AdminTest {
  protected:
    void SetUp() override {
        // Routes each request by its IPP operation; a request with no IPP body at all falls
        // through to the attributes answer.
        server_.set_handler([this](const FakeIppRequest& request) {
            if (request.ipp && request.ipp->operation == Operation::CupsGetPrinters) {
                return FakeIppReply::ipp(
                    testing::printers_response({{{"printer-name", {Value::name("office")}}}}));
            }
            if (request.ipp && request.ipp->operation == Operation::CupsAddModifyPrinter) {
                return save_reply_;
            }
            // Set only by tests that make the existence check answer something other than plain
            // success.
            if (attributes_reply_) {
                return *attributes_reply_;
            }
            // The default answer carries media-default cups-media, a value no test saves, so a
            // later reload can show that CUPS's value replaced the registry's.
            Response properties = testing::successful_response();
            properties.groups.push_back(
                {GroupTag::Printer, {{"media-default", {Value::keyword("cups-media")}}}});
            return FakeIppReply::ipp(properties);
        });
    }

    // Calls the lower-level save directly with no app state, so it touches no registry and sends
    // the Add-Modify request alone, one request per call.
    std::expected<void, std::string> save(PrinterProperties properties, ColorMode color) {
        return run(cups_save_printer_properties(*client_, "office", std::move(properties), color,
                                                std::nullopt, server_.url()));
    }

    // Returns the printer group of the first Add-Modify request, or null when no save went out.
    // The request is copied into saved_ so the fixture owns the group the returned pointer points
    // into.
    const Group* sent_printer_group() {
        for (const FakeIppRequest& request : server_.requests()) {
            if (request.ipp && request.ipp->operation == Operation::CupsAddModifyPrinter) {
                return saved_.emplace_back(*request.ipp).find_group(GroupTag::Printer);
            }
        }
        return nullptr;
    }

    // Runs the full task with kEdited and Monochrome, reaching the fake through admin_at with the
    // state and the server's URL.
    std::expected<void, std::string> save_task(std::shared_ptr<AppState> state) {
        return run(save_printer_properties("office", kEdited, ColorMode::Monochrome,
                                           admin_at(state, server_.url())));
    }

    // Answer to the save itself; plain success unless a test replaces it.
    FakeIppReply save_reply_ = FakeIppReply::ipp(testing::successful_response());
    std::optional<FakeIppReply> attributes_reply_;  // Get-Printer-Attributes, when set
    // Holds the request copies behind pointers returned by sent_printer_group.
    std::vector<ipp::Request> saved_;
    FakeIppServer server_;
};

// One direct save: the request goes to /printers/office as IPP 2.0 with three operation
// attributes, and its printer group holds exactly these five defaults in this order. Orientation
// landscape becomes enum 4, Monochrome becomes the keyword monochrome, and the quality value high
// appears nowhere.
TEST_F(SaveFakeTest, SendsTheFiveDefaultsButNotThePrintQuality) {
    ASSERT_TRUE(save(kEdited, ColorMode::Monochrome));
    const FakeIppRequest raw = server_.requests().at(0);
    EXPECT_EQ(raw.path, "/printers/office");
    ASSERT_TRUE(raw.ipp);
    EXPECT_EQ(raw.ipp->version, (Version{2, 0}));
    EXPECT_EQ(raw.ipp->find_group(GroupTag::Operation)->attributes.size(), 3u);
    const Group* group = sent_printer_group();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->attributes, (std::vector<Attribute>{
                                     {"media-default", {Value::keyword("iso_a5_148x210mm")}},
                                     {"media-source-default", {Value::keyword("tray-2")}},
                                     {"orientation-requested-default", {Value::enumeration(4)}},
                                     {"sides-default", {Value::keyword("two-sided-long-edge")}},
                                     {"print-color-mode-default", {Value::keyword("monochrome")}},
                                 }));
}

// Only the exact string landscape maps to 4; a capitalised variant, empty text and
// reverse-landscape all fall back to 3, and the color mode Color goes out as the keyword color.
TEST_F(SaveFakeTest, OrientationIsFourOnlyForExactlyLandscape) {
    const std::pair<const char*, int> cases[] = {
        {"landscape", 4}, {"Landscape", 3}, {"portrait", 3}, {"", 3}, {"reverse-landscape", 3}};
    for (const auto& [orientation, value] : cases) {
        PrinterProperties properties = kEdited;
        properties.orientation = orientation;
        properties.media = "";  // sent as it is, even empty
        ASSERT_TRUE(save(properties, ColorMode::Color));
    }
    // Requests line up with cases by index because each direct save sends exactly one request.
    std::size_t i = 0;
    for (const FakeIppRequest& request : server_.requests()) {
        const Group* group = request.ipp->find_group(GroupTag::Printer);
        EXPECT_EQ(group->find("orientation-requested-default")->text_form(),
                  std::to_string(cases[i].second))
            << cases[i].first;
        EXPECT_EQ(group->find("media-default")->text_form(), "");
        EXPECT_EQ(group->find("print-color-mode-default")->text_form(), "color");
        ++i;
    }
}

// Each reply is paired with the error text expected, or none for success. Status 0x0002 still
// counts as success, 0x0003 surfaces under the name UnknownStatusCode, and an HTTP 401 comes back
// as a transport error naming the server's host and port. Every outcome logs exactly one record on
// the ipp target.
TEST_F(SaveFakeTest, SuccessLogsOnceAndFailuresWarnWithTheirText) {
    struct Case {
        FakeIppReply reply;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {FakeIppReply::ipp(testing::successful_response(0x0002)), std::nullopt},
        {FakeIppReply::ipp(testing::successful_response(0x0003)),
         "CUPS IPP status: UnknownStatusCode"},
        {FakeIppReply::ipp(testing::successful_response(0x0401)),
         "CUPS IPP status: ClientErrorForbidden"},
        {FakeIppReply::http_error(401),
         "Failed IPP HTTP request to localhost:631: HTTP request error: 401"},
    };
    for (const Case& c : cases) {
        save_reply_ = c.reply;
        // A fresh capture per round, so each round counts only its own save's records.
        log::LogCapture logs;
        auto result = save(kEdited, ColorMode::Color);
        ASSERT_EQ(logs.records().size(), 1u);
        const log::Record record = logs.records().front();
        EXPECT_EQ(record.target, log::ipp);
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.failure);
            // On failure the warning repeats the returned error after a fixed prefix naming the
            // printer.
            EXPECT_EQ(record,
                      (log::Record{log::Level::Warn, std::string(log::ipp),
                                   "Failed to save printer properties for office: " + *c.failure}));
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(record.message,
                      "Successfully saved printer properties for office via IPP HTTP to "
                      "localhost:631");
        }
    }
}

// The task updates only the office entry, at index 1, and sends two requests. The reload that
// follows is a separate get_printers call that lists CUPS's printers and refreshes the matching
// registry entry from the fake's default answer. So media turns back into cups-media and the color
// mode into Color, while lab keeps its defaults.
TEST_F(SaveFakeTest, TheTaskWritesTheRegistryAndTheReloadReadsCupsBack) {
    auto state = make_state();
    *state->printer_manager->try_lock().value() =
        PrinterManager{.printers = {printer("lab", "ipp://h/printers/lab"),
                                    printer("office", "ipp://h/printers/office")}};
    log::LogCapture logs;
    EXPECT_TRUE(save_task(state));
    EXPECT_EQ((*state->printer_manager->try_lock().value())->printers[1].properties, kEdited);
    EXPECT_EQ(server_.request_count(), 2u) << "the existence check and the save; the reload is "
                                              "the page's";

    // The page's reload.
    auto listed = run(get_printers(admin_at(state, server_.url())));
    // Copied out so the guard, a temporary, releases the lock at the end of this statement.
    const auto registry = *state->printer_manager->try_lock().value();
    // The reload's refresh has put CUPS's own values back into the entry.
    EXPECT_EQ(registry->printers[1].properties->media, "cups-media");
    EXPECT_EQ(registry->printers[1].color_mode, ColorMode::Color);
    EXPECT_EQ(registry->printers[0].properties, default_printer_properties());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->at(0).name, "office");
    const auto records = logs.records();
    // The save's ipp record comes first, then the app-level Info line with the formatted
    // properties.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].target, log::ipp);
    EXPECT_EQ(records[1], (log::Record{log::Level::Info, std::string(log::app),
                                       "Saved printer properties for office: " +
                                           fmt_printer_properties(kEdited)}));
}

// The registry is written even when CUPS refuses with HTTP 401. The entry takes kEdited and
// Monochrome and the task still returns the error. Both the ipp warning and the app Info line are
// logged.
TEST_F(SaveFakeTest, ARefusedSaveStillWritesTheRegistry) {
    save_reply_ = FakeIppReply::http_error(401);
    auto state = make_state();
    *state->printer_manager->try_lock().value() =
        PrinterManager{.printers = {printer("office", "ipp://h/printers/office")}};
    log::LogCapture logs;
    auto saved = save_task(state);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed IPP HTTP request to localhost:631: HTTP request error: 401");

    const auto registry = *state->printer_manager->try_lock().value();
    EXPECT_EQ(registry->printers[0].properties, kEdited);
    EXPECT_EQ(registry->printers[0].color_mode, ColorMode::Monochrome);
    EXPECT_TRUE(logs.contains(log::Level::Warn, log::ipp,
                              "Failed to save printer properties for office: Failed IPP HTTP "
                              "request to localhost:631: HTTP request error: 401"));
    EXPECT_TRUE(
        logs.contains(log::Level::Info, log::app,
                      "Saved printer properties for office: " + fmt_printer_properties(kEdited)));
}

// With an empty registry the task still sends the save and logs its Info line once, while the
// registry stays empty instead of gaining an entry; the task's result is not checked here.
TEST_F(SaveFakeTest, WithoutARegistryOnlyCupsChangesAndTheLineIsStillLogged) {
    auto state = make_state();
    log::LogCapture logs;
    save_task(state);
    EXPECT_FALSE(*state->printer_manager->try_lock().value());
    EXPECT_TRUE(sent_printer_group());
    EXPECT_EQ(logs.count("Saved printer properties for office: "), 1u);
}

// The existence check answers 0x0406, which the task takes as the printer being gone. No save goes
// out, since Add-Modify would create the printer again. Only the office entry is removed from the
// registry, by exact name, so office2 stays, and a single warning naming office is logged.
TEST_F(SaveFakeTest, APrinterCupsNoLongerKnowsIsNotSavedAndLeavesTheRegistry) {
    attributes_reply_ = FakeIppReply::ipp(testing::successful_response(0x0406));
    auto state = make_state();
    *state->printer_manager->try_lock().value() =
        PrinterManager{.printers = {printer("lab", "ipp://h/printers/lab"),
                                    printer("office", "ipp://h/printers/office"),
                                    printer("office2", "ipp://h/printers/office2")}};
    log::LogCapture logs;
    EXPECT_FALSE(save_task(state));

    EXPECT_EQ(sent_printer_group(), nullptr) << "a save would create it again";
    ASSERT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(server_.requests()[0].ipp->operation, Operation::GetPrinterAttributes);
    EXPECT_EQ(server_.requests()[0].path, "/printers/office");
    const auto registry = *state->printer_manager->try_lock().value();
    ASSERT_EQ(registry->printers.size(), 2u);
    EXPECT_EQ(registry->printers[0].name, "lab");
    EXPECT_EQ(registry->printers[1].name, "office2") << "only that very name goes";
    EXPECT_EQ(registry->printers[1].properties, default_printer_properties());
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_NE(records[0].message.find("office"), std::string::npos) << records[0].message;
}

// Only CUPS's own "no such printer" stops the save: an answer that says nothing about it leaves
// the save to go out and be judged as before.
TEST_F(SaveFakeTest, AnExistenceCheckThatSaysNothingLeavesTheSaveAsItWas) {
    // Success, forbidden, 0x0407 and an HTTP 500 are all answers that do not report the printer
    // missing, so in each case the save follows the check and the registry takes kEdited.
    const std::pair<const char*, FakeIppReply> cases[] = {
        {"found", FakeIppReply::ipp(testing::successful_response())},
        {"forbidden", FakeIppReply::ipp(testing::successful_response(0x0401))},
        {"gone", FakeIppReply::ipp(testing::successful_response(0x0407))},
        {"HTTP 500", FakeIppReply::http_error(500)},
    };
    for (const auto& [what, reply] : cases) {
        SCOPED_TRACE(what);
        attributes_reply_ = reply;
        auto state = make_state();
        *state->printer_manager->try_lock().value() =
            PrinterManager{.printers = {printer("office", "ipp://h/printers/office")}};
        saved_.clear();
        // The fake's request log grows across rounds, so each round counts from where the previous
        // one ended.
        const std::size_t before = server_.request_count();
        log::LogCapture logs;
        EXPECT_TRUE(save_task(state));
        EXPECT_EQ(server_.request_count(), before + 2);
        EXPECT_EQ(server_.requests().back().ipp->operation, Operation::CupsAddModifyPrinter);
        EXPECT_EQ((*state->printer_manager->try_lock().value())->printers.at(0).properties,
                  kEdited);
        EXPECT_EQ(logs.count("Saved printer properties for office: "), 1u);
    }
}

// Runs only on a bench that exports both a user for lpadmin and a CUPS server; otherwise the tests
// are skipped.
class SaveBenchTest : public AdminTest {
  protected:
    void SetUp() override {
        TAVLO_REQUIRE_BENCH();
        if (admin_test::env("TAVLO_BENCH_USER").empty() || admin_test::env("CUPS_SERVER").empty()) {
            GTEST_SKIP() << "the bench exports no lpadmin user or local socket";
        }
    }
};

// Creates a throwaway raw queue whose device is port 9 on localhost, starting with letter media
// and one-sided printing so the saved media and sides differ from what CUPS held. After the save,
// a separate attributes query must report the new defaults, with landscape stored as 4. The app's
// own reload must read landscape and Monochrome back.
TEST_F(SaveBenchTest, SavedDefaultsComeFirstInAnIndependentQuery) {
    admin_test::QueueGuard queue(admin_test::unique_queue("save"));
    ASSERT_TRUE(admin_test::lpadmin("-p " + queue.name() + " -E -v socket://127.0.0.1:9 -m raw" +
                                    " -o media-default=na_letter_8.5x11in" +
                                    " -o sides-default=one-sided"));
    auto state = make_state(bench_user_config());
    const PrinterProperties edited{"iso_a5_148x210mm", "auto", "landscape", "normal",
                                   "two-sided-long-edge"};
    log::LogCapture logs;
    EXPECT_TRUE(run(save_printer_properties(queue.name(), edited, ColorMode::Monochrome,
                                            admin_at(state, admin_test::bench_origin()))));
    EXPECT_EQ(logs.count("Successfully saved printer properties for " + queue.name()), 1u);

    auto answer = bench_attributes(
        queue.name(), {"media-default", "sides-default", "orientation-requested-default",
                       "print-color-mode-default"});
    ASSERT_TRUE(answer) << answer.error();
    const Group* group = answer->find_group(GroupTag::Printer);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->find("media-default")->text_form(), "iso_a5_148x210mm");
    EXPECT_EQ(group->find("sides-default")->text_form(), "two-sided-long-edge");
    EXPECT_EQ(group->find("orientation-requested-default")->text_form(), "4");
    EXPECT_EQ(group->find("print-color-mode-default")->text_form(), "monochrome");

    // And the reload shows them too.
    auto listed = run(get_printers(admin_at(state, admin_test::bench_origin())));
    ASSERT_TRUE(listed) << listed.error();
    const PrinterList& printers = *listed;
    const auto it = std::ranges::find(printers, queue.name(), &PrinterInfo::name);
    ASSERT_NE(it, printers.end());
    EXPECT_EQ(it->properties->media, "iso_a5_148x210mm");
    EXPECT_EQ(it->properties->orientation, "landscape");
    EXPECT_EQ(it->color_mode, ColorMode::Monochrome);
}

// The queue is listed once so the registry holds it, then deleted through lpadmin. The save must
// fail without recreating it: a fresh query still gets 0x0406, the registry has dropped the queue,
// and no success line is logged.
TEST_F(SaveBenchTest, APrinterDeletedBeforeTheSaveIsNotCreatedAgain) {
    admin_test::QueueGuard queue(admin_test::unique_queue("gone"));
    ASSERT_TRUE(admin_test::lpadmin("-p " + queue.name() + " -E -v socket://127.0.0.1:9 -m raw"));
    auto state = make_state(bench_user_config());
    ASSERT_TRUE(run(get_printers(admin_at(state, admin_test::bench_origin()))));
    ASSERT_TRUE(admin_test::lpadmin("-x " + queue.name()));

    log::LogCapture logs;
    EXPECT_FALSE(run(save_printer_properties(queue.name(), kEdited, ColorMode::Monochrome,
                                             admin_at(state, admin_test::bench_origin()))));
    auto answer = bench_attributes(queue.name(), {"printer-name"});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status_code, 0x0406) << "CUPS holds a printer of that name again";
    const auto registry = *state->printer_manager->try_lock().value();
    ASSERT_TRUE(registry);
    EXPECT_EQ(std::ranges::find(registry->printers, queue.name(), &PrinterInfo::name),
              registry->printers.end());
    EXPECT_EQ(logs.count("Successfully saved printer properties"), 0u);
}

}  // namespace
}  // namespace tavlo

/*
 * Renders the jobs page on its own through the app fixture and checks what each job row shows and
 * does. show() writes a clock value and a job list straight into the page state, so rows appear
 * without the refresher. A job's status picks its dot class, its requeue controls and its timer,
 * and its print attributes pick its pills. Requeue choices are kept per file id in requeue_choices
 * and survive redraws. With thousands of files, the list keeps only the rows near the reported
 * scroll position, between two spacers. JobsPagePrintTest adds a fake IPP printer and a loopback
 * file server, so Requeue and Reprint run the print path against those fakes.
 */
#include "ui/jobs_page.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "app_view_support.hpp"
#include "base/logging.hpp"
#include "fakes/loopback_server.hpp"
#include "support/tree_query.hpp"
#include "ui/job_display.hpp"

namespace tavlo::ui::testing {
namespace {

using view::attribute;
using view::find_by_class;
using view::has_class;
using view::text_content;

class JobsPageTest : public AppViewFixture {
  protected:
    // Mounts only the jobs page. The badge text is recomputed from the page's current job list on
    // each render.
    void SetUp() override {
        mount_page([](const PageContext& page) {
            return view::nodes(jobs_page(page, jobs_badge_text(page.state.job_list.get().size())));
        });
    }
    // The default now is 1,700,000,000 seconds. The timer cases pass their own value so the
    // elapsed time is exact.
    void show(std::vector<JobRecord> jobs, std::uint64_t now = 1'700'000'000) {
        page().now_seconds.set(now);
        page().job_list.set(std::move(jobs));
        settle();
    }
    // Returns nullptr past the last row instead of throwing, so callers can ASSERT on it.
    const Element* row(std::size_t i) const {
        const auto rows = find_by_class(tree(), "job-row-new");
        return i < rows.size() ? rows[i] : nullptr;
    }
    // Searches only under the given element, so texts from other rows never mix in.
    std::vector<std::string> texts_in(const Element& e, std::string_view cls) const {
        std::vector<std::string> out;
        for (const Element* p : find_by_class(e.children, cls)) {
            out.push_back(text_content(*p));
        }
        return out;
    }
};

TEST_F(JobsPageTest, BadgeCountsTheRowsAndTheEmptyStateStandsForNone) {
    show({});
    EXPECT_EQ(text_of("badge-count"), "0 Jobs");
    EXPECT_EQ(text_of("empty-state"),
              "No active print jobsStart the client to monitor incoming jobs.");
    // attribute returns an empty string when the attribute is absent, so with no rows the list has
    // no role at all.
    EXPECT_EQ(attribute(*first("jobs-list"), "role"), "");
    show({job("a", "Completed", "1")});
    // The badge uses the singular for exactly one job.
    EXPECT_EQ(text_of("badge-count"), "1 Job");
    EXPECT_EQ(first("empty-state"), nullptr);
    // A list of list items: what makes the rows' texts reachable to a screen reader.
    EXPECT_EQ(attribute(*first("jobs-list"), "role"), "list");
    EXPECT_EQ(attribute(*row(0), "role"), "listitem");
    show({job("a", "Completed", "1"), job("b", "Completed", "1")});
    EXPECT_EQ(text_of("badge-count"), "2 Jobs");
    // No thousands separator in the badge text.
    EXPECT_EQ(jobs_badge_text(1000), "1000 Jobs");
}

TEST_F(JobsPageTest, RowsFollowTheListInOrderKeyedByFileId) {
    show({job("f2", "Completed", "5"), job("f1", "Completed", "9", "A17"),
          job("f3", "Completed", "7", "")});
    std::vector<std::string> keys;
    std::vector<std::string> titles;
    for (const Element* r : find_by_class(tree(), "job-row-new")) {
        keys.push_back(r->key.value_or("<none>"));
        titles.push_back(texts_in(*r, "job-row-title").at(0));
    }
    // Rows keep the list's own order, unsorted, and are keyed by file id.
    EXPECT_EQ(keys, (std::vector<std::string>{"f2", "f1", "f3"}));
    // A fourth argument, even an empty one, prefixes the title with an em dash: "" gives " — f3".
    // Without it the title is the bare id.
    EXPECT_EQ(titles, (std::vector<std::string>{"f2", "A17 \u2014 f1", " \u2014 f3"}));
}

// The dot class is "dot-" plus the status lower-cased by the full mapping, with nothing trimmed.
// Requeue is offered only when that lower-cased status is failed or stuck, so " Failed" with a
// leading space gets neither the select nor the button.
TEST_F(JobsPageTest, StatusGivesTheDotClassAndWhetherRequeueIsOffered) {
    struct Case {
        std::string status;
        std::string dot;
        bool requeue;
    } cases[] = {
        {"Failed", "dot-failed", true},
        {"Stuck", "dot-stuck", true},
        {"sTUCK", "dot-stuck", true},
        {"Queued", "dot-queued", false},
        {"Processing", "dot-processing", false},
        {"Completed", "dot-completed", false},
        {" Failed", "dot- failed", false},
        {"ÉCHOUÉ", "dot-échoué", false},
        // Full case mapping: capital I with dot above becomes i and a combining dot.
        {"İ", "dot-i\u0307", false},
    };
    for (const Case& c : cases) {
        show({job("f", c.status, "1")});
        const Element* r = row(0);
        ASSERT_NE(r, nullptr);
        const Element* dot = view::find_first_by_class(r->children, "job-status-dot");
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(attribute(*dot, "class"), "job-status-dot " + c.dot) << c.status;
        // The dot is the only sign of the status: it is an image named by it.
        EXPECT_EQ(attribute(*dot, "role"), "img") << c.status;
        EXPECT_EQ(attribute(*dot, "aria-label"), c.status);
        EXPECT_EQ(view::find_first_by_class(r->children, "requeue-select") != nullptr, c.requeue)
            << c.status;
        EXPECT_EQ(view::find_by_text(r->children, "button", "Requeue") != nullptr, c.requeue)
            << c.status;
        // Reprint is offered whatever the status.
        EXPECT_NE(view::find_by_text(r->children, "button", "Reprint"), nullptr) << c.status;
    }
}

TEST_F(JobsPageTest, PillsShowTheSettingsUnderTheirConditions) {
    // A colour pill is always present, B&W by default. Copies shows ×N only for a whole number
    // above 1, with an optional plus sign, no blanks, and at most 2147483647. Text fields show as
    // pills whenever they are set, even when blank or empty.
    struct Case {
        const char* what;
        void (*set)(PrintAttributes&);
        std::vector<std::string> pills;
    } cases[] = {
        {"nothing set", [](PrintAttributes&) {}, {"B&W"}},
        {"colour", [](PrintAttributes& a) { a.color = ColorMode::Color; }, {"Color"}},
        {"all",
         [](PrintAttributes& a) {
             // With every field set, the pills come in a fixed order: colour, sides, copies,
             // number-up, paper, ranges, orientation, scaling, then printer.
             a.sides = "two-sided-long-edge";
             a.copies = "3";
             a.number_up = "4";
             a.paper_format = "A4";
             a.page_ranges = "1-3,5";
             a.orientation = "portrait";
             a.print_scaling = "fit";
             a.target_printer = "office";
         },
         {"B&W", "two-sided-long-edge", "\u00d73", "4-up", "A4", "pp 1-3,5", "portrait", "fit",
          "office"}},
        {"copies 1", [](PrintAttributes& a) { a.copies = "1"; }, {"B&W"}},
        {"copies 2", [](PrintAttributes& a) { a.copies = "2"; }, {"B&W", "\u00d72"}},
        {"copies +3", [](PrintAttributes& a) { a.copies = "+3"; }, {"B&W", "\u00d73"}},
        {"copies -2", [](PrintAttributes& a) { a.copies = "-2"; }, {"B&W"}},
        {"copies letter", [](PrintAttributes& a) { a.copies = "x"; }, {"B&W"}},
        {"copies 3000000000", [](PrintAttributes& a) { a.copies = "3000000000"; }, {"B&W"}},
        {"copies 2147483647",
         [](PrintAttributes& a) { a.copies = "2147483647"; },
         {"B&W", "\u00d72147483647"}},
        {"copies with blank", [](PrintAttributes& a) { a.copies = " 2"; }, {"B&W"}},
        {"copies lone sign", [](PrintAttributes& a) { a.copies = "+"; }, {"B&W"}},
        {"sides of blanks", [](PrintAttributes& a) { a.sides = "  "; }, {"B&W", "  "}},
        {"empty target", [](PrintAttributes& a) { a.target_printer = ""; }, {"B&W", ""}},
    };
    // Each case starts from a fresh record, so settings never carry over between cases.
    for (const Case& c : cases) {
        JobRecord r = job("f", "Completed", "1");
        c.set(r.attributes);
        show({r});
        ASSERT_NE(row(0), nullptr);
        EXPECT_EQ(texts_in(*row(0), "pill"), c.pills) << c.what;
    }
}

// Only Queued and Processing get a timer, matched after lower-casing, so "queued" counts too. The
// limits are 30 s and 120 s, elapsed time stops at the limit, and the label reads "elapsed /
// limit".
TEST_F(JobsPageTest, TimerShowsTheTimeSinceTheLastChangeStoppedAtTheLimit) {
    struct Case {
        std::string status;
        std::string updated_at;
        std::uint64_t now;
        std::string width;
        std::string color;
        std::string label;
    } cases[] = {
        {"Processing", "1000", 1010, "8.333333333333332", "hsl(142, 71%, 42%)", "10s / 120s"},
        {"Processing", "1000", 1040, "33.33333333333333", "hsl(142, 71%, 42%)", "40s / 120s"},
        {"Queued", "1000", 1001, "3.3333333333333335", "hsl(142, 71%, 42%)", "1s / 30s"},
        {"Queued", "1000", 1014, "46.666666666666664", "hsl(142, 71%, 42%)", "14s / 30s"},
        {"Queued", "1000", 1015, "50", "hsl(24, 90%, 55%)", "15s / 30s"},
        {"Queued", "1000", 1024, "80", "hsl(0, 78%, 56%)", "24s / 30s"},
        {"Queued", "1000", 1045, "100", "hsl(0, 78%, 56%)", "30s / 30s"},
        {"Processing", "1000", 5000, "100", "hsl(0, 78%, 56%)", "120s / 120s"},
        {"Queued", "2000", 1000, "0", "hsl(142, 71%, 42%)", "0s / 30s"},
        {"Queued", "abc", 1000, "100", "hsl(0, 78%, 56%)", "30s / 30s"},
        {"Queued", "", 1000, "100", "hsl(0, 78%, 56%)", "30s / 30s"},
        {"Queued", "+990", 1000, "33.33333333333333", "hsl(142, 71%, 42%)", "10s / 30s"},
        {"Queued", "18446744073709551616", 1000, "100", "hsl(0, 78%, 56%)", "30s / 30s"},
        {"queued", "18446744073709551615", 1000, "0", "hsl(142, 71%, 42%)", "0s / 30s"},
    };
    // The width is the elapsed share of the limit as a percentage, printed at full double
    // precision: 10 of 120 gives 8.333333333333332. The colour is green at 46.7%, orange at 50%
    // (15 of 30) and red from 80% (24 of 30) up.
    for (const Case& c : cases) {
        // An updated_at in the future gives 0 s, and a leading plus sign is accepted. An
        // unparseable or empty value shows the full limit, as does one past the uint64 maximum,
        // while the uint64 maximum itself lies in the future and gives 0 s.
        show({job("f", c.status, c.updated_at)}, c.now);
        const Element* bar = first("job-timer-bar");
        ASSERT_NE(bar, nullptr) << c.status << " " << c.updated_at;
        EXPECT_EQ(attribute(*bar, "style"),
                  "width: " + c.width + "%; background-color: " + c.color + ";")
            << c.updated_at << " at " << c.now;
        EXPECT_EQ(text_of("job-timer-label"), c.label) << c.updated_at << " at " << c.now;
    }
    // No timer for finished statuses, nor for "Processing " with a trailing space.
    for (const char* status : {"Completed", "Failed", "Stuck", "Processing "}) {
        show({job("f", status, "1000")}, 1010);
        EXPECT_EQ(first("job-timer"), nullptr) << status;
    }
}

// A C++ locale whose numbers read "8,3" and "1.000".
struct CommaDecimals : std::numpunct<char> {
    // With grouping "\3" and '.', the global C++ locale would print 1000 as "1.000" and the width
    // with a decimal comma, if the page formatted through it.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(JobsPageTest, NumbersDoNotFollowTheProcessLocale) {
    // GTK takes the locale from the environment; a comma locale must not reach the page. The C
    // locale is switched too where the machine has one with a decimal comma.
    const std::string c_before = std::setlocale(LC_ALL, nullptr);
    // Tries common decimal-comma C locales and keeps the first one the machine has. If none
    // exists, the C locale stays as it was and only the C++ locale changes.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            break;
        }
    }
    // locale::global returns the previous global locale, kept here to restore below. The new
    // locale owns the facet allocated with new.
    const std::locale cpp_before =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    show({job("f", "Processing", "1000", "A1"), job("g", "Queued", "1000")}, 1010);
    const auto bars = find_by_class(tree(), "job-timer-bar");
    // Values are captured before the locales are restored and checked after, so a failing
    // expectation never leaves the process locale changed.
    const std::string style = bars.size() == 2 ? attribute(*bars[0], "style") : "";
    const std::string label = text_of("job-timer-label");
    std::locale::global(cpp_before);
    std::setlocale(LC_ALL, c_before.c_str());
    EXPECT_EQ(style, "width: 8.333333333333332%; background-color: hsl(142, 71%, 42%);");
    EXPECT_EQ(label, "10s / 120s");
    EXPECT_EQ(jobs_badge_text(1000), "1000 Jobs");
}

TEST_F(JobsPageTest, RequeueSelectOffersThePrintersAndShowsTheStoredChoice) {
    show({job("f1", "Failed", "1"), job("f2", "Stuck", "1")});
    auto options_of = [&](std::size_t i) {
        std::vector<std::pair<std::string, std::string>> out;
        const Element* select = view::find_first_by_class(row(i)->children, "requeue-select");
        for (const auto& child : select->children) {
            const Element& o = std::get<Element>(child);
            out.emplace_back(attribute(o, "value"), text_content(o));
        }
        return out;
    };
    using Options = std::vector<std::pair<std::string, std::string>>;
    // With no printers loaded, only the placeholder with an empty value is offered.
    EXPECT_EQ(options_of(0), (Options{{"", "Select Printer"}}));

    PrinterInfo office;
    office.name = "office";
    PrinterInfo rawq;
    // A name with markup characters stays literal, both as the option's value and as its text.
    rawq.name = "rawq <b>";
    page().printer_list.set({office, rawq});
    settle();
    EXPECT_EQ(options_of(0),
              (Options{{"", "Select Printer"}, {"office", "office"}, {"rawq <b>", "rawq <b>"}}));
    const Element* select = view::find_first_by_class(row(0)->children, "requeue-select");
    EXPECT_EQ(select->value, "");
    EXPECT_EQ(attribute(*select, "style"), "font-size:0.75rem;padding:0.3rem 1.5rem 0.3rem 0.6rem");
    // Its name says what it chooses, and for which file.
    EXPECT_EQ(attribute(*select, "aria-label"), "Printer to requeue f1 on");
    EXPECT_EQ(
        attribute(*view::find_first_by_class(row(1)->children, "requeue-select"), "aria-label"),
        "Printer to requeue f2 on");

    log::LogCapture logs;
    // The chosen value is stored as given under f1's id. Row 1's choice stays empty.
    fire(select, EventType::Change, "rawq <b>");
    EXPECT_TRUE(
        logs.contains(log::Level::Info, "kelvaro", "Requeue printer selected for f1: rawq <b>"));
    EXPECT_EQ(view::find_first_by_class(row(0)->children, "requeue-select")->value, "rawq <b>");
    EXPECT_EQ(view::find_first_by_class(row(1)->children, "requeue-select")->value, "");
    EXPECT_EQ(page().requeue_choices.peek(),
              (std::map<std::string, std::string>{{"f1", "rawq <b>"}}));

    // The printer leaves the list: the choice stays in view, as Requeue would still send it.
    page().printer_list.set({office});
    settle();
    EXPECT_EQ(options_of(0),
              (Options{{"", "Select Printer"}, {"office", "office"}, {"rawq <b>", "rawq <b>"}}));
    // A row without a stored choice shows only the current printers.
    EXPECT_EQ(options_of(1), (Options{{"", "Select Printer"}, {"office", "office"}}));
}

TEST_F(JobsPageTest, RequeueWithoutAChosenPrinterDoesNothingButLog) {
    // An empty fake, so the total of 0 below shows that Requeue made no printer query at all.
    cups_.set_printers({});
    store({job("f1", "Failed", "1")});
    show({job("f1", "Failed", "1")});
    PrinterInfo office;
    office.name = "office";
    page().printer_list.set({office});
    settle();

    log::LogCapture logs;
    fire(view::find_by_text(tree(), "button", "Requeue"));  // nothing chosen yet
    const Element* select = first("requeue-select");
    fire(select, EventType::Change, "office");
    fire(first("requeue-select"), EventType::Change, "");  // "Select Printer" again
    fire(view::find_by_text(tree(), "button", "Requeue"));
    // Runs the loop for 100 ms so any work a Requeue click had started would have time to show.
    pump_until([] { return false; }, std::chrono::milliseconds(100));

    std::vector<std::string> messages;
    for (const auto& r : logs.records()) {
        messages.push_back(r.message);
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "Requeue button clicked for f1", "Requeue printer selected for f1: office",
                  "Requeue printer selected for f1: ", "Requeue button clicked for f1"}));
    EXPECT_EQ(cups_.total(), 0u);
    // Picking the placeholder stores an empty string rather than erasing f1's entry.
    EXPECT_EQ(page().requeue_choices.peek(), (std::map<std::string, std::string>{{"f1", ""}}));
    JobRecord stored;
    // Reads the shared store through its async lock in a coroutine on io_. settle runs it, and the
    // record is found still Failed.
    asio::co_spawn(
        io_,
        [](SharedJobStore s, JobRecord* out) -> asio::awaitable<void> {
            *out = (co_await s.records->lock())->at("f1");
        }(app_->job_store, &stored),
        asio::detached);
    settle();
    EXPECT_EQ(stored.status, "Failed");
}

// A desk that runs all week: thousands of files, of which the page holds the rows near the part
// in view.
TEST_F(JobsPageTest, ThousandsOfFilesKeepOnlyTheRowsNearTheViewEachActingOnItsOwnFile) {
    std::vector<JobRecord> jobs;
    // Files whose index ends in 3 are Stuck, so f1503 offers Requeue. All share updated_at 1, and
    // rows follow the list's order.
    for (int i = 0; i < 3000; ++i) {
        jobs.push_back(job("f" + std::to_string(i), i % 10 == 3 ? "Stuck" : "Completed", "1",
                           "A" + std::to_string(i)));
    }
    show(jobs);
    EXPECT_EQ(text_of("badge-count"), "3000 Jobs");
    // Before any measurement, the list draws a fixed number of rows, unmeasured_window_items.
    EXPECT_EQ(find_by_class(tree(), "job-row-new").size(), view::unmeasured_window_items);

    // The page measured rows of 100 px and scrolled to the middle of the list.
    ASSERT_TRUE(view::report_view(*first("jobs-list"), {150'000, 600, 100}));
    settle();
    std::vector<std::string> keys;
    for (const Element* r : find_by_class(tree(), "job-row-new")) {
        keys.push_back(r->key.value_or(""));
    }
    ASSERT_EQ(keys.size(), 18u) << "the screen in view and one above and below";
    // The window spans one screen above and one below: 1500 − 6 = 1494 through 1500 + 6 + 6 − 1 =
    // 1511.
    EXPECT_EQ(keys.front(), "f1494");
    EXPECT_EQ(keys.back(), "f1511");
    const auto spacers = view::find_all(
        tree(), [](const Element& e) { return !attribute(e, "data-spacer").empty(); });
    ASSERT_EQ(spacers.size(), 2u);
    // Spacers stand in for the rows not drawn, printed with two decimals: 1494 × 100 px above and
    // (3000 − 1512) × 100 = 148800 px below.
    EXPECT_EQ(attribute(*spacers[0], "style"), "height:149400.00px");
    EXPECT_EQ(attribute(*spacers[1], "style"), "height:148800.00px");
    EXPECT_EQ(attribute(*spacers[1], "aria-hidden"), "true");
    EXPECT_EQ(text_of("badge-count"), "3000 Jobs");

    log::LogCapture logs;
    const auto row_of = [&](std::string_view key) -> const Element* {
        for (const Element* r : find_by_class(tree(), "job-row-new")) {
            if (r->key == key) {
                return r;
            }
        }
        return nullptr;
    };
    ASSERT_NE(row_of("f1500"), nullptr);
    fire(view::find_by_text(row_of("f1500")->children, "button", "Reprint"));
    EXPECT_TRUE(logs.contains(log::Level::Info, "kelvaro", "Reprint button clicked for f1500"));
    // Stores a choice for f1503, a Stuck file, since 1503 % 10 == 3.
    fire(view::find_first_by_class(row_of("f1503")->children, "requeue-select"), EventType::Change,
         "office");
    const Element* stuck = row_of("f1503");
    // A tick redraws the page: the row with the chosen printer is the very same subtree, so the
    // page leaves its select alone (and open).
    show(jobs, 1'700'000'001);
    // The same pointer means the row's element was kept across the redraw, not rebuilt.
    EXPECT_EQ(row_of("f1503"), stuck);
    EXPECT_EQ(view::find_first_by_class(stuck->children, "requeue-select")->value, "office");
    fire(view::find_by_text(stuck->children, "button", "Requeue"));
    EXPECT_TRUE(logs.contains(log::Level::Info, "kelvaro", "Requeue button clicked for f1503"));
}

// Requeue and Reprint really start the print pipeline for that one file: a fake printer that
// completes every job, a file store that serves any file.
class JobsPagePrintTest : public JobsPageTest {
  protected:
    void SetUp() override {
        printer_.set_handler([](const tavlo::testing::FakeIppRequest& r) {
            using tavlo::testing::FakeIppReply;
            if (r.ipp && r.ipp->operation == ipp::Operation::PrintJob) {
                return FakeIppReply::ipp(tavlo::testing::print_job_response(7));
            }
            return FakeIppReply::ipp(tavlo::testing::job_state_response(9));
        });
        Config config;
        // Files are fetched from the loopback server under /files/, so requeuing f1 requests
        // /files/f1.
        config.s3_base_url = files_.url("/files/");
        mount_page(
            [](const PageContext& page) {
                return view::nodes(
                    jobs_page(page, jobs_badge_text(page.state.job_list.get().size())));
            },
            config);
        PrinterInfo desk;
        desk.name = "desk";
        desk.uri = printer_.ipp_url("/ipp/print");
        // Replaces the shared printer manager with one that holds only desk, under its async lock.
        // settle runs the coroutine before the page's list is set to match.
        asio::co_spawn(
            io_,
            [](SharedPrinterManager m, PrinterInfo p) -> asio::awaitable<void> {
                auto guard = co_await m->lock();
                *guard = PrinterManager{};
                (*guard)->printers.push_back(std::move(p));
            }(app_->printer_manager, desk),
            asio::detached);
        settle();
        // Puts desk in the page's printer list so the select offers it.
        page().printer_list.set({desk});
    }

    // Reads the record once settle has run the coroutine. Returns nullopt when the id is absent
    // from the store.
    std::optional<JobRecord> stored(const std::string& id) {
        std::optional<JobRecord> out;
        asio::co_spawn(
            io_,
            [](SharedJobStore s, std::string id,
               std::optional<JobRecord>* out) -> asio::awaitable<void> {
                auto guard = co_await s.records->lock();
                if (auto it = guard->find(id); it != guard->end()) {
                    *out = it->second;
                }
            }(app_->job_store, id, &out),
            asio::detached);
        settle();
        return out;
    }

    tavlo::testing::FakeIppServer printer_;
    // Every request gets the same PostScript body, whatever path it asks for.
    tavlo::testing::LoopbackServer files_{[](const tavlo::testing::RecordedRequest&) {
        tavlo::testing::ScriptedReply reply;
        reply.body = "%!PS-Adobe-3.0\n";
        return reply;
    }};
};

TEST_F(JobsPagePrintTest, RequeueSendsTheFileToTheChosenPrinter) {
    store({job("f1", "Stuck", "1")});
    show({job("f1", "Stuck", "1")});
    log::LogCapture logs;
    fire(first("requeue-select"), EventType::Change, "desk");
    fire(view::find_by_text(tree(), "button", "Requeue"));
    // The requeue runs on io_, so its success log line is awaited.
    ASSERT_TRUE(
        pump_until([&] { return logs.count("re-queued stuck job f1 to new printer") == 1; }));
    const auto record = stored("f1");
    ASSERT_TRUE(record);
    // The fake printer reports the job done, so the record ends Completed with its target moved to
    // desk.
    EXPECT_EQ(record->status, "Completed");
    EXPECT_EQ(record->attributes.target_printer, "desk");
    // The file was fetched by its id under the configured base URL.
    EXPECT_EQ(files_.requests().at(0).target, "/files/f1");
    // The choice stays for the next time the file gets stuck.
    EXPECT_EQ(page().requeue_choices.peek().at("f1"), "desk");
}

// The page may send any text as the row's choice; only a printer of the registry prints.
TEST_F(JobsPagePrintTest, RequeueToAPrinterOutsideTheRegistryShowsWhyOnTheRowAndPrintsNothing) {
    store({job("f1", "Stuck", "1"), job("f2", "Failed", "1")});
    show({job("f1", "Stuck", "1"), job("f2", "Failed", "1")});
    const auto row_error = [&](std::size_t i) -> std::optional<std::string> {
        const Element* e = view::find_first_by_class(row(i)->children, "requeue-error");
        return e ? std::optional<std::string>(text_content(*e)) : std::nullopt;
    };
    log::LogCapture logs;
    fire(view::find_first_by_class(row(0)->children, "requeue-select"), EventType::Change,
         "ipp://elsewhere.example/ipp/print");
    fire(view::find_by_text(row(0)->children, "button", "Requeue"));
    ASSERT_TRUE(pump_until([&] { return row_error(0).has_value(); }));
    // The error quotes the chosen value as given.
    EXPECT_EQ(row_error(0), "Printer ipp://elsewhere.example/ipp/print is not in the printer list");
    const Element* error = view::find_first_by_class(row(0)->children, "requeue-error");
    EXPECT_EQ(attribute(*error, "role"), "alert");
    EXPECT_EQ(row_error(1), std::nullopt) << "only the row that asked";
    // Nothing was sent: the record is still Stuck, there was no printer request and no file fetch.
    EXPECT_EQ(stored("f1")->status, "Stuck");
    EXPECT_EQ(printer_.request_count(), 0u);
    EXPECT_TRUE(files_.requests().empty());
    EXPECT_EQ(logs.count("re-queued stuck job"), 0u);

    // The next Requeue with a printer of the list clears it and prints.
    fire(view::find_first_by_class(row(0)->children, "requeue-select"), EventType::Change, "desk");
    EXPECT_TRUE(row_error(0).has_value()) << "a choice alone keeps it";
    fire(view::find_by_text(row(0)->children, "button", "Requeue"));
    // Clicking Requeue clears the row's error at once, before the print completes.
    EXPECT_EQ(row_error(0), std::nullopt);
    ASSERT_TRUE(
        pump_until([&] { return logs.count("re-queued stuck job f1 to new printer") == 1; }));
    EXPECT_EQ(stored("f1")->status, "Completed");
    EXPECT_EQ(files_.requests().size(), 1u);
}

TEST_F(JobsPagePrintTest, ReprintPrintsAgainOnThePrinterLastUsed) {
    JobRecord done = job("f2", "Completed", "1");
    done.attributes.target_printer = "desk";
    store({done});
    show({done});
    log::LogCapture logs;
    fire(view::find_by_text(tree(), "button", "Reprint"));
    EXPECT_TRUE(logs.contains(log::Level::Info, "kelvaro", "Reprint button clicked for f2"));
    ASSERT_TRUE(pump_until([&] { return logs.count("re-queued job f2 for reprint") == 1; }));
    EXPECT_EQ(stored("f2")->status, "Completed");
    // At least two requests reached the fake printer, so the file was sent again to desk.
    EXPECT_EQ(printer_.request_count() >= 2, true);
}

}  // namespace
}  // namespace tavlo::ui::testing

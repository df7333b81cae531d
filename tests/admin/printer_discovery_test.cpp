/*
 * Checks how printers are found in CUPS and merged into the app's printer registry. The pure tests
 * cover read_printer_group, which turns one printer group into a PrinterInfo with fallbacks, and
 * read_printer_list. The fixture tests drive get_printers: it lists queues with CUPS-Get-Printers,
 * asks each listed queue's path with Get-Printer-Attributes, and writes properties and colour mode
 * back only into registry entries it already knows by name. Those entries keep their URIs and
 * pause flags, and the registry's cursors stay untouched. A failed listing changes nothing, and a
 * printer whose query failed keeps its registry entry; bench tests repeat a listing and a refresh
 * against the real queues office and rawq.
 */
#include "admin/printer_discovery.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "admin/printer_properties.hpp"
#include "admin_support.hpp"
#include "fakes/fake_ipp_server.hpp"

namespace tavlo {
namespace {

using namespace ipp;
using admin_test::admin_at;
using admin_test::AdminTest;
using testing::FakeIppReply;
using testing::FakeIppRequest;
using testing::FakeIppServer;

// Differs from the defaults read_printer_group falls back to only in media and sides, as the lab
// result below shows.
PrinterProperties props(std::string media, std::string sides = "one-sided") {
    return {std::move(media), "auto", "portrait", "normal", std::move(sides)};
}

// Takes the name before the URI, while PrinterInfo's own field order puts the URI first.
// Properties left defaulted mean none, not the default values.
PrinterInfo printer(std::string name, std::string uri, ColorMode mode = ColorMode::Color,
                    bool paused = false, std::optional<PrinterProperties> properties = {}) {
    return {std::move(uri), std::move(name), std::move(properties), mode, paused};
}

// The two attributes this test's CUPS-Get-Printers entries carry: the URI first, then the name.
std::vector<Attribute> listed(const std::string& name, const std::string& uri) {
    return {{"printer-uri-supported", {Value::uri(uri)}}, {"printer-name", {Value::name(name)}}};
}

// A successful response with one printer group appended after its own groups.
Response properties_response(std::vector<Attribute> attributes) {
    Response response = testing::successful_response();
    response.groups.push_back({GroupTag::Printer, std::move(attributes)});
    return response;
}

// An empty group gives "unknown" for both name and URI, Color, not paused, and properties present
// with the default values.
TEST(ReadPrinterGroup, FillsEveryFieldWithItsFallback) {
    EXPECT_EQ(read_printer_group({GroupTag::Printer, {}}),
              printer("unknown", "unknown", ColorMode::Color, false, default_printer_properties()));

    const PrinterInfo full = read_printer_group(
        {GroupTag::Printer,
         {{"printer-uri-supported", {Value::uri("ipp://localhost:631/printers/office")}},
          {"printer-name", {Value::name("Office")}},
          {"color-supported", {Value::boolean(false)}},
          {"media-default", {Value::keyword("na_letter_8.5x11in")}},
          {"media-source-default", {Value::keyword("tray-2")}},
          {"orientation-requested-default", {Value::enumeration(4)}},
          {"sides-default", {Value::keyword("two-sided-long-edge")}}}});
    // Each attribute maps to its field: color-supported false gives Monochrome, and the
    // orientation enumeration stays as its number text.
    EXPECT_EQ(full,
              printer("Office", "ipp://localhost:631/printers/office", ColorMode::Monochrome, false,
                      PrinterProperties{"na_letter_8.5x11in", "tray-2", "4", "normal",
                                        "two-sided-long-edge"}));
}

// Without printer-name, the name is whatever follows the URI's last "/". That is empty after a
// trailing slash, and the whole text when there is no slash.
TEST(ReadPrinterGroup, NameFallsBackToTheLastPathPartOfTheUri) {
    struct Case {
        const char* uri;
        const char* name;
    };
    const Case cases[] = {
        {"ipp://localhost:631/printers/office", "office"},
        {"ipp://localhost:631/printers/", ""},
        {"no-slash", "no-slash"},
    };
    for (const Case& c : cases) {
        auto info = read_printer_group(
            {GroupTag::Printer, {{"printer-uri-supported", {Value::uri(c.uri)}}}});
        EXPECT_EQ(info.name, c.name) << c.uri;
    }
}

// Of several URI values the first is taken and also feeds the name fallback, giving "lab". Of two
// media-default attributes the first wins, and a no-value orientation gives empty text instead of
// the fallback.
TEST(ReadPrinterGroup, TakesTheFirstUriAndTheFirstOfARepeatedName) {
    auto info = read_printer_group(
        {GroupTag::Printer,
         {{"printer-uri-supported",
           {Value::uri("ipp://localhost:631/printers/lab"), Value::uri("ipps://localhost/lab")}},
          {"media-default", {Value::keyword("iso_a5_148x210mm")}},
          {"media-default", {Value::keyword("iso_a4_210x297mm")}},
          {"orientation-requested-default", {Value::no_value()}}}});
    EXPECT_EQ(info.uri, "ipp://localhost:631/printers/lab");
    EXPECT_EQ(info.name, "lab");
    EXPECT_EQ(info.properties->media, "iso_a5_148x210mm");
    EXPECT_EQ(info.properties->orientation, "");
}

// A present print-color-mode-default alone decides, compared without case. monochrome,
// auto-monochrome and process-gray give Monochrome; any other keyword, and even no-value, gives
// Color. Only when it is absent does color-supported decide, and then only as a boolean, so the
// keyword "false" or no-value gives Color. The order of the attributes in the group does not
// matter.
TEST(ReadPrinterGroup, ColorModeFollowsTheDefaultModeElseABooleanColorSupported) {
    struct Case {
        const char* name;
        std::vector<Attribute> attributes;
        ColorMode mode;
    };
    const Attribute no_color{"color-supported", {Value::boolean(false)}};
    const Attribute color{"color-supported", {Value::boolean(true)}};
    const auto mode_default = [](const char* keyword) {
        return Attribute{"print-color-mode-default", {Value::keyword(keyword)}};
    };
    const Case cases[] = {
        // What CUPS lists for a raw queue the desk added as monochrome: no color-supported.
        {"default monochrome", {mode_default("monochrome")}, ColorMode::Monochrome},
        {"default in capitals", {mode_default("MONOCHROME")}, ColorMode::Monochrome},
        {"default auto-monochrome", {mode_default("auto-monochrome")}, ColorMode::Monochrome},
        {"default gray", {mode_default("process-gray")}, ColorMode::Monochrome},
        {"default color", {mode_default("color")}, ColorMode::Color},
        {"default bi-level", {mode_default("bi-level")}, ColorMode::Color},
        {"default no-value",
         {{"print-color-mode-default", {Value::no_value()}}, no_color},
         ColorMode::Color},
        {"default color over color-supported false",
         {mode_default("color"), no_color},
         ColorMode::Color},
        {"default monochrome over color-supported true",
         {color, mode_default("monochrome")},
         ColorMode::Monochrome},
        {"no default, color-supported false", {no_color}, ColorMode::Monochrome},
        {"no default, color-supported true", {color}, ColorMode::Color},
        {"neither", {}, ColorMode::Color},
        {"color-supported as the keyword false",
         {{"color-supported", {Value::keyword("false")}}},
         ColorMode::Color},
        {"color-supported no-value", {{"color-supported", {Value::no_value()}}}, ColorMode::Color},
    };
    for (const Case& c : cases) {
        const Group group{GroupTag::Printer, c.attributes};
        EXPECT_EQ(read_printer_group(group).color_mode, c.mode) << c.name;
        // The properties query behind Settings reads the same group the same way.
        Response response = testing::successful_response();
        response.groups.push_back(group);
        EXPECT_EQ(read_printer_properties(response).monochrome, c.mode == ColorMode::Monochrome)
            << c.name;
    }
}

// Only printer groups become printers, in response order, so the inserted job group's printer-name
// is skipped.
TEST(ReadPrinterList, KeepsAnswerOrderAndSkipsOtherGroups) {
    Response response = testing::printers_response(
        {listed("b", "ipp://h/printers/b"), listed("a", "ipp://h/printers/a")});
    response.groups.insert(response.groups.begin() + 1,
                           Group{GroupTag::Job, {{"printer-name", {Value::name("job")}}}});
    const PrinterList printers = read_printer_list(response);
    ASSERT_EQ(printers.size(), 2u);
    EXPECT_EQ(printers[0].name, "b");
    EXPECT_EQ(printers[1].name, "a");
    // A response with no printer groups yields an empty list.
    EXPECT_TRUE(read_printer_list(testing::successful_response(0x0406)).empty());
}

// A CUPS stand-in: CUPS-Get-Printers lists `listing`; Get-Printer-Attributes answers by path
// from `answers`, else not-found.
class DiscoveryFakeTest : public AdminTest {
  protected:
    // A request without a parseable IPP body gets HTTP 400. A listing returns listing_ as it
    // stands when the request arrives. Any other request is answered from answers_ by exact path,
    // else with 0x0406.
    void SetUp() override {
        server_.set_handler([this](const FakeIppRequest& request) {
            if (!request.ipp) {
                return FakeIppReply::http_error(400);
            }
            if (request.ipp->operation == Operation::CupsGetPrinters) {
                return FakeIppReply::ipp(testing::printers_response(listing_));
            }
            const auto it = answers_.find(request.path);
            return it != answers_.end() ? it->second
                                        : FakeIppReply::ipp(testing::successful_response(0x0406));
        });
    }

    // Adds one listing entry with the queue's localhost URI plus any extra attributes. An answer,
    // if given, becomes the reply to that queue's properties query.
    void list(const std::string& name, std::vector<Attribute> extra = {},
              std::optional<FakeIppReply> answer = {}) {
        auto attributes = listed(name, "ipp://localhost:631/printers/" + name);
        attributes.insert(attributes.end(), extra.begin(), extra.end());
        listing_.push_back(std::move(attributes));
        if (answer) {
            answers_.emplace("/printers/" + name, std::move(*answer));
        }
    }

    // Replaces the registry's content directly; an empty optional means no registry exists yet.
    std::shared_ptr<AppState> state_with(std::optional<PrinterManager> registry) {
        auto state = make_state();
        *state->printer_manager->try_lock().value() = std::move(registry);
        return state;
    }

    std::optional<PrinterManager> registry(const std::shared_ptr<AppState>& state) {
        return *state->printer_manager->try_lock().value();
    }

    std::vector<std::vector<Attribute>> listing_;
    std::map<std::string, FakeIppReply> answers_;
    FakeIppServer server_;
};

// office is listed with color-supported true, but its properties answer sets monochrome, and the
// answer wins. The result uses the listing's URI together with the registry's pause flag. lab is
// not in the registry, so it appears only in the result, with default properties except its sides.
TEST_F(DiscoveryFakeTest, RefreshUpdatesKnownPrintersOnlyAndKeepsPauseFlagsByName) {
    list("office", {{"color-supported", {Value::boolean(true)}}},
         FakeIppReply::ipp(
             properties_response({{"media-default", {Value::keyword("na_letter_8.5x11in")}},
                                  {"print-color-mode-default", {Value::keyword("monochrome")}}})));
    list("lab", {},
         FakeIppReply::ipp(
             properties_response({{"sides-default", {Value::keyword("two-sided-long-edge")}}})));
    PrinterManager before{.printers = {printer("office", "ipp://elsewhere/office", ColorMode::Color,
                                               true, props("old")),
                                       printer("annex", "ipp://h/printers/annex",
                                               ColorMode::Monochrome, false, props("annex"))},
                          .color_cursor = 3,
                          .mono_cursor = 4,
                          .selection_count = 5};
    auto state = state_with(before);

    auto result = run(get_printers(admin_at(state, server_.url())));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0], printer("office", "ipp://localhost:631/printers/office",
                                    ColorMode::Monochrome, true, props("na_letter_8.5x11in")));
    EXPECT_EQ((*result)[1], printer("lab", "ipp://localhost:631/printers/lab", ColorMode::Color,
                                    false, props("iso_a4_210x297mm", "two-sided-long-edge")));

    // In the registry, office keeps its own URI and pause flag but takes the new properties and
    // mode. annex, which is not listed, stays untouched, and the cursors and selection count are
    // unchanged.
    auto after = registry(state);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->printers.size(), 2u);
    EXPECT_EQ(after->printers[0], printer("office", "ipp://elsewhere/office", ColorMode::Monochrome,
                                          true, props("na_letter_8.5x11in")));
    EXPECT_EQ(after->printers[1], before.printers[1]);
    EXPECT_EQ(after->color_cursor, 3u);
    EXPECT_EQ(after->mono_cursor, 4u);
    EXPECT_EQ(after->selection_count, 5u);
}

// One listing request to the root comes first, then one properties request per listed queue in
// listing order b, a, c; the result keeps that order too.
TEST_F(DiscoveryFakeTest, QueriesEachPrinterInCupsOrderAfterTheListing) {
    list("b");
    list("a");
    list("c");
    auto result = run(get_printers(admin_at(make_state(), server_.url())));
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) {
        paths.push_back(request.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/printers/b", "/printers/a", "/printers/c"}));
    ASSERT_EQ(result->size(), 3u);
    EXPECT_EQ((*result)[1].name, "a");
}

// With no registry, the refresh creates one holding exactly the result, with a selection count of
// 0.
TEST_F(DiscoveryFakeTest, WithoutARegistryTheResultCreatesIt) {
    list("office", {{"media-default", {Value::keyword("from-listing")}}});
    auto state = state_with(std::nullopt);
    auto result = run(get_printers(admin_at(state, server_.url())));
    ASSERT_TRUE(result) << result.error();
    auto created = registry(state);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->printers, *result);
    // The properties query, not the listing, decides the defaults of a refresh.
    EXPECT_EQ(created->printers.at(0).properties, default_printer_properties());
    EXPECT_EQ(created->selection_count, 0u);
}

// With no registry, an empty listing creates an empty one. With a registry, its printers stay as
// they were, since only known entries are ever updated.
TEST_F(DiscoveryFakeTest, AnEmptyListingCreatesAnEmptyRegistryOrKeepsTheOldOne) {
    auto fresh = state_with(std::nullopt);
    auto none = run(get_printers(admin_at(fresh, server_.url())));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    ASSERT_TRUE(registry(fresh));
    EXPECT_TRUE(registry(fresh)->printers.empty());

    PrinterManager before{.printers = {printer("annex", "ipp://h/printers/annex")}};
    auto known = state_with(before);
    ASSERT_TRUE(run(get_printers(admin_at(known, server_.url()))));
    EXPECT_EQ(registry(known)->printers, before.printers);
}

// Three ways a properties query can fail: HTTP 503, an IPP error status and a body that is not
// IPP. mono and busy are in the registry, so the result reuses their entries whole, including
// busy's pause flag.
TEST_F(DiscoveryFakeTest, APrinterWhoseQueryFailedKeepsWhatTheRegistryHad) {
    list("mono", {}, FakeIppReply::http_error(503));
    list("busy", {}, FakeIppReply::ipp(testing::successful_response(0x0507)));
    list("new", {}, FakeIppReply::raw("<html>not ipp</html>"));
    // Its name is in office2's URI, but office2 is not its entry.
    list("office", {}, FakeIppReply::http_error(503));
    PrinterManager before{
        .printers = {printer("mono", "ipp://localhost:631/printers/mono", ColorMode::Monochrome,
                             false, props("iso_a5_148x210mm")),
                     printer("busy", "ipp://localhost:631/printers/busy", ColorMode::Monochrome,
                             true, props("busy-media")),
                     printer("office2", "ipp://localhost:631/printers/office2",
                             ColorMode::Monochrome, false, props("na_letter_8.5x11in"))}};
    auto state = state_with(before);

    auto result = run(get_printers(admin_at(state, server_.url())));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 4u);
    EXPECT_EQ((*result)[0], before.printers[0]);
    EXPECT_EQ((*result)[1], before.printers[1]);
    // Nothing to keep: the defaults and Color, as the properties dialog would show.
    EXPECT_EQ((*result)[2], printer("new", "ipp://localhost:631/printers/new", ColorMode::Color,
                                    false, default_printer_properties()));
    EXPECT_EQ((*result)[3], printer("office", "ipp://localhost:631/printers/office",
                                    ColorMode::Color, false, default_printer_properties()));
    // None of the failures writes into the registry.
    EXPECT_EQ(registry(state)->printers, before.printers);
}

// Pause flags are looked up by name. Of two registry entries named office, the later one's flag
// (true) reaches the result.
TEST_F(DiscoveryFakeTest, TheLaterOfTwoRegistryPrintersNamedAlikeGivesThePauseFlag) {
    list("office");
    auto state = state_with(
        PrinterManager{.printers = {printer("office", "ipp://a/office"),
                                    printer("office", "ipp://b/office", ColorMode::Color, true)}});
    auto result = run(get_printers(admin_at(state, server_.url())));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->at(0).paused);
}

// Seen: the desk's Pause clicked while the settings tab's refresh was asking the printers; the
// refresh, ending last, drew the card unpaused again.
TEST_F(DiscoveryFakeTest, APauseMadeWhileThePrintersAreAskedIsInTheResult) {
    // office starts unpaused and lab paused, and the handler below reverses both during office's
    // properties request. The result must therefore show the flags as read after the queries.
    list("office");
    list("lab");
    auto state = state_with(PrinterManager{
        .printers = {printer("office", "ipp://localhost:631/printers/office"),
                     printer("lab", "ipp://localhost:631/printers/lab", ColorMode::Color, true)}});
    // The handler holds a copy of the listing, and it changes the flags only if try_lock succeeds
    // at that moment.
    server_.set_handler([state, listing = listing_](const FakeIppRequest& request) {
        if (request.ipp && request.ipp->operation == Operation::CupsGetPrinters) {
            return FakeIppReply::ipp(testing::printers_response(listing));
        }
        // Between the refresh's two looks at the registry, as a click would.
        if (request.path == "/printers/office") {
            auto registry = state->printer_manager->try_lock();
            if (registry) {
                (**registry)->printers[0].paused = true;
                (**registry)->printers[1].paused = false;
            }
        }
        return FakeIppReply::ipp(testing::successful_response(0x0406));
    });
    auto result = run(get_printers(admin_at(state, server_.url())));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 2u);
    EXPECT_TRUE(result->at(0).paused);
    EXPECT_FALSE(result->at(1).paused);
}

// A listing refused with 401 sends nothing further, returns the send's text unprefixed, and leaves
// the registry's printers as they were.
TEST_F(DiscoveryFakeTest, AFailedListingTouchesNothing) {
    PrinterManager before{.printers = {printer("annex", "ipp://h/printers/annex",
                                               ColorMode::Monochrome, true, props("annex"))}};
    auto known = state_with(before);
    server_.push_reply(FakeIppReply::http_error(401));
    auto refused = run(get_printers(admin_at(known, server_.url())));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "HTTP request error: 401");
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(registry(known)->printers, before.printers);

    // A closed origin neither creates a missing registry nor changes an existing one.
    auto fresh = state_with(std::nullopt);
    EXPECT_FALSE(run(get_printers(admin_at(fresh, admin_test::closed_origin()))));
    EXPECT_FALSE(registry(fresh));
    EXPECT_FALSE(run(get_printers(admin_at(known, admin_test::closed_origin()))));
    EXPECT_EQ(registry(known)->printers, before.printers);
}

// list_cups_printers only lists: one request carrying the configured credentials as Basic, and no
// per-printer queries.
TEST_F(DiscoveryFakeTest, ListCupsPrintersSendsTheConfiguredCredentials) {
    list("office");
    Config config;
    config.cups_username = "desk";
    config.cups_password = "s3cr@t/";
    auto result = run(list_cups_printers(*client_, config, server_.url()));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(server_.request_count(), 1u);  // no properties queries
    EXPECT_EQ(server_.requests()[0].basic_credentials(),
              (std::pair<std::string, std::string>{"desk", "s3cr@t/"}));
    ASSERT_EQ(result->size(), 1u);
    // Since no properties query ran, the properties are the defaults.
    EXPECT_EQ(result->at(0).properties, default_printer_properties());
}

class DiscoveryBenchTest : public AdminTest {
  protected:
    void SetUp() override { TAVLO_REQUIRE_BENCH(); }

    // office and rawq out of the list (other tests may add queues of their own meanwhile).
    static PrinterList bench_queues(const PrinterList& printers) {
        PrinterList found;
        for (const PrinterInfo& info : printers) {
            // Keeps these two in their listed order, so their relative CUPS order can still be
            // checked.
            if (info.name == "office" || info.name == "rawq") {
                found.push_back(info);
            }
        }
        return found;
    }
};

// office lists with color-supported false and so as Monochrome.
TEST_F(DiscoveryBenchTest, ListsTheBenchQueuesInCupsOrderWithTheirDefaults) {
    const std::string origin = admin_test::bench_origin();
    auto listing = run(list_cups_printers(*client_, Config{}, origin));
    ASSERT_TRUE(listing) << listing.error();
    const PrinterList listed = bench_queues(*listing);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "office");
    EXPECT_TRUE(listed[0].uri.ends_with("/printers/office")) << listed[0].uri;
    EXPECT_EQ(listed[0].color_mode, ColorMode::Monochrome);  // color-supported false
    EXPECT_EQ(listed[1].name, "rawq");
    // A raw queue has no color-supported; its default colour mode decides.
    EXPECT_EQ(listed[1].color_mode, ColorMode::Color);

    // A refresh on a new state fills office's properties from its query and leaves rawq with the
    // defaults and its listed colour mode.
    auto state = make_state();
    auto refreshed = run(get_printers(admin_at(state, origin)));
    ASSERT_TRUE(refreshed) << refreshed.error();
    const PrinterList printers = bench_queues(*refreshed);
    ASSERT_EQ(printers.size(), 2u);
    EXPECT_EQ(printers[0].uri, listed[0].uri);
    EXPECT_EQ(printers[0].properties,
              (PrinterProperties{"na_letter_8.5x11in", "auto", "portrait", "normal", "one-sided"}));
    EXPECT_EQ(printers[0].color_mode, ColorMode::Monochrome);
    EXPECT_EQ(printers[1].properties, default_printer_properties());
    EXPECT_EQ(printers[1].color_mode, listed[1].color_mode);
    // A new registry has no pause flags to carry, so both come back unpaused.
    EXPECT_FALSE(printers[0].paused);
    EXPECT_FALSE(printers[1].paused);
}

// The registry starts with office under an old URI, paused and with stale properties, plus ghost,
// which is not on the bench. The result shows office paused and rawq not.
TEST_F(DiscoveryBenchTest, ARefreshKeepsPauseFlagsAndTheRegistrysPrinters) {
    auto state = make_state();
    const PrinterInfo ghost = printer("ghost", "ipp://localhost:631/printers/ghost-gone");
    *state->printer_manager->try_lock().value() = PrinterManager{
        .printers = {printer("office", "ipp://old/office", ColorMode::Color, true, props("old")),
                     ghost}};

    auto refreshed = run(get_printers(admin_at(state, admin_test::bench_origin())));
    ASSERT_TRUE(refreshed) << refreshed.error();
    const PrinterList printers = bench_queues(*refreshed);
    ASSERT_EQ(printers.size(), 2u);
    EXPECT_TRUE(printers[0].paused);
    EXPECT_FALSE(printers[1].paused);

    // The registry keeps exactly office and ghost, without adding rawq. office keeps its old URI
    // and pause flag but takes the bench's properties and Monochrome, and ghost stays unchanged.
    const auto after = *state->printer_manager->try_lock().value();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->printers.size(), 2u);
    EXPECT_EQ(after->printers[0].uri, "ipp://old/office");
    EXPECT_TRUE(after->printers[0].paused);
    EXPECT_EQ(after->printers[0].properties, printers[0].properties);
    EXPECT_EQ(after->printers[0].color_mode, ColorMode::Monochrome);
    EXPECT_EQ(after->printers[1], ghost);
}

}  // namespace
}  // namespace tavlo

/*
 * Checks UiRoot as the page sees it. mount renders the tree, connect sends it as a reset patch,
 * and later renders go out as diffs. Messages from the page are parsed and routed to handlers. A
 * PageRecorder takes the place of the web view: it keeps each patch with its PatchApplied
 * callback, so a test decides when the page has applied it. While a patch is in flight, renders
 * fold into the next patch, which is sent once the callback reports success. Each message names
 * the revision the page was showing, and its handlers are looked up in that tree.
 */
#include "view/ui_root.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "base/logging.hpp"
#include "support/tree_query.hpp"

namespace tavlo::view {
namespace {

namespace asio = boost::asio;

// Stands in for the web view: keeps every patch and lets the test say when the page applied it.
struct PageRecorder {
    // The parsed patch and the callback UiRoot passed with it.
    struct Sent {
        nlohmann::json patch;
        PatchApplied applied;
    };
    std::vector<Sent> sent;
    PatchSender sender() {
        return [this](std::string patch, PatchApplied applied) {
            sent.push_back({nlohmann::json::parse(patch), std::move(applied)});
        };
    }
    // Calls the newest patch's callback. An empty expected means the page applied it, and an
    // unexpected carries the page's error text.
    void apply_last(std::expected<void, std::string> result = {}) {
        auto applied = std::move(sent.back().applied);
        applied(std::move(result));
    }
    const nlohmann::json& last() const { return sent.back().patch; }
};

// Builds a page message in the shape parse_page_message accepts, with ids listed from the target
// outward.
std::string message(std::string_view type, std::vector<NodeId> ids, std::uint64_t rev,
                    std::string value = "", std::uint64_t seq = 0) {
    return nlohmann::json{
        {"type", type}, {"ids", ids}, {"value", value}, {"seq", seq}, {"rev", rev}}
        .dump();
}

class UiRootTest : public ::testing::Test {
  protected:
    // The target the program names for the lines the page engine writes.
    UiRootTest() { log::set_shared_target("kelvaro"); }
    void start(RootComponent c) {
        root = UiRoot::create(std::move(c), {}, io.get_executor());
        root->mount();
    }
    void settle() {
        io.restart();
        io.poll();
    }
    // Records a failure and returns 0 when no element has the class, so a later message simply
    // names no element.
    NodeId id_of(std::string_view cls) const {
        const Element* e = find_first_by_class(root->tree(), cls);
        EXPECT_NE(e, nullptr) << cls;
        return e == nullptr ? 0 : e->id;
    }
    asio::io_context io;
    std::shared_ptr<UiRoot> root;
    PageRecorder page;
};

TEST_F(UiRootTest, ConnectSendsTheWholeTreeAsAResetPatch) {
    Signal<int> n;
    start([&](Scope& cx) {
        n = cx.use_signal<int>(0);
        return Nodes{el("style").text("p{}"), el("p").text(std::to_string(n.get()))};
    });
    n.set(1);
    settle();
    EXPECT_TRUE(page.sent.empty()) << "nothing goes out before the page is there";
    root->connect(page.sender());
    ASSERT_EQ(page.sent.size(), 1u);
    EXPECT_EQ(page.last()["reset"], true);
    // The reset carries the revision of the render that already ran after n was set, not the first
    // render's.
    EXPECT_EQ(page.last()["rev"], root->rendered_rev());
    EXPECT_EQ(page.last()["m"].size(), 2u);  // each top-level element with its text
}

TEST_F(UiRootTest, RendersWhileAPatchIsInFlightFoldIntoTheNextPatch) {
    Signal<int> n;
    start([&](Scope& cx) {
        n = cx.use_signal<int>(0);
        return Nodes{el("p").text(std::to_string(n.get()))};
    });
    root->connect(page.sender());
    for (int i = 1; i <= 3; ++i) {
        n.set(i);
        settle();
    }
    // Three renders happen while the connect patch waits, and nothing more goes out.
    EXPECT_EQ(page.sent.size(), 1u);
    page.apply_last();
    ASSERT_EQ(page.sent.size(), 2u);
    EXPECT_EQ(page.last()["reset"], false);
    // Once applied, a single patch follows, carrying only the net change: one SetText with the
    // latest value.
    EXPECT_EQ(page.last()["m"], nlohmann::json::parse(R"([["s",3,"3"]])"));
}

TEST_F(UiRootTest, ARenderThatChangesNothingSendsNoPatchAndEventsReachItsHandlers) {
    Signal<int> tick;
    Signal<std::string> label;
    std::vector<int> clicks;
    start([&](Scope& cx) {
        tick = cx.use_signal<int>(0);
        label = cx.use_signal<std::string>("same");
        // The handler sees the tick; the page does not.
        return Nodes{el("button")
                         .cls("b")
                         .on_click([&, t = tick.get()] { clicks.push_back(t); })
                         .text(label.get())};
    });
    root->connect(page.sender());
    page.apply_last();
    const std::uint64_t rev = page.last()["rev"];
    for (int i = 1; i <= 3; ++i) {
        tick.set(i);
        settle();
    }
    EXPECT_EQ(page.sent.size(), 1u) << "three renders the page would not show differently";
    EXPECT_GT(root->rendered_rev(), rev);
    // The click names the older revision the page shows. The handler from the newest render, with
    // t = 3, is called, since those renders changed nothing on the page.
    root->handle_message(message("click", {id_of("b")}, rev));
    EXPECT_EQ(clicks, std::vector<int>{3}) << "the page's revision reaches the newest render";

    label.set("changed");
    settle();
    ASSERT_EQ(page.sent.size(), 2u);
    EXPECT_EQ(page.last()["rev"], root->rendered_rev());
    // A real change goes out as one mutation tagged with the current revision.
    EXPECT_EQ(page.last()["m"].size(), 1u);
}

TEST_F(UiRootTest, ClickCallsHandlersFromTheTargetUpUntilOneStopsPropagation) {
    std::vector<std::string> calls;
    start([&](Scope&) {
        return Nodes{el("div")
                         .cls("outer")
                         .on_click([&] { calls.push_back("outer"); })
                         .add(el("div")
                                  .cls("dialog")
                                  .stop_propagation(EventType::Click)
                                  .add(el("button").cls("ok").on_click(
                                      [&](const Event& e) { calls.push_back("ok:" + e.value); })))
                         .add(el("span").cls("free").on_click([&] { calls.push_back("free"); }))};
    });
    root->connect(page.sender());
    const std::uint64_t rev = page.last()["rev"];
    // ids run from the target outward. The first click calls ok, then dialog stops it before
    // outer. The second starts at dialog, which has no click handler and stops it. The third calls
    // free, then outer.
    root->handle_message(
        message("click", {id_of("ok"), id_of("dialog"), id_of("outer")}, rev, "v"));
    root->handle_message(message("click", {id_of("dialog"), id_of("outer")}, rev));
    root->handle_message(message("click", {id_of("free"), id_of("outer")}, rev));
    EXPECT_EQ(calls, (std::vector<std::string>{"ok:v", "free", "outer"}));
}

TEST_F(UiRootTest, AViewReportReachesTheElementsViewHandlerWithItsFigures) {
    std::vector<ViewReport> reports;
    int clicks = 0;
    start([&](Scope&) {
        return Nodes{
            el("div").cls("list").on_click([&] { ++clicks; }).on_view([&](const ViewReport& v) {
                reports.push_back(v);
            })};
    });
    root->connect(page.sender());
    const std::uint64_t rev = page.last()["rev"];
    // m[0] inserts the div, its sixth entry is the tree, and the tree's third entry is the handler
    // field the page reads.
    EXPECT_EQ(page.last()["m"][0][5][2], 17) << "the page learns of both handlers";
    nlohmann::json view = nlohmann::json::parse(message("view", {id_of("list")}, rev));
    // The report is added by hand, since message() writes no view field.
    view["view"] = {{"top", 1200.5}, {"height", 600}, {"item", 92.25}};
    root->handle_message(view.dump());
    // ViewReport's order is top, height, item.
    EXPECT_EQ(reports, (std::vector<ViewReport>{{1200.5, 600, 92.25}}));
    EXPECT_EQ(clicks, 0);
}

TEST_F(UiRootTest, UnknownIdsRevsAndTypesAreIgnored) {
    int clicks = 0;
    start([&](Scope&) { return Nodes{el("button").cls("b").on_click([&] { ++clicks; })}; });
    root->connect(page.sender());
    const std::uint64_t rev = page.last()["rev"];
    // Of the five messages, only the two that fail to parse count as refused. An unknown id, a
    // revision never sent and a type with no handler are dropped without that warning.
    log::LogCapture logs(log::Level::Warn);
    root->handle_message(message("click", {999}, rev));
    root->handle_message(message("click", {id_of("b")}, rev + 5));
    root->handle_message(message("input", {id_of("b")}, rev));  // no input handler there
    root->handle_message(R"({"type":"click"})");
    root->handle_message("not json");
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(logs.count("Page message refused"), 2u);
    root->handle_message(message("click", {id_of("b")}, rev));
    EXPECT_EQ(clicks, 1);
}

TEST_F(UiRootTest, HandlersComeFromTheTreeThePageWasShowing) {
    // A row captures its data when drawn; a click on what the operator saw must act on that,
    // even when a newer render is already on its way to the page.
    Signal<std::string> label;
    std::vector<std::string> clicked;
    start([&](Scope& cx) {
        label = cx.use_signal<std::string>("v1");
        return Nodes{el("button").cls("b").text(label.get()).on_click([&, v = label.get()] {
            clicked.push_back(v);
        })};
    });
    root->connect(page.sender());
    const std::uint64_t first = page.last()["rev"];
    // The first patch is applied, so its tree is what the page shows while the second is in
    // flight.
    page.apply_last();
    label.set("v2");
    settle();
    const std::uint64_t second = page.last()["rev"];
    ASSERT_NE(first, second);
    const NodeId b = id_of("b");
    // Both trees are still held, so a click at first gets v1's handler and a click at second gets
    // v2's.
    root->handle_message(message("click", {b}, first));
    root->handle_message(message("click", {b}, second));
    page.apply_last();  // the page has v2 now; trees before it are dropped
    // Once the second patch is applied the first tree is released, so this click finds nothing.
    root->handle_message(message("click", {b}, first));
    EXPECT_EQ(clicked, (std::vector<std::string>{"v1", "v2"}));
}

TEST_F(UiRootTest, HandlersInsideRowsKeptByMemoAreFoundInEveryTreeThatShowsThem) {
    Signal<int> tick;
    std::vector<std::string> clicked;
    start([&](Scope& cx) {
        tick = cx.use_signal<int>(0);
        Element list = el("ul").add(el("li").cls("tick").text(std::to_string(tick.get())));
        for (const std::string id : {"a", "b"}) {
            list.add(memo("row", id, 0, [&clicked, id] {
                return el("li").with_key(id).add(
                    el("button").cls("reprint-" + id).on_click([&clicked, id] {
                        clicked.push_back(id);
                    }));
            }));
        }
        return nodes(std::move(list));
    });
    root->connect(page.sender());
    const std::uint64_t first = page.last()["rev"];
    const NodeId b = id_of("reprint-b");
    page.apply_last();
    tick.set(1);
    settle();
    const std::uint64_t second = page.last()["rev"];
    EXPECT_EQ(page.last()["m"].size(), 1u) << "the kept rows add nothing to the patch";
    // Kept rows keep their node ids across renders.
    EXPECT_EQ(id_of("reprint-b"), b);
    // The handler in a kept row is found under the older revision too.
    root->handle_message(message("click", {b}, first));
    root->handle_message(message("click", {id_of("reprint-a")}, second));
    EXPECT_EQ(clicked, (std::vector<std::string>{"b", "a"}));
}

TEST_F(UiRootTest, PatchesCarryTheLatestInputSeqSeenAtRenderTime) {
    Signal<std::string> name;
    start([&](Scope& cx) {
        name = cx.use_signal<std::string>("");
        return Nodes{
            el("input").cls("name").with_value(name.get()).on_input([n = name](std::string v) {
                n.set(std::move(v));
            })};
    });
    root->connect(page.sender());
    page.apply_last();
    const std::uint64_t rev = page.last()["rev"];
    // seq 2 is the page's input count. The handler sets name, and the next render's patch carries
    // seq 2 along with the new value.
    root->handle_message(message("input", {id_of("name")}, rev, "ab", 2));
    settle();
    ASSERT_EQ(page.sent.size(), 2u);
    EXPECT_EQ(page.last()["seq"], 2);
    EXPECT_EQ(page.last()["m"], nlohmann::json::parse(R"([["v",2,"ab"]])"));
    page.apply_last();
    // A reloaded page counts from zero: an old seq would stop it from ever taking a value.
    root->disconnect();
    root->connect(page.sender());
    EXPECT_EQ(page.last()["seq"], 0);
    EXPECT_EQ(page.last()["reset"], true);
}

TEST_F(UiRootTest, AFailedPatchIsFollowedByAResetAndThreeFailuresReportABrokenPage) {
    Signal<int> n;
    int broken = 0;
    start([&](Scope& cx) {
        n = cx.use_signal<int>(0);
        return Nodes{el("p").text(std::to_string(n.get()))};
    });
    root->on_page_broken([&] { ++broken; });
    root->connect(page.sender());
    page.apply_last();
    n.set(1);
    settle();
    log::LogCapture logs(log::Level::Error);
    // The failed patch is answered with a full reset, and the page's error is logged once.
    page.apply_last(std::unexpected("TypeError: x is undefined"));
    ASSERT_EQ(page.sent.size(), 3u);
    EXPECT_EQ(page.last()["reset"], true);
    EXPECT_EQ(logs.count("could not apply update"), 1u);
    // The reset fails too, and another reset goes out. The third failure in a row calls
    // on_page_broken once and sends nothing more.
    page.apply_last(std::unexpected("again"));
    page.apply_last(std::unexpected("and again"));
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(page.sent.size(), 4u) << "no more patches to a broken page";
    // Renders after the break still run but send nothing.
    n.set(2);
    settle();
    EXPECT_EQ(page.sent.size(), 4u);
}

TEST_F(UiRootTest, ARenderThatThrowsKeepsTheTreeShownBefore) {
    Signal<bool> fail;
    start([&](Scope& cx) {
        fail = cx.use_signal<bool>(false);
        // The throw escapes the render. The root logs it under the shared target and keeps the
        // previous tree.
        if (fail.get()) {
            throw std::runtime_error("bad row");
        }
        return Nodes{el("p").text("fine")};
    });
    log::LogCapture logs(log::Level::Error);
    fail.set(true);
    settle();
    EXPECT_EQ(text_content(root->tree()), "fine");
    EXPECT_TRUE(logs.contains(log::Level::Error, "kelvaro", "UI render failed: bad row"));
}

TEST_F(UiRootTest, AHandlerThatThrowsIsLogged) {
    start([&](Scope&) {
        return Nodes{el("button").cls("b").on_click([] { throw std::runtime_error("oops"); })};
    });
    root->connect(page.sender());
    log::LogCapture logs(log::Level::Error);
    // The throw is caught when the click is dispatched and logged with the event type in the
    // message.
    root->handle_message(message("click", {id_of("b")}, page.last()["rev"]));
    EXPECT_TRUE(logs.contains(log::Level::Error, "kelvaro", "UI click handler failed: oops"));
}

}  // namespace
}  // namespace tavlo::view

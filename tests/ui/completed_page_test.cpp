/*
 * Tests the completed-orders page on its own, together with the Unicode lower-casing its search
 * relies on. The fixture mounts only completed_page on the Completed tab and writes orders
 * straight into the completed_orders signal. Rows are found by the completed-order-row class and
 * by their key, which is the order id. Typing fires Input events at the page's one input element.
 * Clicks go to a row's Mark Collected button or to Refresh, and drain lets the fake order
 * service's replies reach the page before the rows are read.
 */
#include "ui/completed_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "order_page_support.hpp"
#include "ui/unicode_case.hpp"

namespace tavlo::ui {
namespace {

using order_test::order;
using order_test::OrderPageTest;
using view::Element;
using view::EventType;

// to_lower_unicode applies the full case mapping with no locale rules. One capital may become
// several code points, and sigma turns final only at the end of a word.
TEST(UnicodeLower, FullMappingWithFinalSigmaAndNoLanguageRules) {
    struct Case {
        const char* text;
        const char* lower;
    };
    const Case cases[] = {
        {"ORDER-42x", "order-42x"},
        {"ÄÖÜ ÉCOLE", "äöü école"},
        {"ẞ", "ß"},        // capital sharp s
        {"ΟΔΟΣ", "οδος"},  // final sigma at the end of a word
        {"ΟΔΟΣ-7", "οδος-7"},
        {"ΣΑΣ", "σας"},  // the first sigma is not final
        {"İ", "i̇"},      // root mapping: i with a combining dot, not Turkish rules
        {"ДОМ", "дом"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower_unicode(c.text), c.lower) << c.text;
    }
}

class CompletedPageTest : public OrderPageTest {
  protected:
    void mount_completed() {
        mount(Tab::Completed,
              [](view::Scope&, const PageContext& page) { return completed_page(page); });
    }
    // Sets the page's list directly, bypassing the service, then settles so the rows render.
    void show(std::vector<ApiOrder> orders) {
        s().completed_orders.set(std::move(orders));
        settle();
    }
    // Keys in render order. A row without a key shows as "<no key>", so the comparison fails
    // visibly instead of skipping it.
    std::vector<std::string> row_keys() {
        std::vector<std::string> out;
        for (const Element* row : all_class("completed-order-row")) {
            out.push_back(row->key.value_or("<no key>"));
        }
        return out;
    }
    // Linear search by key. Returns nullptr when the id is filtered out or was never shown.
    const Element* row(std::string_view id) {
        for (const Element* r : all_class("completed-order-row")) {
            if (r->key == id) {
                return r;
            }
        }
        return nullptr;
    }
    std::string empty_text() {
        const Element* e = find_class("empty-state");
        return e == nullptr ? "<none>" : view::text_content(*e);
    }
    // at(0) throws when the page renders no input, failing the test instead of dereferencing null.
    const Element* search_box() { return view::find_by_tag(tree(), "input").at(0); }
    // The query goes in unchanged, so cases can type leading or trailing spaces.
    void type(std::string text) { fire(search_box(), EventType::Input, std::move(text)); }
    // An ASSERT inside a void helper returns only from the helper, so the calling test carries on
    // after reporting it.
    void click_mark_collected(std::string_view id) {
        const Element* r = row(id);
        ASSERT_NE(r, nullptr) << id;
        fire(view::find_by_text(r->children, "button", "Mark Collected"));
    }
};

// The search rule: the query as typed, lower-cased like each order's id by the full mapping, is
// a substring of the id; an empty query shows every order. Order kept, nothing trimmed.
TEST_F(CompletedPageTest, TheSearchMatchesLowerCasedIdsAsSubstringsInOrder) {
    mount_completed();
    show({order("xabcx"), order("X-9"), order("straße-1"), order("ΟΔΟΣ-7"), order("plain"),
          order("a b")});
    struct Case {
        const char* query;  // as typed
        std::vector<std::string> shown;
    };
    // "x" matches X-9 because the id is lower-cased too. "plain " matches nothing because the
    // trailing space is kept.
    const Case cases[] = {
        {"", {"xabcx", "X-9", "straße-1", "ΟΔΟΣ-7", "plain", "a b"}},
        {"ABC", {"xabcx"}},
        {"x", {"xabcx", "X-9"}},
        {"STRAẞE", {"straße-1"}},  // both sides lower-cased by the full mapping
        {"οδος", {"ΟΔΟΣ-7"}},
        {"ΟΔΟΣ", {"ΟΔΟΣ-7"}},
        {" ", {"a b"}},  // spaces are part of the query
        {"plain ", {}},
        {"zzz", {}},
    };
    // Each case replaces the whole query, so no case depends on the one before it.
    for (const auto& c : cases) {
        type(c.query);
        EXPECT_EQ(row_keys(), c.shown) << c.query;
    }
}

TEST_F(CompletedPageTest, TypingFiltersTheRowsByIdWithUnicodeCase) {
    mount_completed();
    show({order("ÉTÉ-1"), order("été-2"), order("winter-3")});
    EXPECT_EQ(row_keys(), (std::vector<std::string>{"ÉTÉ-1", "été-2", "winter-3"}));

    // É lower-cases to é on both sides, so both accented ids match while winter-3 drops out.
    type("ÉTÉ");
    EXPECT_EQ(s().order_search.peek(), "ÉTÉ") << "the box keeps the text as typed";
    EXPECT_EQ(search_box()->value, "ÉTÉ");
    EXPECT_EQ(row_keys(), (std::vector<std::string>{"ÉTÉ-1", "été-2"}));
    type("été-2");
    EXPECT_EQ(row_keys(), (std::vector<std::string>{"été-2"}));
    type("nothing");
    EXPECT_EQ(row_keys(), std::vector<std::string>{});
    // With orders present but none matching, the empty state speaks of the search.
    EXPECT_EQ(empty_text(), "No orders match your search.");
    type("");
    EXPECT_EQ(row_keys().size(), 3u);
    EXPECT_EQ(logs_.records().size(), 0u) << "typing logs nothing";
}

// With no orders at all, the message stays the same whatever is typed.
TEST_F(CompletedPageTest, WithoutOrdersTheEmptyStateSaysSoWhateverIsTyped) {
    mount_completed();
    EXPECT_EQ(empty_text(), "No completed orders found.");
    type("abc");
    EXPECT_EQ(empty_text(), "No completed orders found.");
}

TEST_F(CompletedPageTest, RowsShowTheCollectedStateByStatus) {
    mount_completed();
    // The second argument is the status. 3 shows as Collected, while 1, 7 and a missing status all
    // show as ready for pickup.
    show({order("a-1", 3), order("b-2", 1), order("c-3", std::nullopt), order("d-4", 7),
          order("<b>e</b>", 1)});
    struct Case {
        const char* id;
        const char* meta;
        bool button;
    };
    const Case cases[] = {
        {"a-1", "Collected", false},
        {"b-2", "Ready for pickup", true},
        {"c-3", "Ready for pickup", true},
        {"d-4", "Ready for pickup", true},
        {"<b>e</b>", "Ready for pickup", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Element* r = row(c.id);
        ASSERT_NE(r, nullptr);
        const Element* title = view::find_first_by_class(r->children, "job-id");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(view::text_content(*title), std::string("Order #") + c.id);
        const Element* meta = view::find_first_by_class(r->children, "job-meta");
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(view::text_content(*meta), c.meta);
        const Element* button = view::find_by_text(r->children, "button", "Mark Collected");
        EXPECT_EQ(button != nullptr, c.button);
        const Element* tick = view::find_by_text(r->children, "span", "✓ Collected");
        EXPECT_EQ(tick != nullptr, !c.button);
        // The collected tick carries a fixed inline style.
        if (tick) {
            EXPECT_EQ(view::attribute(*tick, "style"),
                      "color: #10b981; font-size: 0.85rem; font-weight: 600;");
        }
    }
    EXPECT_TRUE(view::find_by_tag(tree(), "b").empty()) << "an id is text, never markup";
}

TEST_F(CompletedPageTest, MarkCollectedTurnsTheRowAfterTheRefetch) {
    // The service's list is what the refetch after a collect returns. C-3 carries status 2.
    service_.set_orders(json::Value::parse(
        R"([{"id":"A-1","status":1},{"id":"B-2","status":1},{"id":"C-3","status":2}])"));
    mount_completed();
    show({order("A-1"), order("B-2")});

    click_mark_collected("B-2");
    EXPECT_TRUE(logs_.contains(log::Level::Info, "kelvaro", "Mark Collected clicked for B-2"));
    EXPECT_NE(view::find_by_text(row("B-2")->children, "button", "Mark Collected"), nullptr)
        << "the row changes only with the refetched list";
    // drain lets both the collect request and the orders refetch it triggers complete.
    drain();

    EXPECT_EQ(service_.collected(), std::vector<std::string>{"B-2"});
    const auto collect = service_.requests_to("/client/collect");
    ASSERT_EQ(collect.size(), 1u);
    // The collect body carries only the order id, as JSON.
    EXPECT_EQ(collect[0].body, R"({"orderId":"B-2"})");
    EXPECT_EQ(row_keys(), (std::vector<std::string>{"A-1", "B-2"})) << "status 2 unpaid is dropped";
    EXPECT_EQ(view::text_content(*view::find_first_by_class(row("B-2")->children, "job-meta")),
              "Collected");
    EXPECT_NE(view::find_by_text(row("B-2")->children, "span", "✓ Collected"), nullptr);
    EXPECT_NE(view::find_by_text(row("A-1")->children, "button", "Mark Collected"), nullptr);
}

TEST_F(CompletedPageTest, AFailedCollectLeavesTheListAndFetchesNothing) {
    mount_completed();
    show({order("A-1")});
    // The fake knows no order A-1: the collect is answered 404.
    click_mark_collected("A-1");
    drain();
    EXPECT_EQ(service_.requests_to("/client/collect").size(), 1u);
    // After a failed collect no refetch is sent, so the shown list stays as it was.
    EXPECT_EQ(service_.requests_to("/client/orders").size(), 0u);
    EXPECT_EQ(row_keys(), std::vector<std::string>{"A-1"});
    EXPECT_NE(view::find_by_text(row("A-1")->children, "button", "Mark Collected"), nullptr);
}

TEST_F(CompletedPageTest, RefreshReplacesTheListAndAFailureKeepsIt) {
    // After the refresh N-1 (status 3) and N-2 (paid, no status) are listed, and N-3 (status 0) is
    // not.
    service_.set_orders(json::Value::parse(
        R"([{"id":"N-1","status":3},{"id":"N-2","paid":true},{"id":"N-3","status":0}])"));
    mount_completed();
    show({order("OLD")});

    const Element* refresh = find_text("button", "Refresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(view::attribute(*refresh, "title"), "Refresh Completed Orders");
    fire(refresh);
    EXPECT_TRUE(logs_.contains(log::Level::Info, "kelvaro", "Refresh Completed Orders clicked"));
    drain();
    EXPECT_EQ(row_keys(), (std::vector<std::string>{"N-1", "N-2"}));

    // The next orders reply is an HTML page with status 200. The page keeps its previous list
    // rather than clearing it.
    service_.push_reply(testing::OrderEndpoint::Orders,
                        testing::OrderReply::html(200, "<html>maintenance</html>"));
    fire(find_text("button", "Refresh"));
    drain();
    // The second request did go out: one orders request per Refresh click.
    EXPECT_EQ(service_.requests_to("/client/orders").size(), 2u);
    EXPECT_EQ(row_keys(), (std::vector<std::string>{"N-1", "N-2"}));
}

}  // namespace
}  // namespace tavlo::ui

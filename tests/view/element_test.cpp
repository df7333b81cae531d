/*
 * Tests view elements: unsafe attribute names are dropped and logged when set, a repeated
 * attribute replaces the earlier one, and handlers accept three signatures. It also tests the tree
 * query helpers, which find by class word, read text, and fire clicks that bubble until an element
 * stops them.
 */
#include "view/element.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "support/tree_query.hpp"

namespace tavlo::view {
namespace {

// Names beginning "on" or "data-h-" in any case, and names that are empty or contain a space, a
// quote or "<", or that start with a digit, must be refused. Namespaced, hyphenated and other
// data- names pass.
TEST(Element, AttributeNamesThatCouldCarryScriptOrForgeHandlerIdsAreDropped) {
    struct Case {
        const char* name;
        bool allowed;
    };
    const Case cases[] = {
        {"class", true},         {"style", true},         {"viewBox", true},
        {"stroke-width", true},  {"xlink:href", true},    {"data-id", true},
        {"onclick", false},      {"ONLOAD", false},       {"onerror", false},
        {"data-h-click", false}, {"DATA-H-input", false}, {"", false},
        {"a b", false},          {"x\"", false},          {"1x", false},
        {"<img", false},
    };
    for (const Case& c : cases) {
        // The capture is made per case, so the count covers only this attr call: exactly one
        // "dropped" error for each refused name and none otherwise.
        log::LogCapture logs(log::Level::Error);
        Element e = el("div").attr(c.name, "v");
        EXPECT_EQ(e.find_attr(c.name) != nullptr, c.allowed) << c.name;
        EXPECT_EQ(logs.count("dropped"), c.allowed ? 0u : 1u) << c.name;
    }
}

TEST(Element, ASecondAttributeOfTheSameNameReplacesTheFirst) {
    // Both calls set the one class attribute, so "b" replaces "a" rather than being appended to
    // it.
    Element e = el("div").cls("a").cls("b");
    ASSERT_EQ(e.attrs.size(), 1u);
    EXPECT_EQ(e.attrs[0].value, "b");
}

TEST(Element, HandlersTakeNothingTheValueOrTheEvent) {
    std::string got;
    Element e = el("input")
                    .on_input([&](std::string v) { got += "i:" + v; })
                    .on_change([&](const Event& ev) { got += " c:" + ev.value; })
                    .on_click([&] { got += " k"; });
    fire_here(e, EventType::Input, "ab");
    fire_here(e, EventType::Change, "cd");
    fire_here(e, EventType::Click);
    EXPECT_EQ(got, "i:ab c:cd k");
    // fire_here reports false when the element has no handler for the event type.
    EXPECT_FALSE(fire_here(e, EventType::MouseDown));
}

TEST(TreeQuery, FindsByClassWordReadsTextAndFiresLikeThePage) {
    std::vector<std::string> calls;
    Nodes tree = {el("div")
                      .cls("modal-backdrop")
                      .on_click([&] { calls.push_back("backdrop"); })
                      .add(el("div")
                               .cls("modal  modal-lg")
                               .stop_propagation(EventType::Click)
                               .add(el("h2").text("Printer ").text("Properties"))
                               .add(el("button").cls("btn btn-primary").text("Save"))
                               // Kept between renders: queries see through it.
                               .add(share(el("button").cls("btn").text("Cancel").on_click(
                                   [&] { calls.push_back("cancel"); }))))};
    // Classes match by whole word even with the double space, so the prefix "modal-" finds
    // nothing.
    EXPECT_EQ(find_by_class(tree, "btn").size(), 2u);
    EXPECT_EQ(find_by_class(tree, "modal-lg").size(), 1u);
    EXPECT_TRUE(find_by_class(tree, "modal-").empty());
    // Text is joined from every descendant in order, with no separator added.
    EXPECT_EQ(text_content(*find_first_by_class(tree, "modal")), "Printer PropertiesSaveCancel");
    const Element* save = find_by_text(tree, "button", "Save");
    ASSERT_NE(save, nullptr);
    // The click bubbles from Save up to the modal, which stops it before the backdrop's handler.
    EXPECT_TRUE(fire(tree, *save, EventType::Click)) << "the dialog body stops it";
    EXPECT_TRUE(calls.empty());
    fire(tree, *find_by_text(tree, "button", "Cancel"), EventType::Click);
    // Cancel's click is stopped at the modal too, so "backdrop" is recorded only by this direct
    // click.
    fire(tree, *find_first_by_class(tree, "modal-backdrop"), EventType::Click);
    EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "backdrop"}));
}

}  // namespace
}  // namespace tavlo::view

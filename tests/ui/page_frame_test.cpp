/*
 * Tests page_frame's layout. It draws a style element holding the given CSS, then an app-container
 * of header, main (holding the page) and footer. Dialogs are inserted between main and footer.
 * Each test writes a PageState signal through page() and calls settle() so the frame redraws, then
 * queries the tree. Dialog content, the status indicator, the start/stop button, the navigation
 * tabs and the draggable brand are all read back from the drawn elements rather than from state.
 */
#include "ui/page_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_view_support.hpp"
#include "support/tree_query.hpp"
#include "ui/add_printer_dialog.hpp"
#include "ui/properties_dialog.hpp"

namespace tavlo::ui::testing {
namespace {

using view::attribute;
using view::find_by_class;
using view::has_class;
using view::text_content;

class PageFrameTest : public AppViewFixture {
  protected:
    // The page body is a single marker div and the CSS a short known text, so tests can find the
    // page inside main and the style's content.
    void SetUp() override {
        mount_page([](const PageContext& page) {
            return page_frame(page, "p{}", view::el("div").cls("the-page").text("page"));
        });
    }
    // The container's children: tag and first class.
    std::vector<std::string> layout() const {
        std::vector<std::string> out;
        for (const auto& child : first("app-container")->children) {
            const Element& e = std::get<Element>(child);
            const std::string cls = attribute(e, "class");
            // "header" with class "app-header x" gives "header.app-header"; a class without a
            // space is kept whole.
            out.push_back(e.tag + "." + cls.substr(0, cls.find(' ')));
        }
        return out;
    }
};

TEST_F(PageFrameTest, StyleFirstThenTheContainerWithThePageInMain) {
    // Exactly two top-level nodes: the style element first, then the container.
    ASSERT_EQ(tree().size(), 2u);
    const Element& style = std::get<Element>(tree()[0]);
    EXPECT_EQ(style.tag, "style");
    ASSERT_EQ(style.children.size(), 1u);
    EXPECT_EQ(std::get<view::Text>(style.children[0]).text, "p{}");
    EXPECT_EQ(layout(), (std::vector<std::string>{"header.app-header", "main.main-content",
                                                  "footer.app-footer"}));
    const Element* main = view::find_first_by_class(tree(), "main-content");
    ASSERT_EQ(main->children.size(), 1u);
    EXPECT_TRUE(has_class(std::get<Element>(main->children[0]), "the-page"));
}

TEST_F(PageFrameTest, BothDialogsSitBetweenMainAndFooterAddPrinterFirst) {
    PrinterInfo printer;
    printer.name = "office";
    page().editing_printer.set(printer);
    page().show_add_printer.set(true);
    settle();
    // Told apart by what they show, as drawn by their own functions from the same state.
    const std::string add_text = text_content(add_printer_dialog(*page_));
    const std::string properties_text = text_content(properties_dialog(*page_));
    const Element* container = first("app-container");
    // With both dialogs open the order is header, main, add printer, properties, footer.
    ASSERT_EQ(container->children.size(), 5u);
    EXPECT_EQ(text_content(std::get<Element>(container->children[2])), add_text);
    EXPECT_EQ(text_content(std::get<Element>(container->children[3])), properties_text);
    EXPECT_EQ(std::get<Element>(container->children[4]).tag, "footer");

    page().show_add_printer.set(false);
    settle();
    // Closing the add-printer dialog moves properties up to index 2, directly after main.
    ASSERT_EQ(first("app-container")->children.size(), 4u);
    EXPECT_EQ(text_content(std::get<Element>(first("app-container")->children[2])),
              properties_text);
    page().editing_printer.set(std::nullopt);
    settle();
    EXPECT_EQ(layout(), (std::vector<std::string>{"header.app-header", "main.main-content",
                                                  "footer.app-footer"}));
}

TEST_F(PageFrameTest, IndicatorAndButtonFollowIsRunning) {
    struct Case {
        bool running;
        std::string indicator_class, indicator_text, button_class, button_text;
    } cases[] = {
        {false, "status-indicator status-stopped", "Stopped", "btn btn-primary btn-sm",
         "Start Client"},
        {true, "status-indicator status-running", "Running", "btn btn-danger btn-sm",
         "Stop Client"},
    };
    // Both states are run in turn on the same mount, so the second case also checks the switch
    // from stopped to running.
    for (const Case& c : cases) {
        page().is_running.set(c.running);
        settle();
        const Element* indicator = first("status-indicator");
        EXPECT_EQ(attribute(*indicator, "class"), c.indicator_class);
        EXPECT_EQ(text_content(*indicator), c.indicator_text);
        ASSERT_EQ(indicator->children.size(), 2u);
        EXPECT_EQ(attribute(std::get<Element>(indicator->children[0]), "class"), "status-dot");
        const Element* b = button(c.button_text);
        ASSERT_NE(b, nullptr) << c.button_text;
        EXPECT_EQ(attribute(*b, "class"), c.button_class);
    }
}

TEST_F(PageFrameTest, NavigationHasOneActiveTabAndTheIconsOfItsButtons) {
    // One list of SVG child tags per tab, in navigation order: Jobs, Stats, Completed, Settings.
    const std::vector<std::vector<std::string>> shapes = {
        {"path", "polyline", "line", "line", "polyline"},
        {"line", "line", "line"},
        {"polyline", "path"},
        {"circle", "path"},
    };
    for (Tab tab : {Tab::Jobs, Tab::Stats, Tab::Completed, Tab::Settings}) {
        page().active_tab.set(tab);
        settle();
        const auto tabs = find_by_class(tree(), "nav-tab");
        ASSERT_EQ(tabs.size(), 4u);
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            // Comparing i with static_cast<std::size_t>(tab) relies on the Tab values 0 to 3
            // following the tabs' order in the navigation.
            EXPECT_EQ(attribute(*tabs[i], "class"),
                      i == static_cast<std::size_t>(tab) ? "nav-tab active" : "nav-tab");
            const Element& svg = std::get<Element>(tabs[i]->children.at(0));
            EXPECT_EQ(svg.tag, "svg");
            EXPECT_EQ(attribute(svg, "viewBox"), "0 0 24 24");
            EXPECT_EQ(attribute(svg, "stroke"), "currentColor");
            std::vector<std::string> tags;
            for (const auto& s : svg.children) {
                tags.push_back(std::get<Element>(s).tag);
            }
            // Every tab's icon is checked under every active tab, so the icons do not depend on
            // which tab is active.
            EXPECT_EQ(tags, shapes[i]);
        }
    }
    std::vector<std::string> labels;
    for (const Element* t : find_by_class(tree(), "nav-tab")) {
        labels.push_back(text_content(*t));
    }
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Active Jobs", "Statistics", "Completed", "Settings"}));
}

TEST_F(PageFrameTest, BrandHoldsTheLogoAndTheHeadingAndOnlyItStartsAMove) {
    const Element* brand = first("header-brand");
    ASSERT_NE(brand, nullptr);
    EXPECT_EQ(attribute(*brand, "style"), "cursor: move;");
    const Element* logo = view::find_first_by_class(brand->children, "bi-printer-fill");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(attribute(*logo, "viewBox"), "0 0 16 16");
    EXPECT_EQ(view::find_by_tag(logo->children, "path").size(), 2u);
    EXPECT_EQ(text_content(*brand), "tavlo");
    // A mouse-down on the brand asks the window for one move.
    fire(brand, EventType::MouseDown);
    EXPECT_EQ(window_->moves, 1);
    // Both signals are still at version 0, so the press wrote neither of them.
    EXPECT_EQ(page().is_running.version() + page().active_tab.version(), 0u);
}

}  // namespace
}  // namespace tavlo::ui::testing

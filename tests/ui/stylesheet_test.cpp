/*
 * Checks the app stylesheet as plain text, without a browser. sheet() first strips the comments,
 * so text inside a comment never counts as a rule. Regular expressions then pull out brace
 * balance, selector classes, custom properties, keyframe names and the values of properties that
 * WebKit needs prefixed, and each is compared with a fixed expectation. matches() gathers capture
 * group 1 of every hit into a set, so repeats collapse and order is dropped. Every test is
 * independent and reads a fresh copy of the sheet.
 */
#include "ui/stylesheet.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <string_view>

namespace tavlo::ui {
namespace {

// The sheet without its comments.
std::string sheet() {
    std::string text(app_stylesheet());
    return std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), "");
}

// Every pattern passed in needs a capture group 1. A value found three times appears once in the
// result.
std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        out.insert((*it)[1].str());
    }
    return out;
}

TEST(Stylesheet, IsWellFormedText) {
    const std::string text = sheet();
    ASSERT_FALSE(text.empty());
    int depth = 0;
    for (char c : text) {
        // Depth goes up by one at each '{' and down by one at each '}'. It drops below zero only
        // at a '}' with no opener, and it ends at zero only when all braces pair up. Braces inside
        // quoted strings count as well.
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // The host pages embed the sheet as the text of a style element, and this sequence could close
    // that element early.
    EXPECT_EQ(text.find("</"), std::string::npos) << "nothing that could end a style element";
}

// The classes named in the selectors of the sheet.
std::set<std::string> selector_classes(const std::string& text) {
    std::set<std::string> out;
    // Selector text is what stands before a '{'; declarations end at '}'.
    const std::regex head(R"(([^{}]+)\{)");
    // A class token is a dot followed by a letter, so in a head such as " .btn.btn-primary:hover "
    // both btn and btn-primary are found, while a number such as ".5" is not.
    const std::regex cls(R"(\.([A-Za-z][A-Za-z0-9_-]*))");
    // A head is the brace-free run before each '{'. After a closed rule it starts just past that
    // rule's '}', so declarations never leak into it, and an at-rule head such as "@media ..."
    // contributes no classes.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), head);
         it != std::sregex_iterator(); ++it) {
        // Each head is searched on its own, and its classes are merged into one set for the whole
        // sheet.
        auto found = matches((*it)[1].str(), cls);
        out.insert(found.begin(), found.end());
    }
    return out;
}

TEST(Stylesheet, EveryClassOfThePageHasItsRules) {
    const std::set<std::string> in_selectors = selector_classes(sheet());
    const char* vocabulary[] = {"app-container",
                                "app-header",
                                "header-brand",
                                "brand-logo",
                                "header-controls",
                                "status-indicator",
                                "status-dot",
                                "status-stopped",
                                "status-running",
                                "btn",
                                "btn-sm",
                                "btn-primary",
                                "btn-danger",
                                "window-controls",
                                "titlebar-btn",
                                "titlebar-close",
                                "btn-reprint",
                                "main-content",
                                "page-view",
                                "active",
                                "section-jobs",
                                "section-header",
                                "badge-count",
                                "jobs-list-container",
                                "jobs-list",
                                "empty-state",
                                "empty-icon",
                                "job-row",
                                "spec-item",
                                "job-label",
                                "job-id",
                                "spec-val",
                                "job-status",
                                "status-queued",
                                "status-processing",
                                "status-completed",
                                "status-failed",
                                "job-actions",
                                "stats-controls",
                                "custom-select",
                                "stats-container",
                                "stat-header-row",
                                "stat-col-header",
                                "text-right",
                                "stat-rows-group",
                                "stat-row",
                                "stat-category-label",
                                "category-dot",
                                "dot-mono-1",
                                "dot-mono-2",
                                "dot-color-1",
                                "dot-color-2",
                                "stat-val",
                                "stat-highlight",
                                "stat-total-row",
                                "stat-total-label",
                                "stat-total-val",
                                "stat-total-highlight",
                                "vendor-payable-container",
                                "vendor-payable-info",
                                "vendor-payable-icon",
                                "vendor-payable-text",
                                "vendor-payable-amount",
                                "app-footer",
                                "bottom-nav",
                                "nav-tab",
                                "completed-order-row",
                                "job-row-new",
                                "job-row-header",
                                "job-row-title",
                                "dim",
                                "job-status-dot",
                                "dot-queued",
                                "dot-processing",
                                "dot-completed",
                                "dot-failed",
                                "dot-stuck",
                                "job-pills",
                                "pill",
                                "printer-card",
                                "printer-card-info",
                                "printer-card-name",
                                "printer-card-uri",
                                "printer-card-meta",
                                "printer-toggle-btn",
                                "paused",
                                "job-timer",
                                "job-timer-bar-wrap",
                                "job-timer-bar",
                                "job-timer-label",
                                "modal-backdrop",
                                "modal-content",
                                "modal-header",
                                "modal-close-btn",
                                "modal-body",
                                "form-group",
                                "form-label",
                                "form-input",
                                "modal-footer"};
    // Pinning the count at 99 makes a class dropped from or added to the list fail here, not only
    // in the loop below.
    EXPECT_EQ(std::size(vocabulary), 99u);
    for (const char* cls : vocabulary) {
        // The class name is streamed into the failure message, so each missing class is reported
        // by name.
        EXPECT_TRUE(in_selectors.contains(cls)) << cls;
    }
    // Marker classes carry no rules of their own.
    for (const char* cls :
         {"completed-orders-section", "job-info", "job-meta", "requeue-select", "requeue-btn",
          "reprint-btn", "bi", "bi-printer-fill", "bi-currency-dollar"}) {
        // These classes occur on the page only as markers, so no selector may style them.
        EXPECT_FALSE(in_selectors.contains(cls)) << cls;
    }
}

TEST(Stylesheet, EveryCustomPropertyUsedIsDeclared) {
    const std::string text = sheet();
    // A declaration is a "--" name of lowercase letters and hyphens followed by optional spaces
    // and a colon; a name with digits or capitals would not be collected.
    const auto declared = matches(text, std::regex(R"((--[a-z-]+)\s*:)"));
    // A use is counted only when the name alone fills the parentheses; "var(--x, red)" has no ')'
    // right after the name and does not match.
    const auto used = matches(text, std::regex(R"(var\((--[a-z-]+)\))"));
    // The exact set of sixteen names, so a new property must be added here as well as in the
    // sheet.
    EXPECT_EQ(declared, (std::set<std::string>{
                            "--bg-base", "--bg-surface", "--text-main", "--text-muted",
                            "--text-dim", "--border", "--border-hover", "--primary", "--primary-fg",
                            "--destructive", "--destructive-fg", "--secondary", "--secondary-hover",
                            "--shadow-sm", "--shadow-md", "--font-body"}));
    for (const auto& name : used) {
        EXPECT_TRUE(declared.contains(name)) << name << " is used but not declared";
    }
    // The check runs both ways: every use needs a declaration, and every declaration needs at
    // least one use.
    for (const auto& name : declared) {
        EXPECT_TRUE(used.contains(name)) << name << " is declared but not used";
    }
}

TEST(Stylesheet, KeyframesUsedAreDefined) {
    const std::string text = sheet();
    // Keyframe names may hold letters and hyphens only, so "fadeIn" and "pulse-green" are both
    // read whole.
    const auto defined = matches(text, std::regex(R"(@keyframes\s+([A-Za-z-]+))"));
    EXPECT_EQ(defined, (std::set<std::string>{"pulse-green", "pulse-soft", "fadeIn", "slideUp"}));
    // Only the first word after "animation:" is read, so the shorthand must lead with the name:
    // "animation: pulse-green 2s infinite" yields pulse-green.
    auto used = matches(text, std::regex(R"(animation:\s*([A-Za-z-]+))"));
    used.erase("none");  // reduced motion stops the pulses
    // Equal sets mean every defined keyframe is started somewhere and every animation name has a
    // definition.
    EXPECT_EQ(used, defined);
}

TEST(Stylesheet, PropertiesWebKitNeedsPrefixedComeInBothForms) {
    const std::string text = sheet();
    for (const char* property : {"backdrop-filter", "user-select", "appearance"}) {
        // The plain form must stand at the start of the text or after whitespace, ';' or '{', so
        // the "-webkit-" form, whose property name follows a '-', is never counted as plain. The
        // capture is the value up to the next ';'.
        const auto plain = matches(
            text, std::regex(std::string(R"((?:^|[\s;{]))") + property + R"(\s*:\s*([^;]+);)"));
        const auto prefixed =
            matches(text, std::regex(std::string("-webkit-") + property + R"(\s*:\s*([^;]+);)"));
        EXPECT_FALSE(plain.empty()) << property;
        // The two forms must carry the same set of values: a plain "blur(12px)" needs a prefixed
        // "blur(12px)" somewhere. Because these are sets, how often each value occurs does not
        // matter.
        EXPECT_EQ(plain, prefixed) << property;
    }
    // Only adjacent pairs count, with the prefixed value directly followed by the standard one;
    // exactly two such pairs are expected, and a lone "position: sticky" adds nothing to the
    // count.
    const auto sticky = std::regex(R"(position:\s*-webkit-sticky;\s*position:\s*sticky;)");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), sticky),
                            std::sregex_iterator()),
              2);
}

}  // namespace
}  // namespace tavlo::ui

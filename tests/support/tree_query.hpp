#pragma once
// Reading element trees without a page: what page tests use to find elements, read their text
// and fire their handlers as the page would.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "view/element.hpp"

namespace tavlo::view {

// Every element for which `pred` holds, in document order.
std::vector<const Element*> find_all(const Nodes& tree,
                                     const std::function<bool(const Element&)>& pred);
// The first such element, or null.
const Element* find_first(const Nodes& tree, const std::function<bool(const Element&)>& pred);

// True when the class attribute holds `cls` as one of its blank-separated words.
bool has_class(const Element& e, std::string_view cls);
std::vector<const Element*> find_by_class(const Nodes& tree, std::string_view cls);
const Element* find_first_by_class(const Nodes& tree, std::string_view cls);
std::vector<const Element*> find_by_tag(const Nodes& tree, std::string_view tag);
// The first element whose text content equals `text` exactly (e.g. a button by its label).
const Element* find_by_text(const Nodes& tree, std::string_view tag, std::string_view text);

// The concatenated text of every text node below, as the page's textContent.
std::string text_content(const Element& e);
std::string text_content(const Nodes& nodes);
// The value of an attribute, empty when absent.
std::string attribute(const Element& e, std::string_view name);

// Calls `target`'s handler of `type` with `value`, then those of its ancestors in `tree`, up to
// one that stops propagation, like a DOM event delegated by the page. False when no handler was
// found on the way.
bool fire(const Nodes& tree, const Element& target, EventType type, std::string value = {});
// Only `target`'s own handler.
bool fire_here(const Element& target, EventType type, std::string value = {});
// `target`'s view handler with what the page would report; false when it has none.
bool report_view(const Element& target, const ViewReport& view);

}  // namespace tavlo::view

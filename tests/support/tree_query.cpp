/*
 * Answers questions about an element tree by plain recursion over `Nodes`. A pre-order walk
 * collects the elements a predicate accepts, and the class, tag and text finders are predicates
 * over that walk. Text content joins the text nodes below a node. Firing locates the target by
 * address on a root-to-target path, then calls handlers from the target upwards, so the target
 * must be an element of that very tree, not a copy.
 */
#include "support/tree_query.hpp"

namespace tavlo::view {

namespace {

// Depth-first and pre-order: an element is tested before its children, which gives document order.
// With `first_only`, the walk stops at the first match, and the check at the loop head ends each
// enclosing level once `out` holds it.
void walk(const Nodes& nodes, const std::function<bool(const Element&)>& pred,
          std::vector<const Element*>& out, bool first_only) {
    for (const Node& n : nodes) {
        if (first_only && !out.empty()) {
            return;
        }
        const Element* e = element_of(n);
        if (e == nullptr) {
            continue;
        }
        if (pred(*e)) {
            out.push_back(e);
            if (first_only) {
                return;
            }
        }
        // In the full walk, a matching element's children are still searched, so nested matches
        // are all returned.
        walk(e->children, pred, out, first_only);
    }
}

void append_text(const Nodes& nodes, std::string& out) {
    for (const Node& n : nodes) {
        if (const Text* t = std::get_if<Text>(&n)) {
            out += t->text;
        } else {
            // Every node that is not text is taken as an element, so text from nested elements
            // joins in document order: "a", then an element holding "b", then "c" gives "abc".
            append_text(element_of(n)->children, out);
        }
    }
}

// The chain of elements from a root of `nodes` down to `target`, or empty.
bool path_to(const Nodes& nodes, const Element& target, std::vector<const Element*>& path) {
    for (const Node& n : nodes) {
        const Element* e = element_of(n);
        if (e == nullptr) {
            continue;
        }
        path.push_back(e);
        // Targets match by address, so an equal element elsewhere does not count.
        if (e == &target || path_to(e->children, target, path)) {
            return true;
        }
        // Backtracking keeps `path` as exactly the chain to the current node; on false it is back
        // to what the caller passed in.
        path.pop_back();
    }
    return false;
}

}  // namespace

std::vector<const Element*> find_all(const Nodes& tree,
                                     const std::function<bool(const Element&)>& pred) {
    std::vector<const Element*> out;
    walk(tree, pred, out, false);
    return out;
}

const Element* find_first(const Nodes& tree, const std::function<bool(const Element&)>& pred) {
    std::vector<const Element*> out;
    walk(tree, pred, out, true);
    return out.empty() ? nullptr : out.front();
}

bool has_class(const Element& e, std::string_view cls) {
    const Attribute* a = e.find_attr("class");
    // An empty `cls` never matches, and the words scanned below are never empty because each
    // starts at a non-blank character.
    if (a == nullptr || cls.empty()) {
        return false;
    }
    std::string_view rest = a->value;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \t\n\f\r");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        // The last word has no blank after it, so find_first_of gives npos and the min clamps the
        // end. For "btn btn-primary" and "btn-primary", the word "btn" fails, 3 characters go, the
        // blank is skipped and the rest matches whole.
        const std::size_t end = std::min(rest.find_first_of(" \t\n\f\r"), rest.size());
        if (rest.substr(0, end) == cls) {
            return true;
        }
        rest.remove_prefix(end);
    }
    return false;
}

std::vector<const Element*> find_by_class(const Nodes& tree, std::string_view cls) {
    return find_all(tree, [&](const Element& e) { return has_class(e, cls); });
}

const Element* find_first_by_class(const Nodes& tree, std::string_view cls) {
    return find_first(tree, [&](const Element& e) { return has_class(e, cls); });
}

std::vector<const Element*> find_by_tag(const Nodes& tree, std::string_view tag) {
    return find_all(tree, [&](const Element& e) { return e.tag == tag; });
}

const Element* find_by_text(const Nodes& tree, std::string_view tag, std::string_view text) {
    // The whole concatenated text is compared exactly, without trimming, so a label split across
    // child elements still matches.
    return find_first(tree,
                      [&](const Element& e) { return e.tag == tag && text_content(e) == text; });
}

std::string text_content(const Element& e) {
    return text_content(e.children);
}

std::string text_content(const Nodes& nodes) {
    std::string out;
    append_text(nodes, out);
    return out;
}

std::string attribute(const Element& e, std::string_view name) {
    const Attribute* a = e.find_attr(name);
    // An absent attribute and an empty one give the same result.
    return a == nullptr ? std::string() : a->value;
}

bool fire_here(const Element& target, EventType type, std::string value) {
    const Handler* h = target.handler(type);
    if (h == nullptr) {
        return false;
    }
    // A handler without a function still counts as found here, whereas report_view returns false
    // for it.
    if (h->fn) {
        h->fn(Event{type, std::move(value), {}});
    }
    return true;
}

bool report_view(const Element& target, const ViewReport& view) {
    const Handler* h = target.handler(EventType::View);
    if (h == nullptr || !h->fn) {
        return false;
    }
    h->fn(Event{EventType::View, {}, view});
    return true;
}

bool fire(const Nodes& tree, const Element& target, EventType type, std::string value) {
    std::vector<const Element*> path;
    if (!path_to(tree, target, path)) {
        return false;
    }
    bool any = false;
    // Reverse order runs from the target up to its root. A handler that stops propagation still
    // has its own function run before the loop ends.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Handler* h = (*it)->handler(type);
        if (h == nullptr) {
            continue;
        }
        any = true;
        if (h->fn) {
            h->fn(Event{type, value, {}});
        }
        if (h->stop_propagation) {
            break;
        }
    }
    return any;
}

}  // namespace tavlo::view

#pragma once
// Element trees: what a component returns. Plain values built by plain functions; the renderer
// diffs them against the tree shown in the page. Text and attribute values reach the page only
// through DOM calls (createTextNode, setAttribute), never as markup, so they are escaped by
// construction: no path here turns a string into HTML.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavlo::view {

// Node ids are given by the renderer when a node first reaches the page and kept across renders
// while the node is matched; 0 means "not shown yet".
using NodeId = std::uint32_t;

// View is no DOM event: the page reports where an element with a view handler stands in the
// area that scrolls it (see ViewReport).
enum class EventType : std::uint8_t { Click, Input, Change, MouseDown, View };
inline constexpr EventType all_event_types[] = {
    EventType::Click, EventType::Input, EventType::Change, EventType::MouseDown, EventType::View};
// "click", "input", "change", "mousedown", "view"
std::string_view event_type_name(EventType type);
std::optional<EventType> event_type_from_name(std::string_view name);

// Where an element stands in the visible part of the area that scrolls it, in CSS pixels, sent
// by the page at most once per animation frame, when it or the patch shown changed: `top` is how
// far the element's top lies above the top of the visible area (negative when it starts below
// it), `height` the height of the visible area, `item` the average height of the element's
// children that are not spacers (data-spacer), 0 when it has none.
struct ViewReport {
    double top = 0;
    double height = 0;
    double item = 0;
    friend bool operator==(const ViewReport&, const ViewReport&) = default;
};

// What a handler receives: the kind of event and the current value of the event's target element
// (the `value` of an input or select as the page holds it; empty for elements without one); a
// view event carries its report instead.
struct Event {
    EventType type = EventType::Click;
    std::string value;
    ViewReport view;
};

struct Handler {
    EventType type = EventType::Click;
    std::function<void(const Event&)> fn;  // empty: the element only stops propagation
    bool stop_propagation = false;         // handlers of ancestors are not called
};

struct Attribute {
    std::string name;
    std::string value;
    friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Text {
    std::string text;
    NodeId id = 0;  // set by the renderer
};

struct Element;
namespace detail {
struct SharedElement;
struct SharedAccess;
}  // namespace detail

// A subtree made once and placed again, by reference, in later renders: the diff skips it when
// the shown tree holds the same one at that place, so a long list costs only the rows that were
// made anew. Made by share() and by memo() (scope.hpp); read-only once made.
class Shared {
  public:
    const Element& element() const;
    const Element& operator*() const { return element(); }
    const Element* operator->() const { return &element(); }
    // The same subtree (not merely equal contents).
    friend bool operator==(const Shared& a, const Shared& b) { return a.holder_ == b.holder_; }

  private:
    friend Shared share(Element e);
    friend struct detail::SharedAccess;
    explicit Shared(std::shared_ptr<detail::SharedElement> holder) : holder_(std::move(holder)) {}
    std::shared_ptr<detail::SharedElement> holder_;
};

using Node = std::variant<Element, Text, Shared>;
using Nodes = std::vector<Node>;

struct Element {
    std::string tag;
    std::vector<Attribute> attrs;
    std::optional<std::string> key;    // matches list items across renders
    std::optional<std::string> value;  // the DOM `value` property (inputs, selects, textareas)
    std::vector<Handler> handlers;
    Nodes children;
    NodeId id = 0;  // set by the renderer

    // Builders, usable on temporaries (el("div").cls("x").add(...)) and on named elements.
    // Attribute names are checked: an invalid name, an `on...` name or the reserved `data-h-`
    // prefix is dropped (and logged), since the page must never get a markup-level handler.
    Element& attr(std::string name, std::string value) &;
    Element&& attr(std::string name, std::string value) && {
        return std::move(attr(std::move(name), std::move(value)));
    }
    Element& cls(std::string value) & { return attr("class", std::move(value)); }
    Element&& cls(std::string value) && { return std::move(cls(std::move(value))); }
    Element& style(std::string value) & { return attr("style", std::move(value)); }
    Element&& style(std::string value) && { return std::move(style(std::move(value))); }
    Element& with_key(std::string k) & {
        key = std::move(k);
        return *this;
    }
    Element&& with_key(std::string k) && { return std::move(with_key(std::move(k))); }
    Element& with_value(std::string v) & {
        value = std::move(v);
        return *this;
    }
    Element&& with_value(std::string v) && { return std::move(with_value(std::move(v))); }

    Element& add(Element child) & {
        children.emplace_back(std::move(child));
        return *this;
    }
    Element&& add(Element child) && { return std::move(add(std::move(child))); }
    Element& add(Text child) & {
        children.emplace_back(std::move(child));
        return *this;
    }
    Element&& add(Text child) && { return std::move(add(std::move(child))); }
    Element& add(Shared child) & {
        children.emplace_back(std::move(child));
        return *this;
    }
    Element&& add(Shared child) && { return std::move(add(std::move(child))); }
    Element& add(Node child) & {
        children.push_back(std::move(child));
        return *this;
    }
    Element&& add(Node child) && { return std::move(add(std::move(child))); }
    Element& add(Nodes more) &;
    Element&& add(Nodes more) && { return std::move(add(std::move(more))); }
    // Nothing when absent: `cond ? std::optional(el(...)) : std::nullopt`.
    Element& add(std::optional<Element> child) & {
        if (child) {
            children.push_back(std::move(*child));
        }
        return *this;
    }
    Element&& add(std::optional<Element> child) && { return std::move(add(std::move(child))); }
    // Appends a text node.
    Element& text(std::string t) & {
        children.push_back(Text{std::move(t)});
        return *this;
    }
    Element&& text(std::string t) && { return std::move(text(std::move(t))); }

    // Handlers. `f` takes either nothing or the Event (click, mousedown) and either the value
    // (std::string) or the Event (input, change). A second handler of the same type replaces
    // the first.
    template <class F>
    Element& on_click(F&& f, bool stop = false) & {
        return on(EventType::Click, wrap(std::forward<F>(f)), stop);
    }
    template <class F>
    Element&& on_click(F&& f, bool stop = false) && {
        return std::move(on_click(std::forward<F>(f), stop));
    }
    template <class F>
    Element& on_mousedown(F&& f, bool stop = false) & {
        return on(EventType::MouseDown, wrap(std::forward<F>(f)), stop);
    }
    template <class F>
    Element&& on_mousedown(F&& f, bool stop = false) && {
        return std::move(on_mousedown(std::forward<F>(f), stop));
    }
    template <class F>
    Element& on_input(F&& f, bool stop = false) & {
        return on(EventType::Input, wrap(std::forward<F>(f)), stop);
    }
    template <class F>
    Element&& on_input(F&& f, bool stop = false) && {
        return std::move(on_input(std::forward<F>(f), stop));
    }
    template <class F>
    Element& on_change(F&& f, bool stop = false) & {
        return on(EventType::Change, wrap(std::forward<F>(f)), stop);
    }
    template <class F>
    Element&& on_change(F&& f, bool stop = false) && {
        return std::move(on_change(std::forward<F>(f), stop));
    }
    // `f` takes the ViewReport (or the Event).
    template <class F>
    Element& on_view(F&& f) & {
        return on(EventType::View, wrap(std::forward<F>(f)), false);
    }
    template <class F>
    Element&& on_view(F&& f) && {
        return std::move(on_view(std::forward<F>(f)));
    }
    // The event goes no further up than this element (e.g. a dialog body inside a backdrop that
    // closes on click); keeps a handler of that type if there is one.
    Element& stop_propagation(EventType type) &;
    Element&& stop_propagation(EventType type) && { return std::move(stop_propagation(type)); }

    Element& on(EventType type, std::function<void(const Event&)> fn, bool stop) &;

    const Handler* handler(EventType type) const;
    const Attribute* find_attr(std::string_view name) const;

  private:
    template <class F>
    static std::function<void(const Event&)> wrap(F&& f) {
        using Fn = std::decay_t<F>;
        if constexpr (std::is_invocable_v<Fn&, const Event&>) {
            return std::function<void(const Event&)>(std::forward<F>(f));
        } else if constexpr (std::is_invocable_v<Fn&, std::string>) {
            return [g = Fn(std::forward<F>(f))](const Event& e) mutable { g(e.value); };
        } else if constexpr (std::is_invocable_v<Fn&, const ViewReport&>) {
            return [g = Fn(std::forward<F>(f))](const Event& e) mutable { g(e.view); };
        } else {
            static_assert(std::is_invocable_v<Fn&>,
                          "a handler takes (), (std::string), (ViewReport) or (Event)");
            return [g = Fn(std::forward<F>(f))](const Event&) mutable { g(); };
        }
    }
};

namespace detail {
// What the renderer keeps with a shared subtree: the node ids live in the element, so they are
// set once per page generation (see diff.cpp for when a placement makes a copy instead).
struct SharedElement {
    Element element;
    std::uint64_t generation = 0;  // the IdAllocator generation its ids belong to
};
struct SharedAccess {
    static SharedElement& holder(const Shared& s) { return *s.holder_; }
    static Shared make(std::shared_ptr<SharedElement> h) { return Shared(std::move(h)); }
};
}  // namespace detail

inline const Element& Shared::element() const {
    return holder_->element;
}

// Makes `e` a shared subtree.
inline Shared share(Element e) {
    return Shared(std::make_shared<detail::SharedElement>(detail::SharedElement{std::move(e)}));
}

// The element a node is or holds; null for text.
inline const Element* element_of(const Node& n) {
    if (const Element* e = std::get_if<Element>(&n)) {
        return e;
    }
    if (const Shared* s = std::get_if<Shared>(&n)) {
        return &s->element();
    }
    return nullptr;
}

inline Element el(std::string tag) {
    Element e;
    e.tag = std::move(tag);
    return e;
}
inline Text text(std::string t) {
    return Text{std::move(t)};
}

// A list of nodes, moved in. Prefer it to `Nodes{a, b}`: an initializer list copies every
// element, subtree and all.
template <class... N>
Nodes nodes(N&&... n) {
    Nodes out;
    out.reserve(sizeof...(n));
    (out.emplace_back(std::forward<N>(n)), ...);
    return out;
}

// True for a name the page may carry as an attribute set by a component.
bool is_allowed_attribute_name(std::string_view name);
// True for a tag name createElement accepts ([A-Za-z][A-Za-z0-9-]*).
bool is_valid_tag_name(std::string_view name);

}  // namespace tavlo::view

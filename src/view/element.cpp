/*
 * Implements the element builders and the name checks behind them. attr passes every name through
 * is_allowed_attribute_name, logging and dropping a rejected one, and otherwise overwrites an
 * attribute of that name or appends it. on and stop_propagation likewise reuse an existing handler
 * of the type instead of adding a second. The event names map both ways, and is_valid_tag_name is
 * the check the diff applies before creating an element. Every character test is ASCII only.
 */
#include "view/element.hpp"

#include <algorithm>

#include "base/logging.hpp"
#include "base/text.hpp"

namespace tavlo::view {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII case-insensitive, so "ONCLICK" and "Data-H-Click" are caught as well as the lower-case
// forms.
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string_view event_type_name(EventType type) {
    switch (type) {
        case EventType::Click:
            return "click";
        case EventType::Input:
            return "input";
        case EventType::Change:
            return "change";
        case EventType::MouseDown:
            return "mousedown";
        case EventType::View:
            return "view";
    }
    // Reached only for a value outside the enumerators, such as one cast from a stray integer; it
    // falls back to the click name.
    return "click";
}

// Accepts exactly the names event_type_name returns, compared case-sensitively; any other name
// gives nullopt.
std::optional<EventType> event_type_from_name(std::string_view name) {
    for (EventType t : all_event_types) {
        if (event_type_name(t) == name) {
            return t;
        }
    }
    return std::nullopt;
}

bool is_valid_tag_name(std::string_view name) {
    // An empty name fails here, and so does one starting with a digit or hyphen.
    if (name.empty() || !is_alpha(name.front())) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return is_alpha(c) || is_digit(c) || c == '-'; });
}

bool is_allowed_attribute_name(std::string_view name) {
    if (name.empty() || !is_alpha(name.front())) {
        return false;
    }
    // Unlike tag names, attribute names may also hold '_', '.' and ':' after the first letter,
    // e.g. xlink:href.
    const bool chars_ok = std::all_of(name.begin(), name.end(), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '-' || c == '_' || c == '.' || c == ':';
    });
    // `on...` would be an inline script handler; `data-h-` carries our own handler ids.
    return chars_ok && !starts_with_ignoring_case(name, "on") &&
           !starts_with_ignoring_case(name, "data-h-");
}

Element& Element::attr(std::string name, std::string value) & {
    if (!is_allowed_attribute_name(name)) {
        log::error(log::shared_target(), "Attribute `{}` dropped from <{}>: not an allowed name",
                   name, tag);
        return *this;
    }
    // A repeated name keeps its position and takes the new value, so this builder never stores a
    // name twice.
    for (Attribute& a : attrs) {
        if (a.name == name) {
            a.value = std::move(value);
            return *this;
        }
    }
    attrs.push_back(Attribute{std::move(name), std::move(value)});
    return *this;
}

Element& Element::add(Nodes more) & {
    // An empty child list takes the incoming vector whole instead of moving it element by element.
    if (children.empty()) {
        children = std::move(more);
        return *this;
    }
    children.reserve(children.size() + more.size());
    for (Node& n : more) {
        children.push_back(std::move(n));
    }
    return *this;
}

Element& Element::on(EventType type, std::function<void(const Event&)> fn, bool stop) & {
    for (Handler& h : handlers) {
        if (h.type == type) {
            h.fn = std::move(fn);
            // Replacing the function never clears a stop set earlier, e.g. by stop_propagation
            // before on_click.
            h.stop_propagation = h.stop_propagation || stop;
            return *this;
        }
    }
    handlers.push_back(Handler{type, std::move(fn), stop});
    return *this;
}

Element& Element::stop_propagation(EventType type) & {
    for (Handler& h : handlers) {
        if (h.type == type) {
            h.stop_propagation = true;
            return *this;
        }
    }
    // A later on() for this type fills in the function and keeps this stop.
    handlers.push_back(Handler{type, {}, true});
    return *this;
}

const Handler* Element::handler(EventType type) const {
    for (const Handler& h : handlers) {
        if (h.type == type) {
            return &h;
        }
    }
    return nullptr;
}

const Attribute* Element::find_attr(std::string_view name) const {
    for (const Attribute& a : attrs) {
        if (a.name == name) {
            return &a;
        }
    }
    return nullptr;
}

}  // namespace tavlo::view

#include "view/diff.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "base/logging.hpp"

namespace tavlo::view {

std::string handler_attribute(EventType type) {
    std::string name = "data-h-";
    name += event_type_name(type);
    return name;
}

unsigned handler_bits(const Element& e) {
    unsigned bits = 0;
    for (const Handler& h : e.handlers) {
        bits |= 1u << static_cast<unsigned>(h.type);
    }
    return bits;
}

namespace {

using detail::SharedAccess;
using detail::SharedElement;

const std::string* key_of(const Node& n) {
    const Element* e = element_of(n);
    return e != nullptr && e->key ? &*e->key : nullptr;
}

NodeId id_of(const Node& n) {
    if (const Text* t = std::get_if<Text>(&n)) {
        return t->id;
    }
    return element_of(n)->id;
}

bool same_kind(const Node& a, const Node& b) {
    const Element* ea = element_of(a);
    const Element* eb = element_of(b);
    if (ea == nullptr || eb == nullptr) {
        return ea == eb;
    }
    return ea->tag == eb->tag;
}

bool same_key(const Node& a, const Node& b) {
    const std::string* ka = key_of(a);
    const std::string* kb = key_of(b);
    if (ka == nullptr || kb == nullptr) {
        return ka == kb;
    }
    return *ka == *kb;
}

// Positions (into `seq`) of one longest strictly increasing subsequence: the matched children
// that can stay where they are while the others move around them.
std::vector<char> longest_increasing(const std::vector<int>& seq) {
    std::vector<int> tails;  // index into seq of the smallest tail of each length
    std::vector<int> prev(seq.size(), -1);
    for (int i = 0; i < static_cast<int>(seq.size()); ++i) {
        auto it = std::lower_bound(tails.begin(), tails.end(), seq[i],
                                   [&](int t, int v) { return seq[t] < v; });
        if (it != tails.begin()) {
            prev[i] = *(it - 1);
        }
        if (it == tails.end()) {
            tails.push_back(i);
        } else {
            *it = i;
        }
    }
    std::vector<char> keep(seq.size(), 0);
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = prev[i]) {
        keep[i] = 1;
    }
    return keep;
}

// Whether every old child already stands where its new one does: same kind and key, pairwise.
bool aligned(const Nodes& old, const Nodes& next) {
    if (old.size() != next.size()) {
        return false;
    }
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (!same_kind(old[i], next[i]) || !same_key(old[i], next[i])) {
            return false;
        }
    }
    return true;
}

// Pairs each keyed new child with the old child of its key, when that one is of the same kind
// and not taken yet.
void match_keyed(const Nodes& old, const Nodes& next, std::vector<int>& match,
                 std::vector<char>& used) {
    const bool any_keyed =
        std::any_of(next.begin(), next.end(), [](const Node& n) { return key_of(n) != nullptr; });
    if (any_keyed) {
        std::unordered_map<std::string_view, int> by_key;
        by_key.reserve(old.size());
        for (int j = 0; j < static_cast<int>(old.size()); ++j) {
            if (const std::string* k = key_of(old[j])) {
                by_key.emplace(*k, j);  // a repeated old key: only the first can match
            }
        }
        for (std::size_t i = 0; i < next.size(); ++i) {
            const std::string* k = key_of(next[i]);
            if (k == nullptr) {
                continue;
            }
            auto it = by_key.find(*k);
            if (it != by_key.end() && !used[it->second] && same_kind(old[it->second], next[i])) {
                match[i] = it->second;
                used[it->second] = 1;
            }
        }
    }
}

// Pairs the unkeyed new children with the unkeyed old ones in order, where the kinds agree.
void match_unkeyed(const Nodes& old, const Nodes& next, std::vector<int>& match,
                   std::vector<char>& used) {
    std::vector<int> old_unkeyed;
    for (int j = 0; j < static_cast<int>(old.size()); ++j) {
        if (key_of(old[j]) == nullptr) {
            old_unkeyed.push_back(j);
        }
    }
    std::size_t u = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (key_of(next[i]) != nullptr) {
            continue;
        }
        if (u < old_unkeyed.size()) {
            const int j = old_unkeyed[u++];
            if (same_kind(old[j], next[i])) {
                match[i] = j;
                used[j] = 1;
            }
        }
    }
}

class Differ {
  public:
    Differ(IdAllocator& ids, std::vector<Mutation>& out) : ids_(ids), out_(out) {}

    void children(NodeId parent, const Nodes& old, Nodes& next, bool svg) {
        if (aligned(old, next)) {
            for (std::size_t i = 0; i < old.size(); ++i) {
                update(old[i], next[i], svg);
            }
            return;
        }

        std::vector<int> match(next.size(), -1);
        std::vector<char> used(old.size(), 0);
        match_keyed(old, next, match, used);
        match_unkeyed(old, next, match, used);

        for (std::size_t j = 0; j < old.size(); ++j) {
            if (!used[j]) {
                Mutation m;
                m.kind = MutationKind::Remove;
                m.node = id_of(old[j]);
                out_.push_back(std::move(m));
            }
        }

        std::vector<int> seq;
        std::vector<int> seq_pos(next.size(), -1);
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (match[i] >= 0) {
                seq_pos[i] = static_cast<int>(seq.size());
                seq.push_back(match[i]);
            }
        }
        const std::vector<char> stays = longest_increasing(seq);

        // Last to first, so the sibling each node goes before is already in its final place.
        for (std::size_t r = next.size(); r-- > 0;) {
            const NodeId before = r + 1 < next.size() ? id_of(next[r + 1]) : 0;
            Mutation m;
            m.parent = parent;
            m.before = before;
            if (match[r] < 0) {
                m.kind = MutationKind::InsertTree;
                m.node = create(next[r]);
                m.tree = &next[r];
                m.svg = svg;
                out_.push_back(std::move(m));
                continue;
            }
            update(old[match[r]], next[r], svg);
            if (!stays[seq_pos[r]]) {
                m.kind = MutationKind::Move;
                m.node = id_of(next[r]);
                out_.push_back(std::move(m));
            }
        }
    }

  private:
    // The element of `node` for this placement, written by the diff. A shared subtree with ids of
    // this generation is, or was, shown at another place: this place gets a copy of its own.
    Element& placed(Node& node) {
        Shared* s = std::get_if<Shared>(&node);
        if (s == nullptr) {
            return std::get<Element>(node);
        }
        SharedElement* h = &SharedAccess::holder(*s);
        if (h->generation == ids_.generation() && h->element.id != 0) {
            node = SharedAccess::make(std::make_shared<SharedElement>(SharedElement{h->element}));
            h = &SharedAccess::holder(std::get<Shared>(node));
        }
        h->generation = ids_.generation();
        return h->element;
    }

    // Gives the new subtree its ids, in document order; the page gives them out in the same
    // order when it builds the subtree from the InsertTree mutation.
    NodeId create(Node& node) {
        if (Text* t = std::get_if<Text>(&node)) {
            t->id = ids_.next();
            return t->id;
        }
        Element& e = placed(node);
        if (!is_valid_tag_name(e.tag)) {
            log::error(log::shared_target(), "Element with invalid tag `{}` shown as a span",
                       e.tag);
            e.tag = "span";
        }
        e.id = ids_.next();
        for (Node& child : e.children) {
            create(child);
        }
        return e.id;
    }

    void update(const Node& old, Node& next, bool svg) {
        if (const Text* ot = std::get_if<Text>(&old)) {
            Text& nt = std::get<Text>(next);
            nt.id = ot->id;
            if (nt.text != ot->text) {
                Mutation m;
                m.kind = MutationKind::SetText;
                m.node = nt.id;
                m.value = nt.text;
                out_.push_back(std::move(m));
            }
            return;
        }
        if (const Shared* ns = std::get_if<Shared>(&next)) {
            const Shared* os = std::get_if<Shared>(&old);
            if (os != nullptr && *os == *ns) {
                return;  // the very subtree the page shows here: nothing in it changed
            }
        }
        const Element& o = *element_of(old);
        Element& n = placed(next);
        n.id = o.id;
        n.tag = o.tag;  // equal, but keeps a substituted tag
        attributes(o, n);
        handlers(o, n);
        const std::size_t before_children = out_.size();
        children(n.id, o.children, n.children, svg || n.tag == "svg");
        const bool children_changed = out_.size() != before_children;
        if (n.value &&
            (!o.value || *o.value != *n.value || (children_changed && n.tag == "select"))) {
            set_value(n.id, *n.value);
        }
    }

    void attributes(const Element& o, const Element& n) {
        // Usually the same names in the same order: compare values only.
        if (o.attrs.size() == n.attrs.size()) {
            bool same_names = true;
            for (std::size_t i = 0; i < n.attrs.size() && same_names; ++i) {
                same_names = o.attrs[i].name == n.attrs[i].name;
            }
            if (same_names) {
                for (std::size_t i = 0; i < n.attrs.size(); ++i) {
                    if (o.attrs[i].value != n.attrs[i].value) {
                        set_attribute(n.id, n.attrs[i]);
                    }
                }
                return;
            }
        }
        for (const Attribute& a : n.attrs) {
            const Attribute* was = o.find_attr(a.name);
            if (was == nullptr || was->value != a.value) {
                set_attribute(n.id, a);
            }
        }
        for (const Attribute& a : o.attrs) {
            if (n.find_attr(a.name) == nullptr) {
                Mutation m;
                m.kind = MutationKind::RemoveAttribute;
                m.node = n.id;
                m.name = a.name;
                out_.push_back(std::move(m));
            }
        }
    }

    // The handler attribute's value is the node id, which a matched node keeps, so only a
    // handler appearing or going away touches the page.
    void handlers(const Element& o, const Element& n) {
        if (o.handlers.empty() && n.handlers.empty()) {
            return;
        }
        for (EventType t : all_event_types) {
            const bool had = o.handler(t) != nullptr;
            const bool has = n.handler(t) != nullptr;
            if (had == has) {
                continue;
            }
            Mutation m;
            m.kind = has ? MutationKind::SetAttribute : MutationKind::RemoveAttribute;
            m.node = n.id;
            m.name = handler_attribute(t);
            if (has) {
                m.value = std::to_string(n.id);
            }
            out_.push_back(std::move(m));
        }
    }

    void set_attribute(NodeId id, const Attribute& a) {
        Mutation m;
        m.kind = MutationKind::SetAttribute;
        m.node = id;
        m.name = a.name;
        m.value = a.value;
        out_.push_back(std::move(m));
    }

    void set_value(NodeId id, const std::string& value) {
        Mutation m;
        m.kind = MutationKind::SetValue;
        m.node = id;
        m.value = value;
        out_.push_back(std::move(m));
    }

    IdAllocator& ids_;
    std::vector<Mutation>& out_;
};

}  // namespace

std::vector<Mutation> diff_trees(const Nodes& shown, Nodes& next, IdAllocator& ids) {
    std::vector<Mutation> out;
    Differ(ids, out).children(root_node_id, shown, next, false);
    return out;
}

}  // namespace tavlo::view

#pragma once
// The keyed diff: compares the tree the page shows with a newly rendered one and lists the DOM
// mutations that turn the first into the second. Children are matched by key where they have
// one, otherwise by position among the unkeyed children and by tag; matched nodes keep their node
// id and DOM node (rows move, they are not re-created), unmatched ones are created or removed.

#include <cstdint>
#include <string>
#include <vector>

#include "view/element.hpp"

namespace tavlo::view {

// The node id of the page's mount point (the body); the top-level nodes are its children.
inline constexpr NodeId root_node_id = 1;

enum class MutationKind : std::uint8_t {
    InsertTree,       // parent, before, node, tree, svg: a new subtree placed before `before`
                      // (0: appended); its nodes take the ids node, node + 1, ... in document
                      // order; svg: the parent is inside an svg element
    Move,             // parent, node, before: place an existing node
    Remove,           // node (with its subtree)
    SetAttribute,     // node, name, value
    RemoveAttribute,  // node, name
    SetText,          // node, value
    SetValue,         // node, value: the `value` property
};

struct Mutation {
    MutationKind kind = MutationKind::Remove;
    NodeId node = 0;
    NodeId parent = 0;
    NodeId before = 0;
    std::string name;
    std::string value;
    bool svg = false;
    // InsertTree: the new subtree in the rendered tree, read when the patch is written (the tree
    // outlives it), so a first render copies no text or attribute.
    const Node* tree = nullptr;
    friend bool operator==(const Mutation&, const Mutation&) = default;
};

class IdAllocator {
  public:
    NodeId next() { return ++last_; }
    // A new page: ids start again and the ids kept in shared subtrees lapse.
    void reset() {
        last_ = root_node_id;
        ++generation_;
    }
    std::uint64_t generation() const { return generation_; }

  private:
    NodeId last_ = root_node_id;
    std::uint64_t generation_ = 1;
};

// The attribute that carries a handler to the page: `data-h-click` and so on; its value is the
// element's node id.
std::string handler_attribute(EventType type);
// The handlers of an element as bits: 1 << EventType (click 1, input 2, change 4, mousedown 8,
// view 16).
unsigned handler_bits(const Element& e);

// Diffs the children of the mount point. `next` receives node ids: copied from the matched nodes
// of `shown`, new ones from `ids`. `shown` must be a tree that went through this function before
// (its ids set), or empty.
//
// A shared subtree matched with itself is skipped whole. A shared subtree that already carries
// ids of this generation (it is, or was, shown somewhere) and is placed anywhere else is copied
// for that place, so one subtree never stands for two places of the page; the copy replaces it
// in `next`.
std::vector<Mutation> diff_trees(const Nodes& shown, Nodes& next, IdAllocator& ids);

}  // namespace tavlo::view

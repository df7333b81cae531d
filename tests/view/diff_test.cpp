/*
 * Tests diff_trees, which compares the tree on show with the next one and returns mutations for
 * the page. Each mutation list is applied to ModelDom, a map-based model of the page's DOM, and
 * the model is then checked against the next tree, including the node ids the tree carries after
 * the diff. Session chains the renders: it diffs against what is shown, applies the result, checks
 * it, and keeps the new tree, while its IdAllocator persists across calls. Some tests check the
 * mutation list itself (moves, attributes, handlers, values, svg marks, shared subtrees), and two
 * seeded random tests run 300 rounds each.
 */
#include "view/diff.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavlo::view {
namespace {

using ::testing::IsEmpty;

// A model of the page's DOM that applies mutations the way applier.js does, so a diff can be
// checked by its outcome and not only by its list.
class ModelDom {
  public:
    // In a text node, tag_or_text holds the text; in an element, it holds the tag. A parent of 0
    // means the node sits under no other node.
    struct N {
        bool text = false;
        std::string tag_or_text;
        // True for an svg element and for everything built beneath one.
        bool svg = false;
        std::map<std::string, std::string> attrs;
        // The value property, kept apart from attributes because only SetValue changes it.
        std::string value;
        std::vector<NodeId> children;
        NodeId parent = 0;
    };

    // The model starts with just the root and no children; every top-level insert names the root
    // as its parent.
    ModelDom() { nodes_[root_node_id] = N{}; }

    // Mutations are applied in list order, so an insert or move that names a `before` sibling
    // needs that sibling already in place. A failed ASSERT returns from apply and skips the rest
    // of the list.
    void apply(const std::vector<Mutation>& ms) {
        for (const Mutation& m : ms) {
            switch (m.kind) {
                case MutationKind::InsertTree: {
                    ASSERT_NE(m.tree, nullptr);
                    // The inserted subtree takes consecutive ids starting at m.node, and build
                    // checks that each one is new.
                    NodeId next = m.node;
                    const NodeId root = build(*m.tree, m.svg, next);
                    ASSERT_EQ(root, m.node);
                    // Placing comes after building, so the whole subtree joins the page in one
                    // step.
                    place(m);
                    break;
                }
                case MutationKind::Move:
                    // A move must name a node that is already placed; a node that was never
                    // inserted still has parent 0.
                    ASSERT_NE(at(m.node).parent, 0u) << "move of a new node";
                    ++moves;
                    place(m);
                    break;
                case MutationKind::Remove:
                    // Detaching first removes the id from its parent's child list; forget then
                    // erases the node and its whole subtree from the map.
                    detach(m.node);
                    forget(m.node);
                    break;
                case MutationKind::SetAttribute:
                    at(m.node).attrs[m.name] = m.value;
                    break;
                case MutationKind::RemoveAttribute:
                    at(m.node).attrs.erase(m.name);
                    break;
                case MutationKind::SetText:
                    // SetText is valid only on a text node; on an element this fails the test.
                    ASSERT_TRUE(at(m.node).text);
                    at(m.node).tag_or_text = m.value;
                    break;
                case MutationKind::SetValue:
                    at(m.node).value = m.value;
                    break;
            }
        }
    }

    // Checks that the DOM below the root is `tree`, with the tree's ids.
    void expect_shows(const Nodes& tree) const { expect_children(root_node_id, tree, false); }
    // The root counts too, so a page holding one div with one text node has a size of 3.
    std::size_t size() const { return nodes_.size(); }
    int moves = 0;

  private:
    // As the applier builds a subtree: ids in document order from `next`.
    NodeId build(const Node& node, bool svg, NodeId& next) {
        // Ids follow document order: <p>hi<b>!</b></p> built from 10 gives p 10, "hi" 11, b 12 and
        // "!" 13.
        const NodeId id = next++;
        EXPECT_FALSE(nodes_.contains(id)) << "id reused: " << id;
        N n;
        if (const Text* t = std::get_if<Text>(&node)) {
            n.text = true;
            n.tag_or_text = t->text;
            nodes_[id] = n;
            return id;
        }
        const Element& e = *element_of(node);
        n.tag_or_text = e.tag;
        // An svg element is marked itself, and the flag passes down to every descendant through
        // the recursive calls.
        n.svg = svg || e.tag == "svg";
        for (const Attribute& a : e.attrs) {
            n.attrs[a.name] = a.value;
        }
        // Each event bit set on the element becomes an attribute that holds the node's own id,
        // e.g. a click handler on node 7 gives data-h-click="7".
        for (EventType t : all_event_types) {
            if (handler_bits(e) & (1u << static_cast<unsigned>(t))) {
                n.attrs[handler_attribute(t)] = std::to_string(id);
            }
        }
        // An element without a value gets "", the same as an untouched page node.
        n.value = e.value.value_or("");
        nodes_[id] = n;
        for (const Node& child : e.children) {
            // `next` is shared by reference, so a sibling's ids start after all of the previous
            // sibling's descendants.
            const NodeId c = build(child, n.svg, next);
            nodes_[c].parent = id;
            nodes_[id].children.push_back(c);
        }
        return id;
    }

    // For an unknown id this records a failure and returns dummy_, so the caller can keep going;
    // anything written to dummy_ is thrown away.
    N& at(NodeId id) {
        auto it = nodes_.find(id);
        EXPECT_NE(it, nodes_.end()) << "unknown id " << id;
        return it == nodes_.end() ? dummy_ : it->second;
    }
    // Does nothing for a node that is not placed, so it can run before every place.
    void detach(NodeId id) {
        N& n = at(id);
        if (n.parent != 0) {
            auto& sib = at(n.parent).children;
            sib.erase(std::find(sib.begin(), sib.end(), id));
            n.parent = 0;
        }
    }
    // Children are erased before their parent, while the parent's child list can still be read.
    void forget(NodeId id) {
        for (NodeId c : at(id).children) {
            forget(c);
        }
        nodes_.erase(id);
    }
    // Detaching first makes a move within one parent leave no second copy of the id behind. A
    // `before` of 0 means append at the end.
    void place(const Mutation& m) {
        detach(m.node);
        auto& sib = at(m.parent).children;
        auto pos = sib.end();
        if (m.before != 0) {
            pos = std::find(sib.begin(), sib.end(), m.before);
            ASSERT_NE(pos, sib.end()) << "before " << m.before << " is not a child";
        }
        sib.insert(pos, m.node);
        at(m.node).parent = m.parent;
    }
    // Compares child counts, then each child in order: its id, its text or tag, its inherited svg
    // flag, and its attributes, which must match exactly the element's attributes plus one handler
    // attribute per handler.
    void expect_children(NodeId parent, const Nodes& tree, bool in_svg) const {
        const N& p = nodes_.at(parent);
        ASSERT_EQ(p.children.size(), tree.size()) << "children of " << parent;
        for (std::size_t i = 0; i < tree.size(); ++i) {
            const N& n = nodes_.at(p.children[i]);
            if (const Text* t = std::get_if<Text>(&tree[i])) {
                EXPECT_EQ(t->id, p.children[i]);
                EXPECT_TRUE(n.text);
                EXPECT_EQ(n.tag_or_text, t->text);
                continue;
            }
            const Element& e = *element_of(tree[i]);
            EXPECT_EQ(e.id, p.children[i]);
            EXPECT_EQ(n.tag_or_text, e.tag);
            EXPECT_FALSE(n.text);
            EXPECT_EQ(n.svg, in_svg || e.tag == "svg") << "<" << e.tag << "> " << e.id;
            std::map<std::string, std::string> want;
            for (const Attribute& a : e.attrs) {
                want[a.name] = a.value;
            }
            for (const Handler& h : e.handlers) {
                // Every handler, including one that only stops propagation, expects an attribute
                // that holds the element's id.
                want[handler_attribute(h.type)] = std::to_string(e.id);
            }
            EXPECT_EQ(n.attrs, want) << "attributes of <" << e.tag << "> " << e.id;
            // When the tree gives no value, whatever the model holds is accepted, the same way the
            // page keeps what the operator typed.
            if (e.value) {
                EXPECT_EQ(n.value, *e.value);
            }
            expect_children(p.children[i], e.children, n.svg);
        }
    }

    std::map<NodeId, N> nodes_;
    N dummy_;
};

// A row shaped like the job list's.
Element row(const std::string& key, const std::string& title, const std::string& status) {
    // Six nodes per row: the keyed div, the status span, the h3 and its text, the button and its
    // text, which the size checks below count on.
    return el("div")
        .with_key(key)
        .cls("job-row status-" + status)
        .add(el("span").cls("status-dot"))
        .add(el("h3").text(title))
        .add(el("button").cls("btn").text("Reprint").on_click([] {}));
}

// Every row is titled "file " plus its key with status "done", so equal key lists give equal
// trees.
Nodes list_of(const std::vector<std::string>& keys) {
    Element list = el("div").cls("list");
    for (const auto& k : keys) {
        list.add(row(k, "file " + k, "done"));
    }
    return {std::move(list)};
}

std::vector<MutationKind> kinds(const std::vector<Mutation>& ms) {
    std::vector<MutationKind> out;
    for (const auto& m : ms) {
        out.push_back(m.kind);
    }
    return out;
}

int count(const std::vector<Mutation>& ms, MutationKind k) {
    return static_cast<int>(
        std::count_if(ms.begin(), ms.end(), [&](const Mutation& m) { return m.kind == k; }));
}

// Expects the list element as the first top-level node and returns the id of its child i.
NodeId id_of_row(const Nodes& tree, std::size_t i) {
    return element_of(element_of(tree[0])->children[i])->id;
}

struct Session {
    IdAllocator ids;
    ModelDom dom;
    Nodes shown;
    // Checks the model against `next` after the diff has given its nodes their ids, and only then
    // replaces `shown`, so the following diff compares against this tree.
    std::vector<Mutation> show(Nodes next) {
        auto ms = diff_trees(shown, next, ids);
        dom.apply(ms);
        dom.expect_shows(next);
        shown = std::move(next);
        return ms;
    }
};

TEST(Diff, FirstRenderInsertsEachTopLevelSubtreeWithIdsInDocumentOrder) {
    Session s;
    const auto ms =
        s.show({el("p").cls("a").text("hi").on_click([] {}).add(el("b").text("!")), text("tail")});
    // A first render holds no updates, only one insert per top-level node.
    ASSERT_EQ(kinds(ms),
              (std::vector<MutationKind>{MutationKind::InsertTree, MutationKind::InsertTree}));
    // Last to first: the tail goes in first, the paragraph before it.
    EXPECT_EQ(ms[0].tree, &s.shown[1]);
    EXPECT_EQ(ms[1].tree, &s.shown[0]);
    EXPECT_EQ(ms[1].parent, root_node_id);
    // The paragraph goes in before the tail node inserted just ahead of it, which is why the
    // inserts run last to first.
    EXPECT_EQ(ms[1].before, ms[0].node);
    const Element& p = std::get<Element>(s.shown[0]);
    const Element& b = std::get<Element>(p.children[1]);
    EXPECT_EQ((std::vector<NodeId>{p.id, std::get<Text>(p.children[0]).id, b.id,
                                   std::get<Text>(b.children[0]).id}),
              (std::vector<NodeId>{ms[1].node, ms[1].node + 1, ms[1].node + 2, ms[1].node + 3}));
    // Only the click bit is set, because the paragraph has one click handler.
    EXPECT_EQ(handler_bits(p), 1u);
}

TEST(Diff, SameTreeAgainChangesNothing) {
    Session s;
    s.show(list_of({"a", "b", "c"}));
    EXPECT_THAT(s.show(list_of({"a", "b", "c"})), IsEmpty());
}

// Rotating d to the front takes one move of d before a, and no other row is touched.
TEST(Diff, KeyedRowsAreMovedNotRecreated) {
    Session s;
    s.show(list_of({"a", "b", "c", "d"}));
    const NodeId d = id_of_row(s.shown, 3);
    const auto ms = s.show(list_of({"d", "a", "b", "c"}));
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].kind, MutationKind::Move);
    EXPECT_EQ(ms[0].node, d);
    EXPECT_EQ(ms[0].before, id_of_row(s.shown, 1));
    EXPECT_EQ(id_of_row(s.shown, 0), d);
}

TEST(Diff, RemovedAndAddedKeysTouchOnlyThoseRows) {
    Session s;
    s.show(list_of({"a", "b", "c"}));
    const NodeId b = id_of_row(s.shown, 1);
    const auto ms = s.show(list_of({"a", "c", "e"}));
    EXPECT_EQ(count(ms, MutationKind::Remove), 1);
    // The removal comes first in the list.
    EXPECT_EQ(ms.front().node, b);
    EXPECT_EQ(count(ms, MutationKind::Move), 0);
    EXPECT_EQ(count(ms, MutationKind::InsertTree), 1);  // the new row, whole
    EXPECT_EQ(count(ms, MutationKind::SetAttribute) + count(ms, MutationKind::SetText), 0);
}

TEST(Diff, ChangedAttributeAndTextAreTheOnlyMutations) {
    Session s;
    Nodes before = {el("div").attr("title", "t").attr("class", "x").text("one")};
    s.show(std::move(before));
    const auto ms = s.show({el("div").attr("class", "y").text("two")});
    ASSERT_EQ(ms.size(), 3u) << ::testing::PrintToString(kinds(ms));
    // The order is set attributes, then removed ones, then text: class changes, title goes away,
    // and the text node's content changes.
    EXPECT_EQ(ms[0].kind, MutationKind::SetAttribute);
    EXPECT_EQ(ms[0].name, "class");
    EXPECT_EQ(ms[0].value, "y");
    EXPECT_EQ(ms[1].kind, MutationKind::RemoveAttribute);
    EXPECT_EQ(ms[1].name, "title");
    EXPECT_EQ(ms[2].kind, MutationKind::SetText);
    EXPECT_EQ(ms[2].value, "two");
}

TEST(Diff, UnkeyedChildrenMatchByPositionAndTag) {
    Session s;
    s.show({el("main").add(el("p").text("a")).add(el("p").text("b"))});
    const NodeId main = std::get<Element>(s.shown[0]).id;
    // Same tags: updated in place. Another tag in the second place: re-created there.
    const auto ms = s.show({el("main").add(el("p").text("x")).add(el("ul"))});
    // The first p keeps its node and gets new text; the second p gives way to a ul that is
    // inserted whole.
    EXPECT_EQ(count(ms, MutationKind::SetText), 1);
    EXPECT_EQ(count(ms, MutationKind::Remove), 1);
    EXPECT_EQ(count(ms, MutationKind::InsertTree), 1);
    EXPECT_EQ(std::get<Element>(s.shown[0]).id, main);
}

TEST(Diff, HandlerAttributesFollowThePresenceOfHandlersOnly) {
    Session s;
    s.show({el("button").on_click([] {})});
    // A new closure for the same event: nothing for the page.
    EXPECT_THAT(s.show({el("button").on_click([] { (void)0; })}), IsEmpty());
    auto ms = s.show({el("button").on_mousedown([] {})});
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].kind, MutationKind::RemoveAttribute);
    // Swapping click for mousedown removes one handler attribute and adds the other.
    EXPECT_EQ(ms[0].name, "data-h-click");
    EXPECT_EQ(ms[1].kind, MutationKind::SetAttribute);
    EXPECT_EQ(ms[1].name, "data-h-mousedown");
    ms = s.show({el("button").stop_propagation(EventType::MouseDown)});
    EXPECT_THAT(ms, IsEmpty()) << "a stop-only handler still needs its id on the page";
}

TEST(Diff, ValueIsSetAfterChildrenAndOnlyWhenItChanges) {
    Session s;
    auto select = [](const std::string& value, std::vector<std::string> options) {
        Element e = el("select").with_value(value);
        for (auto& o : options) {
            e.add(el("option").with_key(o).attr("value", o).text(o));
        }
        return e;
    };
    auto ms = s.show({select("b", {"a", "b"})});
    EXPECT_EQ(kinds(ms), std::vector<MutationKind>{MutationKind::InsertTree})
        << "a new select brings its value along";
    EXPECT_THAT(s.show({select("b", {"a", "b"})}), IsEmpty());
    ms = s.show({select("a", {"a", "b"})});
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].kind, MutationKind::SetValue);
    // Options changed under an unchanged value: set it again, the page may have lost it.
    ms = s.show({select("a", {"a", "c"})});
    // After the options change, SetValue comes last, once the new children are in place.
    EXPECT_EQ(ms.back().kind, MutationKind::SetValue);
    // An input whose value is not given is left as the operator typed it.
    s.show({el("input").with_value("x")});
    EXPECT_THAT(s.show({el("input")}), IsEmpty());
}

TEST(Diff, SvgElementsAndTheirDescendantsAreMarked) {
    Session s;
    auto icon = [](int paths) {
        Element svg = el("svg").attr("viewBox", "0 0 16 16");
        for (int i = 0; i < paths; ++i) {
            svg.add(el("path").attr("d", "M" + std::to_string(i)));
        }
        return Nodes{el("div").add(std::move(svg))};
    };
    auto ms = s.show(icon(1));
    ASSERT_EQ(ms.size(), 1u);
    // The inserted root is a div outside any svg, so the insert is not marked, even though its
    // subtree holds an svg.
    EXPECT_FALSE(ms[0].svg);
    ms = s.show(icon(2));  // a path added inside the shown svg
    ASSERT_EQ(ms.size(), 1u);
    // The new path is inserted straight under the shown svg, so the insert is marked svg.
    EXPECT_TRUE(ms[0].svg);
}

// No counts are checked: Session's model check alone must hold with repeated keys, whether the
// keys grow, shrink or reorder.
TEST(Diff, RepeatedKeysStillShowEveryRow) {
    Session s;
    s.show(list_of({"a", "a", "b"}));
    s.show(list_of({"b", "a", "a", "a"}));
    s.show(list_of({"a"}));
}

TEST(Diff, TextAndElementsMixedWithKeyedRows) {
    Session s;
    auto tree = [](std::vector<std::string> keys, bool note) {
        Element list = el("ul");
        // A text node ahead of the keyed items, and an optional unkeyed em after them, mix
        // positional and keyed matching in one child list.
        list.text("head");
        for (auto& k : keys) {
            list.add(el("li").with_key(k).text(k));
        }
        if (note) {
            list.add(el("em").text("note"));
        }
        return Nodes{std::move(list)};
    };
    s.show(tree({"1", "2"}, true));
    s.show(tree({"2", "3", "1"}, false));
    s.show(tree({}, true));
}

// Each round drops about one key in six, inserts up to three new keys at random places, swaps up
// to two pairs, and picks each row's status at random, so attributes change too. new keys come
// from next_key, so no key repeats.
TEST(Diff, RandomKeyedListChangesKeepTheModelDomInStepAndReuseRows) {
    std::mt19937 rng(12345);  // fixed: the same cases every run
    Session s;
    std::vector<std::string> keys;
    int next_key = 0;
    for (int round = 0; round < 300; ++round) {
        // Drop some, add some, shuffle a few.
        std::vector<std::string> next;
        for (const auto& k : keys) {
            if (rng() % 6 != 0) {
                next.push_back(k);
            }
        }
        for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
            // The position runs from 0 to size inclusive, so a new key can also land at the end.
            next.insert(next.begin() + static_cast<long>(rng() % (next.size() + 1)),
                        std::to_string(next_key++));
        }
        if (next.size() > 1) {
            for (int n = static_cast<int>(rng() % 3); n > 0; --n) {
                // Both picks may land on the same index, and then the swap changes nothing.
                std::swap(next[rng() % next.size()], next[rng() % next.size()]);
            }
        }
        Element list = el("div").cls("list");
        for (const auto& k : next) {
            list.add(row(k, "file " + k, rng() % 2 ? "done" : "busy"));
        }
        // The ids are read before show replaces `shown`, while the rows from the last round are
        // still in it.
        std::map<std::string, NodeId> old_ids;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            old_ids[keys[i]] = id_of_row(s.shown, i);
        }
        s.show({std::move(list)});
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (old_ids.contains(next[i])) {
                // A key that survives must keep its row node, even after a move.
                ASSERT_EQ(id_of_row(s.shown, i), old_ids[next[i]])
                    << "row " << next[i] << " re-created";
            }
        }
        keys = next;
    }
}

// Moving the first of 100 rows to the end costs one move, not 99.
TEST(Diff, MovesAreFewWhenOneRowJumps) {
    Session s;
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        keys.push_back(std::to_string(i));
    }
    s.show(list_of(keys));
    std::rotate(keys.begin(), keys.begin() + 1, keys.end());  // the first row goes last
    const auto ms = s.show(list_of(keys));
    EXPECT_EQ(count(ms, MutationKind::Move), 1);
}

// Rows kept between renders as shared subtrees: `keep` says which rows are placed again as they
// were, the others are made anew.
struct SharedRows {
    // Maps each key to the Shared subtree last built for it; placing it again reuses that object.
    std::map<std::string, Shared> made;
    // Counts every build and goes into the title, so a remade row differs from its old self: after
    // a, b and c, remaking b gives the title "file b#4".
    int built = 0;
    Nodes list(const std::vector<std::string>& keys, const std::set<std::string>& remake = {}) {
        Element list = el("div").cls("list");
        for (const auto& k : keys) {
            auto it = made.find(k);
            if (it == made.end() || remake.contains(k)) {
                ++built;
                it = made.insert_or_assign(
                             k, share(row(k, "file " + k + "#" + std::to_string(built), "done")))
                         .first;
            }
            list.add(it->second);
        }
        return {std::move(list)};
    }
};

// An unchanged shared row yields no mutations. A remade one is diffed against its old row, so only
// its title text changes.
TEST(Diff, ASharedRowPlacedAgainIsSkippedWholeAndARemadeOneDiffedAsUsual) {
    Session s;
    SharedRows rows;
    s.show(rows.list({"a", "b", "c"}));
    EXPECT_THAT(s.show(rows.list({"a", "b", "c"})), IsEmpty());
    const NodeId b = id_of_row(s.shown, 1);
    const auto ms = s.show(rows.list({"a", "b", "c"}, {"b"}));
    ASSERT_EQ(ms.size(), 1u) << ::testing::PrintToString(kinds(ms));
    EXPECT_EQ(ms[0].kind, MutationKind::SetText);  // only the remade row's title
    EXPECT_EQ(id_of_row(s.shown, 1), b) << "a remade row is updated in place, not re-created";
    // Moved, not re-created, like any keyed row.
    const auto moved = s.show(rows.list({"c", "a", "b"}));
    EXPECT_EQ(kinds(moved), std::vector<MutationKind>{MutationKind::Move});
}

TEST(Diff, ASharedRowInTwoPlacesGetsACopyForTheSecond) {
    Session s;
    const Shared r = share(row("a", "one", "done"));
    s.show({el("div").add(r).add(r)});
    const Element& div = *element_of(s.shown[0]);
    EXPECT_NE(element_of(div.children[0])->id, element_of(div.children[1])->id);
    // 14 nodes: root, div and two rows of six each, so the second place got its own copy with its
    // own ids.
    EXPECT_EQ(s.dom.size(), 1u + 1 + 2 * 6);  // root, div, two rows of six nodes
    // Again, and then with the first place gone: the page follows every step.
    s.show({el("div").add(r).add(r)});
    s.show({el("div").add(r)});
    s.show({el("div").add(el("p")).add(r).add(r)});
    // One more node than before, for the new p.
    EXPECT_EQ(s.dom.size(), 1u + 1 + 1 + 2 * 6);
}

TEST(Diff, ASharedRowMovedToAnotherParentLeavesItsOldPlaceRemovable) {
    Session s;
    const Shared r = share(row("a", "one", "done"));
    s.show({el("ul").with_key("left").add(r), el("ul").with_key("right")});
    // The right list is visited first this time: its copy must not take the ids the left one
    // is removed by.
    s.show({el("ul").with_key("right").add(r), el("ul").with_key("left")});
    s.show({el("ul").with_key("left").add(r), el("ul").with_key("right").add(r)});
    // 15 nodes: root, the two lists and one copy of the row in each.
    EXPECT_EQ(s.dom.size(), 1u + 2 + 2 * 6);
}

TEST(Diff, AfterAResetSharedRowsAreCreatedAgainWithNewIds) {
    Session s;
    SharedRows rows;
    s.show(rows.list({"a", "b"}));
    // A reloaded page: nothing shown, ids count again from the start.
    s.ids.reset();
    s.dom = ModelDom();
    s.shown.clear();
    const auto ms = s.show(rows.list({"a", "b"}));
    // A single insert is expected, the list div with both rows in it.
    EXPECT_EQ(count(ms, MutationKind::InsertTree), 1);
    EXPECT_THAT(s.show(rows.list({"a", "b"})), IsEmpty());
}

// Adds to the other random test a row placed twice in about one round in five, a remake for about
// one key in four, and a reset about once in fifty rounds.
TEST(Diff, RandomChangesOfSharedRowsKeepTheModelDomInStep) {
    std::mt19937 rng(54321);  // fixed: the same cases every run
    Session s;
    SharedRows rows;
    std::vector<std::string> keys;
    int next_key = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> next;
        for (const auto& k : keys) {
            if (rng() % 6 != 0) {
                next.push_back(k);
            }
        }
        for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
            next.insert(next.begin() + static_cast<long>(rng() % (next.size() + 1)),
                        std::to_string(next_key++));
        }
        if (!next.empty() && rng() % 5 == 0) {
            next.push_back(next[rng() % next.size()]);  // a row in two places
        }
        if (next.size() > 1) {
            std::swap(next[rng() % next.size()], next[rng() % next.size()]);
        }
        std::set<std::string> remake;
        for (const auto& k : next) {
            if (rng() % 4 == 0) {
                remake.insert(k);
            }
        }
        if (rng() % 50 == 0) {
            s.ids.reset();
            s.dom = ModelDom();
            s.shown.clear();
        }
        s.show(rows.list(next, remake));
        keys = next;
    }
}

}  // namespace
}  // namespace tavlo::view

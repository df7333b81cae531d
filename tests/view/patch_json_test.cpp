/*
 * Checks encode_patch, which writes a PatchHeader (rev, seq, reset) and a list of Mutations as one
 * JSON text for the page to apply. Each mutation becomes a short array led by a one-letter kind.
 * An inserted tree is written as nested arrays holding the tag, a flat attribute list, a handler
 * field, the value and the children. Text is written as JSON strings and is never turned into
 * markup.
 */
#include "view/patch_json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavlo::view {
namespace {

TEST(PatchJson, TextThatIsNotUtf8ArrivesRepaired) {
    Mutation set;
    set.kind = MutationKind::SetText;
    set.node = 4;
    set.value = "a\xff\xC0\xAF\n";
    const Mutation ms[] = {set};
    EXPECT_EQ(encode_patch(PatchHeader{1, 0, false}, ms),
              "{\"rev\":1,\"seq\":0,\"reset\":false,\"m\":[[\"s\",4,"
              "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\u000a\"]]}");
}

TEST(PatchJson, MarkupInTextStaysTextInThePatch) {
    const Node markup = text("<img src=x onerror=alert(1)>");
    Mutation insert;
    insert.kind = MutationKind::InsertTree;
    insert.parent = 1;
    insert.node = 7;
    insert.tree = &markup;
    Mutation attr;
    attr.kind = MutationKind::SetAttribute;
    attr.node = 7;
    attr.name = "title";
    attr.value = "\"><script>alert(1)</script>";
    const Mutation ms[] = {insert, attr};
    // Parsing the output back shows the markup survived as plain JSON strings. A text node sits as
    // its bare string in the tree slot, and the attribute value keeps its quote and brackets.
    const auto doc = nlohmann::json::parse(encode_patch(PatchHeader{3, 2, false}, ms));
    EXPECT_EQ(doc["m"][0],
              nlohmann::json::parse(R"(["n",1,0,7,0,"<img src=x onerror=alert(1)>"])"));
    EXPECT_EQ(doc["m"][1][3], "\"><script>alert(1)</script>");
}

TEST(PatchJson, EveryMutationHasItsShortForm) {
    const Node icon = el("svg")
                          .cls("a")
                          .attr("viewBox", "0 0 8 8")
                          .on_click([] {})
                          .stop_propagation(EventType::MouseDown)
                          .with_value("w")
                          .text("t")
                          .add(share(el("path")));
    // One mutation of each kind, listed in the same order as the expected JSON below.
    std::vector<Mutation> ms(7);
    ms[0].kind = MutationKind::InsertTree;
    ms[0].parent = 1;
    ms[0].before = 5;
    ms[0].node = 2;
    ms[0].svg = true;
    ms[0].tree = &icon;
    ms[1].kind = MutationKind::Move;
    ms[1].parent = 1;
    ms[1].node = 4;
    ms[1].before = 5;
    ms[2].kind = MutationKind::Remove;
    ms[2].node = 6;
    ms[3].kind = MutationKind::SetAttribute;
    ms[3].node = 2;
    ms[3].name = "n";
    ms[3].value = "v";
    ms[4].kind = MutationKind::RemoveAttribute;
    ms[4].node = 2;
    ms[4].name = "n";
    ms[5].kind = MutationKind::SetText;
    ms[5].node = 3;
    ms[5].value = "u";
    ms[6].kind = MutationKind::SetValue;
    ms[6].node = 2;
    ms[6].value = "w";
    const auto doc = nlohmann::json::parse(encode_patch(PatchHeader{9, 4, true}, ms));
    // Insert is n, parent, before, id, svg flag, tree. Move is m, parent, id, before, with before
    // after the id, unlike insert. The others carry the node first. Class and attributes share one
    // flat name/value list, 9 is the handler field for the click and the stopped mousedown, and a
    // bare child element writes 0,0,[].
    EXPECT_EQ(doc, nlohmann::json::parse(R"({"rev":9,"seq":4,"reset":true,"m":[
        ["n",1,5,2,1,["svg",["class","a","viewBox","0 0 8 8"],9,"w",["t",["path",[],0,0,[]]]]],
        ["m",1,4,5],
        ["r",6],
        ["a",2,"n","v"],
        ["x",2,"n"],
        ["s",3,"u"],
        ["v",2,"w"]]})"));
}

}  // namespace
}  // namespace tavlo::view

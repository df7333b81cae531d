/*
 * Writes the patch text by hand into a single string. `encode_patch` writes the header fields,
 * then each mutation through `append_mutation`. Each mutation opens an array with a one-letter
 * kind and appends its numbers and strings in a fixed order per kind. An InsertTree mutation nests
 * a whole subtree, written recursively by `append_tree`. The field order of each kind is what the
 * reading side expects, so changing it means changing both sides.
 */
#include "view/patch_json.hpp"

#include "base/text.hpp"

namespace tavlo::view {

namespace {

// Every string of the patch; the GVariant it travels in needs valid UTF-8.
void append_json_string(std::string& out, std::string_view s) {
    append_quoted(out, s, Escape::PageJson);
}

// Digits are written backwards from the end of the buffer; 24 bytes exceed the 20 digits of the
// largest uint64. The do-while writes "0" for zero. For 507, the bytes '7', '0', '5' go in at
// falling addresses, and "507" is appended.
void append_number(std::string& out, std::uint64_t n) {
    char buf[24];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    out.append(p, buf + sizeof buf);
}

// Leaves the array open after the letter; each caller appends its fields and the closing bracket.
void open(std::string& out, char op) {
    out += "[\"";
    out += op;
    out += '"';
}

// A text node as its text; an element as [tag,[name,value,...],handler bits,value or 0,[children]].
void append_tree(std::string& out, const Node& node) {
    if (const Text* t = std::get_if<Text>(&node)) {
        append_json_string(out, t->text);
        return;
    }
    const Element& e = *element_of(node);
    out += '[';
    append_json_string(out, e.tag);
    out += ",[";
    for (std::size_t k = 0; k < e.attrs.size(); ++k) {
        if (k != 0) {
            out += ',';
        }
        append_json_string(out, e.attrs[k].name);
        out += ',';
        append_json_string(out, e.attrs[k].value);
    }
    out += "],";
    append_number(out, handler_bits(e));
    out += ',';
    // A missing value is written as the number 0, so the reader can tell it from an empty string
    // "".
    if (e.value) {
        append_json_string(out, *e.value);
    } else {
        out += '0';
    }
    out += ",[";
    for (std::size_t k = 0; k < e.children.size(); ++k) {
        if (k != 0) {
            out += ',';
        }
        // The recursion goes as deep as the tree does.
        append_tree(out, e.children[k]);
    }
    out += "]]";
}

// One mutation as its JSON array: a letter for its kind, then its fields.
void append_mutation(std::string& out, const Mutation& m) {
    switch (m.kind) {
        case MutationKind::InsertTree:
            open(out, 'n');
            out += ',';
            append_number(out, m.parent);
            out += ',';
            append_number(out, m.before);
            out += ',';
            append_number(out, m.node);
            out += m.svg ? ",1," : ",0,";
            if (m.tree != nullptr) {
                append_tree(out, *m.tree);
            } else {
                out += "\"\"";  // none given: an empty text node
            }
            out += ']';
            break;
        case MutationKind::Move:
            // A Move writes node before `before`, the reverse of InsertTree's order.
            open(out, 'm');
            out += ',';
            append_number(out, m.parent);
            out += ',';
            append_number(out, m.node);
            out += ',';
            append_number(out, m.before);
            out += ']';
            break;
        case MutationKind::Remove:
            open(out, 'r');
            out += ',';
            append_number(out, m.node);
            out += ']';
            break;
        case MutationKind::SetAttribute:
            open(out, 'a');
            out += ',';
            append_number(out, m.node);
            out += ',';
            append_json_string(out, m.name);
            out += ',';
            append_json_string(out, m.value);
            out += ']';
            break;
        case MutationKind::RemoveAttribute:
            open(out, 'x');
            out += ',';
            append_number(out, m.node);
            out += ',';
            append_json_string(out, m.name);
            out += ']';
            break;
        case MutationKind::SetText:
        case MutationKind::SetValue:
            // SetText and SetValue share one layout and differ only in the letter.
            open(out, m.kind == MutationKind::SetText ? 's' : 'v');
            out += ',';
            append_number(out, m.node);
            out += ',';
            append_json_string(out, m.value);
            out += ']';
            break;
    }
}

}  // namespace

std::string encode_patch(const PatchHeader& header, std::span<const Mutation> mutations) {
    std::string out;
    // The reservation is only an estimate; the string grows beyond it as needed.
    out.reserve(64 + mutations.size() * 32);
    out += "{\"rev\":";
    append_number(out, header.rev);
    out += ",\"seq\":";
    append_number(out, header.seq);
    out += ",\"reset\":";
    out += header.reset ? "true" : "false";
    out += ",\"m\":[";
    bool first = true;
    for (const Mutation& m : mutations) {
        if (!first) {
            out += ',';
        }
        first = false;
        append_mutation(out, m);
    }
    out += "]}";
    return out;
}

}  // namespace tavlo::view

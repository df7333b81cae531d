/*
 * Serializes a page patch as compact JSON text. encode_patch writes the header's rev, seq and
 * reset, then one array per mutation, tagged by a one-letter op; element subtrees are written
 * recursively by append_tree. Strings go through append_json_string, which escapes quotes,
 * backslashes and controls and replaces each byte that starts no well-formed UTF-8 sequence with
 * U+FFFD. Numbers are written as plain decimal by append_number.
 */
#include "platform/desktop/patch_json.hpp"

namespace tavlo::desktop {

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    // cont checks the bound, so a sequence cut off by the end of the text gives 0 instead of
    // reading past it.
    const auto cont = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
    // C0 and C1 are refused as leads, since they could only encode overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return cont(i + 1) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) {
            return 0;
        }
        const unsigned char b1 = byte(i + 1);
        // E0 with a second byte below A0 would be an overlong form; ED with a second byte above 9F
        // would encode the surrogates D800..DFFF.
        if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) {
            return 0;
        }
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) {
            return 0;
        }
        const unsigned char b1 = byte(i + 1);
        // F0 with a second byte below 90 would be overlong, and F4 above 8F would pass U+10FFFF;
        // leads from F5 up already fail the range test above.
        if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

void append_number(std::string& out, std::uint64_t n) {
    // 24 bytes hold the 20 digits of the largest uint64 value. Digits are written backwards from
    // the end, and the do loop writes "0" for zero.
    char buf[24];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    out.append(p, buf + sizeof buf);
}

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
    // For example, <b class=x>hi</b> with handler bits h and no value writes
    // ["b",["class","x"],h,0,["hi"]].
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
    if (e.value) {
        append_json_string(out, *e.value);
    } else {
        // 0, rather than a string, marks no value, so an empty value string stays distinct from
        // none.
        out += '0';
    }
    out += ",[";
    for (std::size_t k = 0; k < e.children.size(); ++k) {
        if (k != 0) {
            out += ',';
        }
        // Recursion goes as deep as the tree does, with no limit of its own.
        append_tree(out, e.children[k]);
    }
    out += "]]";
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Finds the longest run of bytes that need no escape and copies it in one append.
        std::size_t run = i;
        while (run < s.size()) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
                break;
            }
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            ++i;
        } else if (const std::size_t len = utf8_sequence_length(s, i); len != 0) {
            out.append(s.data() + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid sequence
            ++i;
        }
    }
    out += '"';
}

std::string encode_patch(const PatchHeader& header, std::span<const Mutation> mutations) {
    std::string out;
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
        switch (m.kind) {
            case MutationKind::InsertTree:
                open(out, 'n');
                out += ',';
                append_number(out, m.parent);
                out += ',';
                append_number(out, m.before);
                out += ',';
                append_number(out, m.node);
                // The svg flag goes between the node id and the tree as 1 or 0.
                out += m.svg ? ",1," : ",0,";
                if (m.tree != nullptr) {
                    append_tree(out, *m.tree);
                } else {
                    out += "\"\"";  // none given: an empty text node
                }
                out += ']';
                break;
            // Unlike 'n', which writes parent, before, node, a move writes parent, node, before;
            // the order is part of the wire form.
            case MutationKind::Move:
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
            // SetText and SetValue share one layout and differ only in the op letter, 's' or 'v'.
            case MutationKind::SetValue:
                open(out, m.kind == MutationKind::SetText ? 's' : 'v');
                out += ',';
                append_number(out, m.node);
                out += ',';
                append_json_string(out, m.value);
                out += ']';
                break;
        }
    }
    out += "]}";
    return out;
}

}  // namespace tavlo::desktop

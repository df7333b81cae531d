/*
 * Escapes text for one-line debug output. append_debug_quoted walks the bytes once: quote,
 * backslash, newline, return and tab get short escapes, other controls get braced hex code points,
 * and every other byte is copied. debug_quoted reserves room for the text and its two quotes and
 * then calls it.
 */
#include "platform/debug_text.hpp"

#include <fmt/format.h>

namespace tavlo {

namespace {

void append_code_point(std::string& out, unsigned code_point) {
    out += fmt::format("\\u{{{:x}}}", code_point);
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text, NulEscape nul) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                if (nul == NulEscape::Short) {
                    out += "\\0";
                    continue;
                }
                break;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            append_code_point(out, c);
            continue;
        }
        const auto next = [&](std::size_t k) {
            // A byte past the end reads as 0, which matches no lead or continuation byte tested
            // below, so a sequence cut off at the end is copied byte by byte.
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
        };
        // U+0080..U+009F: C2 followed by 80..9F.
        if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
            append_code_point(out, next(1));
            i += 1;
            continue;
        }
        // U+2028, U+2029: E2 80 A8, E2 80 A9.
        if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            append_code_point(out, next(2) == 0xa8 ? 0x2028 : 0x2029);
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    out += '"';
}

std::string debug_quoted(std::string_view text, NulEscape nul) {
    std::string out;
    out.reserve(text.size() + 2);
    append_debug_quoted(out, text, nul);
    return out;
}

}  // namespace tavlo

/*
 * Byte-level text helpers: ASCII case folding and comparison, plus trimming at both ends of a
 * view. Trimming returns a narrower view into the caller's buffer, so the result is valid only
 * while that storage lives.
 */
#include "platform/plain_text.hpp"

#include <array>

namespace tavlo {

namespace {

// UTF-8 forms of the White_Space characters; matching whole sequences needs no decoder and
// leaves malformed bytes alone.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Returns the byte length of one White_Space sequence that the text begins with, or 0; an empty
// text matches none, which is what ends the trim loops.
std::size_t leading_white_space(std::string_view text) {
    for (std::string_view ws : kWhiteSpace) {
        if (text.starts_with(ws)) {
            return ws.size();
        }
    }
    return 0;
}

// Mirror of leading_white_space for the end of the text, also 0 on empty input.
std::size_t trailing_white_space(std::string_view text) {
    for (std::string_view ws : kWhiteSpace) {
        if (text.ends_with(ws)) {
            return ws.size();
        }
    }
    return 0;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

// Lengths are checked first. Bytes outside 'A'..'Z' must then match exactly, so non-ASCII letters
// that differ only in case compare unequal.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    // Each pass strips one matched sequence until none is left: " \t x" loses the space, then the
    // tab, and ends as "x".
    while (const std::size_t n = leading_white_space(text)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = trailing_white_space(text)) {
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace tavlo

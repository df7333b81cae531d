/*
 * Checks, repairs and encodes UTF-8 over ICU's decoding macros, escapes text by style, and
 * provides ASCII case, trimming and secret-masking helpers. next_sequence and last_sequence decode
 * one sequence from either end, and sequence length, repair and white-space trimming are built on
 * them. Each Escape style is turned once into an EscapeTable: a per-byte flag marks bytes copied
 * unchanged and a string holds each escaped ASCII byte. append_escaped copies runs of unchanged
 * bytes in one go, then sends the byte that stops a run to the ASCII table or to append_non_ascii,
 * and the quoting and owning-string variants wrap it.
 */
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavlo {

namespace {

// U+FFFD in UTF-8, written in place of ill-formed input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One sequence at `at`: its code point (negative when ill-formed) and its length, which for an
// ill-formed sequence is its maximal subpart (at least one byte). ICU's decoder reads at most the
// four bytes a sequence can have, so long texts need no 32-bit offsets.
struct Sequence {
    UChar32 code_point;
    std::size_t length;
};

// Precondition: at < text.size(). U8_NEXT moves `end` from 0 past the sequence, so `end` is its
// length. For example, C3 A9 gives code point 0xE9 and length 2.
Sequence next_sequence(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
    // Capping at four bytes keeps the int32 offsets ICU takes small, whatever the text's size.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
    std::int32_t end = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, end, length, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's own macro
    return {c, static_cast<std::size_t>(end)};
}

// The code point that ends `text` (not empty) and its length; negative when ill-formed.
Sequence last_sequence(std::string_view text) {
    const std::size_t window = std::min<std::size_t>(text.size(), 4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + text.size() - window);
    auto start = static_cast<std::int32_t>(window);
    UChar32 c = 0;
    U8_PREV(bytes, 0, start, c);
    return {c, window - static_cast<std::size_t>(start)};
}

enum class Notation {
    U4,      // \u00xx
    Braced,  // \u{x}
    X2,      // \xNN
};

enum class NonAscii {
    Kept,
    Repaired,           // U+FFFD for each byte that starts no well-formed sequence
    SeparatorsEscaped,  // C1 controls, U+2028 and U+2029 in the control notation
};

struct EscapeRules {
    std::string_view letters;  // controls written as a backslash and a letter, of \n \r \t \0
    std::string_view kept;     // C0 controls and DEL left as they are
    bool quotes;               // a backslash before '"' and '\\'
    Notation notation;         // the other C0 controls and DEL
    NonAscii non_ascii;
};

// Value-initialised rules are returned only for a value outside the enum.
constexpr EscapeRules rules_of(Escape style) {
    switch (style) {
        case Escape::PageJson:
            return {"", "\x7f", true, Notation::U4, NonAscii::Repaired};
        case Escape::ErrorText:
            return {"\n\r\t", "", true, Notation::U4, NonAscii::Kept};
        case Escape::Debug:
            // The explicit length 4 is needed: a plain C string would end at the embedded NUL and
            // drop "\0" from the letters.
            return {std::string_view("\n\r\t\0", 4), "", true, Notation::Braced,
                    NonAscii::SeparatorsEscaped};
        case Escape::DebugBracedNul:
            return {"\n\r\t", "", true, Notation::Braced, NonAscii::SeparatorsEscaped};
        case Escape::LogLine:
            return {"\n\r", "\t", false, Notation::X2, NonAscii::Kept};
    }
    return {};
}

std::string control_form(unsigned code_point, Notation notation) {
    switch (notation) {
        case Notation::U4:
            return fmt::format("\\u{:04x}", code_point);
        case Notation::Braced:
            return fmt::format("\\u{{{:x}}}", code_point);
        case Notation::X2:
            return fmt::format("\\x{:02x}", code_point);
    }
    return {};
}

// Only \n, \r, \t and NUL ever reach this, since those are the only letters any style lists, so
// the default stands for NUL.
char escape_letter(char control) {
    switch (control) {
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return '0';
    }
}

// A style as a table: what each ASCII byte becomes (empty: itself), and which bytes need no look.
struct EscapeTable {
    std::array<std::string, 128> ascii;
    std::array<bool, 256> plain{};
    EscapeRules rules;
};

EscapeTable make_table(Escape style) {
    EscapeTable table;
    table.rules = rules_of(style);
    const EscapeRules& r = table.rules;
    for (unsigned c = 0; c < 128; ++c) {
        const char ch = static_cast<char>(c);
        std::string& form = table.ascii[c];
        if ((c < 0x20 || c == 0x7f) && r.kept.find(ch) == std::string_view::npos) {
            form = r.letters.find(ch) == std::string_view::npos
                       ? control_form(c, r.notation)
                       : std::string{'\\', escape_letter(ch)};
        } else if (r.quotes && (ch == '"' || ch == '\\')) {
            form = std::string{'\\', ch};
        }
        table.plain[c] = form.empty();
    }
    // Bytes from 0x80 up are plain only where non-ASCII text is kept as it is; otherwise each one
    // goes through append_non_ascii.
    for (unsigned c = 128; c < 256; ++c) {
        table.plain[c] = r.non_ascii == NonAscii::Kept;
    }
    return table;
}

// Built once, on the first call. Indexed by the enum's value, so the array's order must follow
// Escape's declaration order.
const EscapeTable& table_of(Escape style) {
    static const std::array<EscapeTable, 5> tables = {
        make_table(Escape::PageJson), make_table(Escape::ErrorText), make_table(Escape::Debug),
        make_table(Escape::DebugBracedNul), make_table(Escape::LogLine)};
    return tables[static_cast<std::size_t>(style)];
}

// Writes the bytes at `at` (0x80 or above) that the style looks at; returns how many it took.
std::size_t append_non_ascii(std::string& out, std::string_view text, std::size_t at,
                             const EscapeRules& rules) {
    // Each byte that starts no well-formed sequence gets its own U+FFFD, and the next byte is
    // looked at afresh. For example, C3 28 gives U+FFFD, then '(' is handled by the main loop.
    if (rules.non_ascii == NonAscii::Repaired) {
        if (const std::size_t length = utf8_sequence_length(text, at); length != 0) {
            out.append(text.substr(at, length));
            return length;
        }
        out.append(kReplacement);
        return 1;
    }
    // Reads as 0 past the end, so a sequence cut off at the end matches neither pattern below.
    const auto next = [&](std::size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    const auto c = static_cast<unsigned char>(text[at]);
    // U+0080..U+009F: C2 followed by 80..9F.
    if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
        out += control_form(next(1), rules.notation);
        return 2;
    }
    // U+2028, U+2029: E2 80 A8, E2 80 A9.
    if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
        out += control_form(next(2) == 0xa8 ? 0x2028 : 0x2029, rules.notation);
        return 3;
    }
    // Any other byte, continuation bytes included, is copied alone; the following bytes come back
    // here one at a time.
    out += static_cast<char>(c);
    return 1;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const Sequence s = next_sequence(text, at);
    // 0 reports an ill-formed start; a well-formed sequence is never shorter than 1.
    return s.code_point < 0 ? 0 : s.length;
}

bool is_well_formed_utf8(std::string_view bytes) {
    // Empty input is well-formed.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Unlike PageJson escaping, one U+FFFD replaces a whole maximal subpart, so E2 80 'a' becomes
// U+FFFD 'a'. The output can outgrow the reservation, since one bad byte becomes three.
std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence s = next_sequence(bytes, i);
        if (s.code_point < 0) {
            out.append(kReplacement);
        } else {
            out.append(bytes.substr(i, s.length));
        }
        i += s.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t code_point) {
    std::uint8_t bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // No checks are made here; the header's precondition (a scalar value) must hold.
    U8_APPEND_UNSAFE(bytes, length, code_point);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Each pass makes progress: every byte that is not plain consumes at least one byte, either the
// single ASCII byte or what append_non_ascii reports.
void append_escaped(std::string& out, std::string_view text, Escape style) {
    const EscapeTable& table = table_of(style);
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the run that needs nothing at once.
        std::size_t run = i;
        while (run < text.size() && table.plain[static_cast<unsigned char>(text[run])]) {
            ++run;
        }
        out.append(text.substr(i, run - i));
        i = run;
        if (i == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += table.ascii[c];
            ++i;
        } else {
            i += append_non_ascii(out, text, i, table.rules);
        }
    }
}

std::string escaped(std::string_view text, Escape style) {
    std::string out;
    // The input size is only a lower bound on the output.
    out.reserve(text.size());
    append_escaped(out, text, style);
    return out;
}

void append_quoted(std::string& out, std::string_view text, Escape style) {
    out += '"';
    append_escaped(out, text, style);
    out += '"';
}

std::string quoted(std::string_view text, Escape style) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text, style);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Texts of different lengths compare unequal.
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// When every byte is in `front`, the text becomes empty, and find_last_not_of then yields npos,
// giving an empty result. For example, ("  a ", " ", " ") gives "a".
std::string_view trim_ascii(std::string_view text, std::string_view front, std::string_view back) {
    const std::size_t first = text.find_first_not_of(front);
    if (first == std::string_view::npos) {
        text = {};
    } else {
        text.remove_prefix(first);
    }
    const std::size_t last = text.find_last_not_of(back);
    return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view trim_blanks(std::string_view text) {
    return trim_ascii(text, " \t", " \t");
}

// Trimming stops at the first ill-formed or non-White_Space sequence from each end. For example,
// leading C2 A0 (no-break space) is removed as two bytes.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const Sequence s = next_sequence(text, 0);
        if (s.code_point < 0 || !u_isUWhiteSpace(s.code_point)) {
            break;
        }
        text.remove_prefix(s.length);
    }
    while (!text.empty()) {
        const Sequence s = last_sequence(text);
        if (s.code_point < 0 || !u_isUWhiteSpace(s.code_point)) {
            break;
        }
        text.remove_suffix(s.length);
    }
    return text;
}

void mask_secret(std::string& text, std::string_view secret) {
    if (secret.empty()) {
        return;
    }
    constexpr std::string_view mask = "***";
    // The next search starts after the inserted mask, so a secret found inside "***" is not
    // matched again. For example, secret "*" in "a*" gives "a***" and the loop stops, while
    // "abcabc" with "abc" gives "******".
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + mask.size())) {
        text.replace(at, secret.size(), mask);
    }
}

}  // namespace tavlo

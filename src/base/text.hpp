#pragma once

// Byte-level text helpers every unit shares: UTF-8 checks and repair, the escapes that keep a
// text on one line or inside a quoted literal, ASCII case and trimming, and masking secrets.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavlo {

// UTF-8. Well-formed means no overlong forms, no surrogates, nothing above U+10FFFF and no
// cut-off sequence.

// Length of the well-formed sequence that starts at byte `at` (< text.size()) of `text`: 1 for
// ASCII, 0 when the bytes there start no well-formed sequence.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at = 0);

// True when the whole of `bytes` is well-formed UTF-8.
bool is_well_formed_utf8(std::string_view bytes);

// `bytes` as UTF-8, each ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Appends a Unicode scalar value (not a surrogate, at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// The escapes of the program. Where a control character is written as a code point, the hex
// digits are lower-case.
enum class Escape {
    // A JSON string for the page's script, which gets it as a GVariant string, so it must be
    // valid UTF-8: a backslash before '"' and '\\', the C0 controls as "\u00xx", each byte that
    // starts no well-formed UTF-8 sequence as U+FFFD; everything else, DEL included, as it is.
    PageJson,
    // A text quoted in an error message, so the message stays one line: a backslash before '"'
    // and '\\'; "\n", "\r" and "\t"; the other C0 controls and DEL as "\u00xx"; every other
    // byte, malformed UTF-8 included, as it is.
    ErrorText,
    // A debug string: a backslash before '"' and '\\'; "\n", "\r", "\t" and "\0"; the other C0
    // controls and DEL as "\u{x}" (no leading zeros); the C1 controls U+0080..U+009F and the LINE
    // and PARAGRAPH SEPARATOR (U+2028, U+2029) as "\u{x}" too, since some log viewers break lines
    // at them. Every other byte, malformed UTF-8 included, as it is.
    Debug,
    // Debug, but NUL as "\u{0}" like every other control character.
    DebugBracedNul,
    // A log record's message, so the record stays one line and cannot drive a terminal: "\n" and
    // "\r"; DEL and the other C0 controls except the tab as "\xNN"; every other byte as it is.
    LogLine,
};

// Appends `text` escaped by `style`.
void append_escaped(std::string& out, std::string_view text, Escape style);
std::string escaped(std::string_view text, Escape style);

// Appends `text` escaped by `style`, in double quotes.
void append_quoted(std::string& out, std::string_view text, Escape style);
std::string quoted(std::string_view text, Escape style);

// ASCII.

// 'A'..'Z' lower-cased; every other byte as it is.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with ASCII letters lower-cased; every other byte, UTF-8 included, as it is.
std::string ascii_lower(std::string_view text);

// Equal but for the case of ASCII letters, as header names, charset labels and keywords compare.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` without the bytes of `front` at its start and without those of `back` at its end.
std::string_view trim_ascii(std::string_view text, std::string_view front, std::string_view back);

// `text` without spaces and tabs at both ends: HTTP's optional white space around a header value
// or a parameter.
std::string_view trim_blanks(std::string_view text);

// `text` without the Unicode White_Space characters at both ends (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Bytes that are
// not one of those characters in UTF-8, malformed ones included, are kept.
std::string_view trim_white_space(std::string_view text);

// Replaces every occurrence of `secret` in `text` with "***", so that a text that may echo it
// (an error from a peer, a transfer library's message) can be shown. An empty secret masks
// nothing.
void mask_secret(std::string& text, std::string_view secret);

}  // namespace tavlo

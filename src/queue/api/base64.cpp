/*
 * Decodes strict base64 and checks bytes for well-formed UTF-8. decode_base64 looks each byte up
 * in a 256-entry table built at compile time, packs a group of four symbols into 24 bits and emits
 * three bytes, or fewer for a padded last group. is_well_formed_utf8 walks the bytes one sequence
 * at a time, taking the length and the allowed second-byte range from the lead byte. The two
 * functions share no state.
 */
#include "queue/api/base64.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavlo {

namespace {

// No alphabet index is negative, so -1 cannot clash with a symbol value 0..63.
constexpr std::int8_t invalid = -1;

constexpr std::array<std::int8_t, 256> make_symbol_values() {
    std::array<std::int8_t, 256> values{};
    // Every byte starts invalid, so "=", blanks and bytes above 0x7F all fail the lookup.
    values.fill(invalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

constexpr std::array<std::int8_t, 256> symbol_values = make_symbol_values();

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Needed because "=" is allowed only in the final group of four.
        const bool last_group = i + 4 == text.size();
        std::uint32_t bits = 0;
        std::size_t symbols = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only ends the last group, and only after two or three symbols.
                if (!last_group || j < 2) {
                    return std::nullopt;
                }
                continue;
            }
            // `symbols` lags `j` once a "=" was skipped: in "AB=C", at j = 3 symbols is 2, so the
            // call fails.
            if (symbols != j) {
                return std::nullopt;  // a symbol after "="
            }
            // The cast keeps the index within 0..255 where char is signed.
            const std::int8_t v = symbol_values[static_cast<unsigned char>(c)];
            if (v == invalid) {
                return std::nullopt;
            }
            // Symbols shift in from the right, so after four of them the first fills bits 23..18
            // and the last bits 5..0.
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            ++symbols;
        }
        switch (symbols) {
            case 4:
                out.push_back(static_cast<char>(bits >> 16));
                out.push_back(static_cast<char>((bits >> 8) & 0xFF));
                out.push_back(static_cast<char>(bits & 0xFF));
                break;
            case 3:  // 18 bits, 16 of them data
                // Three symbols give 18 bits: the upper 16 form two bytes and the low 2 must be
                // zero, otherwise two texts would decode to the same bytes.
                if ((bits & 0x03) != 0) {
                    return std::nullopt;
                }
                out.push_back(static_cast<char>(bits >> 10));
                out.push_back(static_cast<char>((bits >> 2) & 0xFF));
                break;
            case 2:  // 12 bits, 8 of them data
                if ((bits & 0x0F) != 0) {
                    return std::nullopt;
                }
                out.push_back(static_cast<char>(bits >> 4));
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    // Reading bytes as unsigned keeps the comparisons with 0x80 and above correct where char is
    // signed.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The allowed range of the second byte excludes overlong forms, surrogates and values
        // above U+10FFFF (Unicode, table 3-7).
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // 0xC0 and 0xC1 are excluded because they can only start overlong two-byte forms;
        // continuation bytes 0x80..0xBF and 0xF5..0xFF fall to the failure below.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) {
                low = 0xA0;
            } else if (b == 0xED) {
                // A second byte of 0xA0..0xBF after 0xED would encode the surrogates
                // U+D800..U+DFFF.
                high = 0x9F;
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) {
                low = 0x90;
            } else if (b == 0xF4) {
                // A second byte above 0x8F after 0xF4 would encode values above U+10FFFF.
                high = 0x8F;
            }
        } else {
            return false;
        }
        // Cannot underflow since i < n; a sequence cut off by the end of the text fails here
        // instead of reading past it.
        if (n - i < length) {
            return false;
        }
        if (at(i + 1) < low || at(i + 1) > high) {
            return false;
        }
        // The third and fourth bytes only have to be continuation bytes 0x80..0xBF.
        for (std::size_t k = 2; k < length; ++k) {
            if (at(i + k) < 0x80 || at(i + k) > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace tavlo

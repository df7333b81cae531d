/*
 * Decodes strict base64 for queue message bodies through a 256-entry lookup table built at compile
 * time. Each group of four symbols is packed into up to 24 bits and unpacked into three bytes, or
 * into two or one for a padded last group. Any break of the strict rules ends the call with
 * nullopt. The table is the only data shared between calls and is read-only.
 */
#include "queue/base64.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavlo {

namespace {

constexpr std::int8_t invalid = -1;

constexpr std::array<std::int8_t, 256> make_symbol_values() {
    std::array<std::int8_t, 256> values{};
    // Every byte not in the alphabet, "=" included, keeps the invalid mark.
    values.fill(invalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

// Built once at compile time, so decoding costs one table lookup per byte.
constexpr std::array<std::int8_t, 256> symbol_values = make_symbol_values();

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    // An upper bound on the output size, since padding only shortens it; an empty text skips the
    // loop and returns an empty string.
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // "=" is tolerated only when this is the final group.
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
            if (symbols != j) {
                return std::nullopt;  // a symbol after "="
            }
            const std::int8_t v = symbol_values[static_cast<unsigned char>(c)];
            if (v == invalid) {
                return std::nullopt;
            }
            // Six bits per symbol, the first symbol ending in the highest bits.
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
                // The 2 low bits beyond the 16 data bits must be zero, so that each byte string
                // has exactly one accepted encoding.
                if ((bits & 0x03) != 0) {
                    return std::nullopt;
                }
                out.push_back(static_cast<char>(bits >> 10));
                out.push_back(static_cast<char>((bits >> 2) & 0xFF));
                break;
            case 2:  // 12 bits, 8 of them data
                // The 4 low bits beyond the 8 data bits must be zero, for the same reason.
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

}  // namespace tavlo

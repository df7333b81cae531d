/*
 * Builds IPP request bytes by hand so the encode and decode tests have an expected byte string
 * that does not come from the codec under test. `header` writes the fixed start of a message and
 * `entry` writes one tagged name/value pair, both taking their lengths from `be16`. A test joins
 * `header()`, `kOperationStart` and further entries into one buffer. `every_kind` supplies
 * matching model values for round-trip checks.
 */
#pragma once

// Shared pieces of the IPP encode and decode tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipp/ipp_message.hpp"

namespace tavlo::ipp::wire {

// Hand-written wire pieces, so the tests do not check the codec against itself.
inline std::string be16(std::size_t n) {
    // Writes only the low 16 bits of `n`, high byte first: 300 gives 0x01 0x2C, and 65536 gives
    // 0x00 0x00.
    return {static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

// Writes the major and minor version bytes, then `code` as two big-endian bytes, then a four-byte
// request id of 1.
inline std::string header(std::uint16_t code = 0x0000, std::uint8_t major = 1,
                          std::uint8_t minor = 1) {
    std::string out;
    out += static_cast<char>(major);
    out += static_cast<char>(minor);
    out += be16(code);
    // The explicit length of 4 is needed because the literal begins with NUL bytes, and a `const
    // char*` constructor would stop at the first of them.
    out += std::string("\x00\x00\x00\x01", 4);
    return out;
}

// Writes the layout one tag byte, name length, name, value length, value, with each length from
// `be16`.
inline std::string entry(std::uint8_t tag, std::string_view name, std::string_view value) {
    std::string out(1, static_cast<char>(tag));
    out += be16(name.size());
    out += name;
    out += be16(value.size());
    out += value;
    return out;
}

// Converts to unsigned before shifting so negative values shift with defined results: -7 gives
// 0xFF 0xFF 0xFF 0xF9.
inline std::string int32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF),
            static_cast<char>((u >> 8) & 0xFF), static_cast<char>(u & 0xFF)};
}

// Writes the two entries named `attributes-charset` ("utf-8") and `attributes-natural-language`
// ("en") in that order, for tests to place after a header.
inline const std::string kOperationStart =
    entry(0x47, "attributes-charset", "utf-8") + entry(0x48, "attributes-natural-language", "en");

// Every kind the model knows, single and as 1setOf, nested collections included.
inline std::vector<Attribute> every_kind() {
    // Holds edge values next to ordinary ones: 2147483647, an empty keyword and empty octets,
    // octets with an embedded NUL and 0xFF, a text value with a two-byte UTF-8 character and
    // quotes, and a collection nested inside a collection that also holds a two-valued member.
    return {
        {"integer", {Value::integer(-7), Value::integer(2147483647)}},
        {"boolean", {Value::boolean(true), Value::boolean(false)}},
        {"enum", {Value::enumeration(3), Value::enumeration(4)}},
        {"keyword", {Value::keyword("one-sided"), Value::keyword("")}},
        {"name", {Value::name("office")}},
        {"text",
         {Value::text("K\xC3\xBC"
                      "che \"2\"")}},
        {"uri", {Value::uri("ipp://localhost:631/printers/office")}},
        {"uri-scheme", {Value::uri_scheme("ipps")}},
        {"charset", {Value::charset("utf-8")}},
        {"natural-language", {Value::natural_language("de-de")}},
        {"mime", {Value::mime_media_type("application/octet-stream")}},
        {"octets", {Value::octet_string(std::string("\x00\xFF\x01", 3)), Value::octet_string("")}},
        {"date", {Value::date_time({2024, 12, 31, 23, 59, 60, 9, '-', 11, 45})}},
        {"resolution",
         {Value::resolution(600, 600, ResolutionUnits::DotsPerInch),
          Value::resolution(236, 118, ResolutionUnits::DotsPerCentimeter)}},
        {"range", {Value::range(1, 5), Value::range(-3, 2147483647)}},
        {"text-lang",
         {Value::text_with_language("fr", "bonjour"), Value::text_with_language("fr", "")}},
        {"name-lang", {Value::name_with_language("en-us", "Front Desk")}},
        {"no-value", {Value::no_value()}},
        {"unknown", {Value::out_of_band(ValueTag::Unknown)}},
        {"unsupported", {Value::out_of_band(ValueTag::Unsupported)}},
        {"delete", {Value::out_of_band(ValueTag::DeleteAttribute)}},
        {"media-col",
         {Value::collection(
              {{"media-source", {Value::keyword("tray-1")}},
               {"media-size",
                {Value::collection({{"x-dimension", {Value::integer(21000)}},
                                    {"y-dimension", {Value::integer(29700)}}})}},
               {"media-type", {Value::keyword("stationery"), Value::keyword("labels")}}}),
          Value::collection({{"media-source", {Value::keyword("manual")}}})}},
    };
}

}  // namespace tavlo::ipp::wire

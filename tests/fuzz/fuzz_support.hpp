#pragma once

// What the fuzz targets share: a broken property ends the run like a crash, with its reason,
// so libFuzzer keeps the input; and an exact comparison of JSON values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tavlo::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// An input whose first byte picks what the rest is; nullopt for the empty input.
struct Picked {
    unsigned char pick;
    std::string_view rest;
};
inline std::optional<Picked> pick_of(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return std::nullopt;
    }
    return Picked{data[0], text_of(data + 1, size - 1)};
}

[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz: property broken: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    std::abort();
}

inline void expect(bool holds, std::string_view what) {
    if (!holds) {
        fail(what);
    }
}

// Equal kinds, equal numbers bit for bit (so 1 and 1.0, or 0.0 and -0.0, differ), equal
// strings, and containers equal member by member. nlohmann's == treats numbers of different
// kinds as equal, which would hide a reader that picks the wrong kind.
inline bool same_json(const json::Value& a, const json::Value& b) {
    std::vector<std::pair<const json::Value*, const json::Value*>> todo{{&a, &b}};
    while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        if (x->type() != y->type() || x->size() != y->size()) {
            return false;
        }
        if (x->is_number_float()) {
            const double u = x->get<double>();
            const double v = y->get<double>();
            if (std::memcmp(&u, &v, sizeof u) != 0) {
                return false;
            }
        } else if (x->is_object()) {
            for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
                if (i.key() != j.key()) {
                    return false;
                }
                todo.emplace_back(&i.value(), &j.value());
            }
        } else if (x->is_array()) {
            for (std::size_t i = 0; i < x->size(); ++i) {
                todo.emplace_back(&(*x)[i], &(*y)[i]);
            }
        } else if (*x != *y) {
            return false;
        }
    }
    return true;
}

// A record reader's two paths: what the text path reads, the value path reads the same from
// the parsed text; and what the value path reads from a value, the text path reads the same
// from that value's text. The text path alone sees a key given twice, so only the first
// direction starts from the fuzzed text.
template <class Text, class FromValue>
void paths_agree(std::string_view text, const json::Result<json::Value>& value, Text from_text,
                 FromValue from_value, std::string_view what) {
    const auto read = from_text(text);
    if (read) {
        expect(value.has_value(), std::string(what) + ": read from text that is not JSON");
        const auto again = from_value(*value);
        expect(again && *again == *read,
               std::string(what) + ": the value path reads the text otherwise");
    }
    if (!value) {
        return;
    }
    const auto by_value = from_value(*value);
    const auto by_text = from_text(json::to_text(*value));
    expect(by_value.has_value() == by_text.has_value(),
           std::string(what) + ": the paths disagree on a value");
    expect(!by_value || *by_value == *by_text,
           std::string(what) + ": the paths read a value otherwise");
}

}  // namespace tavlo::fuzz

#pragma once
// The patch message sent to the page's applier: one JSON text per render,
//   {"rev":N,"seq":S,"reset":false,"m":[...]}
// with each mutation a short array (see applier.js for the reading side). Strings are written
// as JSON strings with every byte sequence that is not valid UTF-8 replaced by U+FFFD, since the
// text travels to the page as a GVariant string, which must be valid UTF-8.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "view/diff.hpp"

namespace tavlo::view {

struct PatchHeader {
    std::uint64_t rev = 0;  // the render this patch shows; events name it back
    std::uint64_t seq = 0;  // the page's latest input sequence number this render has seen
    bool reset = false;     // the page clears its mount point first
};

std::string encode_patch(const PatchHeader& header, std::span<const Mutation> mutations);

}  // namespace tavlo::view

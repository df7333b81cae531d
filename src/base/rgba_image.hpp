#pragma once

// Decoded pixels, as the window's icon takes them.

#include <cstdint>
#include <vector>

namespace tavlo {

// 8-bit RGBA pixels, row after row, no padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

}  // namespace tavlo

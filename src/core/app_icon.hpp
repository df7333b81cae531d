#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavlo {

// A decoded image: 8-bit RGBA pixels, row after row.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes an embedded image (the format is recognised from the content) into RGBA pixels; the
// error is the decoder's text.
std::expected<DecodedImage, std::string> decode_image(std::span<const unsigned char> bytes);

}  // namespace tavlo

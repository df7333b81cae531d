#pragma once

// The program's icon: decoding the embedded image.

#include <expected>
#include <span>
#include <string>

#include "base/rgba_image.hpp"

namespace tavlo {

// Decodes an embedded image (the format is recognised from the content) into RGBA pixels; the
// error is the decoder's text.
std::expected<RgbaImage, std::string> decode_image(std::span<const unsigned char> bytes);

}  // namespace tavlo

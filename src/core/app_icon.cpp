/*
 * Decodes an image held in memory into RGBA pixels with stb_image, compiled into this unit with
 * static linkage and without its file functions. The decoder's failure text becomes the error, and
 * the pixels are copied into an owned buffer before the decoder's buffer is freed.
 */
#include "core/app_icon.hpp"

#include <climits>

#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#pragma clang diagnostic ignored "-Wmissing-field-initializers"
#pragma clang diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma clang diagnostic pop

namespace tavlo {

std::expected<RgbaImage, std::string> decode_image(std::span<const unsigned char> bytes) {
    // stb_image takes the length as an int.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(std::string("image too large"));
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for 4 channels converts any source layout to RGBA; `channels` receives the source's
    // own count, which is not used.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                            &height, &channels, 4);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return std::unexpected(std::string(reason ? reason : "unknown image error"));
    }
    RgbaImage image;
    image.width = width;
    image.height = height;
    // The product is taken in size_t; the decoder's buffer is freed only after the copy.
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return image;
}

}  // namespace tavlo

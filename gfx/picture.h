// Pictures stored as files (JPEG, PNG, BMP, GIF) decoded into pixel buffers.
// One decoder (stb_image) on every platform, so that the window's artwork has
// the same pixels wherever it is shown.
#pragma once

#include <cstdint>
#include <span>

#include "gfx/pixel_buffer.h"

namespace qlx::gfx {

// How a picture's transparency is kept.
enum class Alpha {
  Drop,  // opaque XRGB8888 pixels, the top byte 0: what the drawing code takes
  Keep,  // ARGB8888: the top byte is the pixel's opacity (for a window icon)
};

// Decodes a whole picture file. Fails (qlx::Failure, PathFileAccess) when the
// bytes are not a picture it can read.
PixelBuffer DecodePicture(std::span<const std::uint8_t> file, Alpha alpha = Alpha::Drop);

}  // namespace qlx::gfx

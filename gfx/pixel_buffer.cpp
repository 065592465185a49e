#include "gfx/pixel_buffer.h"

#include <algorithm>
#include <stdexcept>

namespace qlx::gfx {

PixelBuffer::PixelBuffer(std::int32_t width, std::int32_t height, Pixel fill)
    : PixelBuffer(width, height, width, fill) {}

PixelBuffer::PixelBuffer(std::int32_t width, std::int32_t height, std::int32_t stride, Pixel fill)
    : width_(width), height_(height), stride_(stride) {
  if (width < 0 || height < 0 || stride < width) throw std::length_error("pixel buffer size");
  pixels_.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), fill);
}

void PixelBuffer::Fill(Pixel p) { std::fill(pixels_.begin(), pixels_.end(), p); }

bool PixelBuffer::SamePixels(const PixelBuffer& other) const {
  if (width_ != other.width_ || height_ != other.height_) return false;
  for (std::int32_t y = 0; y < height_; ++y) {
    if (!std::equal(row(y), row(y) + width_, other.row(y))) return false;
  }
  return true;
}

}  // namespace qlx::gfx

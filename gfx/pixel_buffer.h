// A 32-bit pixel buffer: width and height in pixels, stride in pixels (at least
// the width). Pixels are XRGB8888 (see color.h). A buffer owns its memory,
// except a view (View()): a rectangle of another buffer's pixels, drawn on in
// place, so that a painter over a view paints straight into that buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/color.h"
#include "gfx/geometry.h"

namespace qlx::gfx {

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Fails with std::bad_alloc, or std::length_error for negative or absurd sizes.
  PixelBuffer(std::int32_t width, std::int32_t height, Pixel fill = 0);
  PixelBuffer(std::int32_t width, std::int32_t height, std::int32_t stride, Pixel fill);
  // A view of `part` of `of` (clipped to it): the same pixels, not a copy, with
  // of's stride. It must not outlive of's pixels (nor a resize of of); a copy
  // of a view is a view of the same pixels.
  static PixelBuffer View(PixelBuffer& of, const Rect& part);
  PixelBuffer(const PixelBuffer& other);
  PixelBuffer& operator=(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  ~PixelBuffer() = default;

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t stride() const { return stride_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }
  bool is_view() const { return view_; }

  Pixel* row(std::int32_t y) { return data_ + static_cast<std::size_t>(y) * stride_; }
  const Pixel* row(std::int32_t y) const { return data_ + static_cast<std::size_t>(y) * stride_; }
  Pixel at(std::int32_t x, std::int32_t y) const { return row(y)[x]; }
  Pixel& at(std::int32_t x, std::int32_t y) { return row(y)[x]; }
  Colorref ColorAt(std::int32_t x, std::int32_t y) const { return FromPixel(at(x, y)); }
  bool Contains(std::int32_t x, std::int32_t y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
  }

  void Fill(Pixel p);

  // Same size and the same visible pixels (stride padding is ignored).
  bool SamePixels(const PixelBuffer& other) const;

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t stride_ = 0;
  std::vector<Pixel> pixels_;  // empty for a view
  Pixel* data_ = nullptr;      // pixels_.data(), or the viewed buffer's pixel at the view's corner
  bool view_ = false;
};

}  // namespace qlx::gfx

/*
 * Implements the two forms of PixelBuffer. An owner keeps its pixels in pixels_ and points data_
 * at them. A view leaves pixels_ empty and points data_ into another buffer. row(), Fill and
 * SamePixels go through data_ and stride_, so they work on both forms. Copies and moves must
 * therefore keep data_ aimed at the right storage.
 */
#include "gfx/pixel_buffer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qlx::gfx {

PixelBuffer::PixelBuffer(std::int32_t width, std::int32_t height, Pixel fill)
    : PixelBuffer(width, height, width, fill) {}

PixelBuffer::PixelBuffer(std::int32_t width, std::int32_t height, std::int32_t stride, Pixel fill)
    : width_(width), height_(height), stride_(stride) {
  // Example: width 3, height 2 and stride 4 allocate 8 pixels, and the last pixel of each row is
  // padding.
  if (width < 0 || height < 0 || stride < width) throw std::length_error("pixel buffer size");
  pixels_.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), fill);
  data_ = pixels_.data();
}

PixelBuffer PixelBuffer::View(PixelBuffer& of, const Rect& part) {
  const Rect at = Intersection(part, {0, 0, of.width_, of.height_});
  PixelBuffer view;
  view.view_ = true;
  view.stride_ = of.stride_;
  // An empty intersection yields a view of size 0 with a null data_, which empty() reports.
  if (at.empty()) return view;
  view.width_ = at.width();
  view.height_ = at.height();
  view.data_ = of.row(at.top) + at.left;
  return view;
}

PixelBuffer::PixelBuffer(const PixelBuffer& other)
    : width_(other.width_), height_(other.height_), stride_(other.stride_), pixels_(other.pixels_),
      data_(other.view_ ? other.data_ : pixels_.data()), view_(other.view_) {}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  // Copy-constructs a temporary and move-assigns it, so data_ is rebuilt by the copy constructor's
  // rules.
  if (this != &other) *this = PixelBuffer(other);
  return *this;
}

// A moved vector keeps its storage, so an owner's data_ stays valid in the new
// object; the source is left empty.
PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : width_(other.width_), height_(other.height_), stride_(other.stride_), pixels_(std::move(other.pixels_)),
      data_(other.data_), view_(other.view_) {
  other.width_ = other.height_ = other.stride_ = 0;
  other.data_ = nullptr;
  other.view_ = false;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this == &other) return *this;
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  stride_ = std::exchange(other.stride_, 0);
  pixels_ = std::move(other.pixels_);
  // A moved-from vector is only left valid, so clear() makes sure the source ends empty.
  other.pixels_.clear();
  data_ = std::exchange(other.data_, nullptr);
  view_ = std::exchange(other.view_, false);
  return *this;
}

void PixelBuffer::Fill(Pixel p) {
  // An owner's whole vector, padding included, is filled at once. A view fills only its own width
  // in each row, leaving the viewed buffer's other pixels alone.
  if (!view_) {
    std::fill(pixels_.begin(), pixels_.end(), p);
    return;
  }
  for (std::int32_t y = 0; y < height_; ++y) std::fill_n(row(y), width_, p);
}

bool PixelBuffer::SamePixels(const PixelBuffer& other) const {
  if (width_ != other.width_ || height_ != other.height_) return false;
  for (std::int32_t y = 0; y < height_; ++y) {
    // Each side steps through its own stride, so buffers with different strides can still match.
    if (!std::equal(row(y), row(y) + width_, other.row(y))) return false;
  }
  return true;
}

}  // namespace qlx::gfx

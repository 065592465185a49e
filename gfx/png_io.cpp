/*
 * Writes and reads PNG files through libpng's simplified png_image API. It converts between
 * PixelBuffer's XRGB pixels and a packed array of 3-byte BGR pixels. The top byte of each pixel is
 * dropped on write and left 0 on read.
 */
#include "gfx/png_io.h"

#include <png.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace qlx::gfx {

void WritePng(const std::string& path, const PixelBuffer& buffer) {
  png_image image;
  // libpng requires the png_image struct to be zeroed, with its version set, before either call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(buffer.width());
  image.height = static_cast<png_uint_32>(buffer.height());
  image.format = PNG_FORMAT_BGR;
  std::vector<unsigned char> bgr(static_cast<std::size_t>(buffer.width()) * buffer.height() * 3);
  std::size_t i = 0;
  for (std::int32_t y = 0; y < buffer.height(); ++y) {
    for (std::int32_t x = 0; x < buffer.width(); ++x, i += 3) {
      const Pixel p = buffer.at(x, y);
      // Example: the pixel 0x00102030 becomes the bytes 0x30 0x20 0x10.
      bgr[i] = p & 0xFF;
      bgr[i + 1] = (p >> 8) & 0xFF;
      bgr[i + 2] = (p >> 16) & 0xFF;
    }
  }
  // A row stride of 0 tells libpng the rows are packed with no padding, which matches how bgr was
  // filled.
  if (!png_image_write_to_file(&image, path.c_str(), 0, bgr.data(), 0, nullptr)) {
    throw std::runtime_error("cannot write " + path + ": " + image.message);
  }
}

PixelBuffer ReadPng(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    throw std::runtime_error("cannot read " + path + ": " + image.message);
  }
  // Setting the format after begin_read makes libpng convert any PNG colour type to 8-bit BGR.
  // PNG_IMAGE_SIZE then sizes the buffer for that format.
  image.format = PNG_FORMAT_BGR;
  std::vector<unsigned char> bgr(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bgr.data(), 0, nullptr)) {
    // On failure the image is freed here before throwing; a successful finish_read releases it
    // itself.
    png_image_free(&image);
    throw std::runtime_error("cannot decode " + path + ": " + image.message);
  }
  PixelBuffer out(static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height));
  for (std::int32_t y = 0; y < out.height(); ++y) {
    for (std::int32_t x = 0; x < out.width(); ++x) {
      const unsigned char* p = &bgr[(static_cast<std::size_t>(y) * out.width() + x) * 3];
      out.at(x, y) = (Pixel{p[2]} << 16) | (Pixel{p[1]} << 8) | p[0];
    }
  }
  return out;
}

}  // namespace qlx::gfx

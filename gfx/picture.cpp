/*
 * Decodes a picture file held in memory with stb_image, built here with only the JPEG, PNG, BMP
 * and GIF decoders and no file, linear or HDR support. It then repacks the decoded RGBA bytes into
 * a new PixelBuffer row by row. Bytes it cannot read are reported as a PathFileAccess failure.
 */
#include "gfx/picture.h"

#include <climits>
#include <memory>
#include <string>

#include "platform/failure.h"

// Only the decoders the artwork needs; no file access (the pictures are in memory).
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "stb/stb_image.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace qlx::gfx {

PixelBuffer DecodePicture(std::span<const std::uint8_t> file, Alpha alpha) {
  // stb_image takes the length as an int, so an empty file, or one longer than INT_MAX, is refused
  // before the cast.
  if (file.empty() || file.size() > static_cast<std::size_t>(INT_MAX))
    Raise(ErrorKind::PathFileAccess, "not a picture");
  int w = 0, h = 0, channels = 0;
  struct Free {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
  };
  // Asking for 4 channels makes stb_image return RGBA bytes whatever the source holds. The deleter
  // frees them on every exit, including a throw from the PixelBuffer constructor.
  const std::unique_ptr<stbi_uc, Free> rgba(
      stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 4));
  if (!rgba) Raise(ErrorKind::PathFileAccess, std::string("not a picture: ") + stbi_failure_reason());
  PixelBuffer out(w, h);
  const stbi_uc* p = rgba.get();
  for (std::int32_t y = 0; y < h; ++y) {
    Pixel* row = out.row(y);
    for (std::int32_t x = 0; x < w; ++x, p += 4) {
      // Example: the bytes 0x10 0x20 0x30 0x80 give 0x80102030 with Keep and 0x00102030 with Drop.
      const Pixel a = alpha == Alpha::Keep ? Pixel{p[3]} << 24 : 0;
      row[x] = a | (Pixel{p[0]} << 16) | (Pixel{p[1]} << 8) | p[2];
    }
  }
  return out;
}

}  // namespace qlx::gfx

// Rectangles and points in device pixels. A Rect is (left, top, right, bottom);
// drawing that fills a Rect covers columns left..right-1 and rows top..bottom-1.
#pragma once

#include <cstdint>

namespace qlx::gfx {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace qlx::gfx

// The component's floating-point-to-integer conversions: round to nearest with
// halves to the even neighbour; a result outside the target type is an Overflow
// failure. (The same rule as the launcher's number rules; kept here because the
// component depends on nothing but the platform layer and gfx.)
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/failure.h"

namespace qlx::bar {

// Long (32-bit signed).
inline std::int32_t ToLong(double value) {
  const double r = std::nearbyint(value);  // default rounding mode: to nearest, ties to even
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) Raise(ErrorKind::Overflow, "Long");
  return static_cast<std::int32_t>(r);
}

// Integer (16-bit signed).
inline std::int16_t ToInteger(double value) {
  const double r = std::nearbyint(value);
  if (!(r >= -32768.0 && r <= 32767.0)) Raise(ErrorKind::Overflow, "Integer");
  return static_cast<std::int16_t>(r);
}

// Checked Long arithmetic of the drawing code.
inline std::int32_t Add(std::int32_t a, std::int32_t b) {
  std::int32_t r;
  if (__builtin_add_overflow(a, b, &r)) Raise(ErrorKind::Overflow, "Long");
  return r;
}
inline std::int32_t Sub(std::int32_t a, std::int32_t b) {
  std::int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) Raise(ErrorKind::Overflow, "Long");
  return r;
}
inline std::int32_t Mul(std::int32_t a, std::int32_t b) {
  std::int32_t r;
  if (__builtin_mul_overflow(a, b, &r)) Raise(ErrorKind::Overflow, "Long");
  return r;
}

}  // namespace qlx::bar

// A digest as lower-case hex, for the seam tests' tables of published values.
#pragma once

#include <string>

#include "platform/crypto.h"

namespace qlx::test {

inline std::string Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

}  // namespace qlx::test

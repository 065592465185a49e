// What the seam tests need of the file system, over the seams themselves and
// std::filesystem only (no POSIX call), so the Windows build runs them too.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace qlx::test {

// A fresh folder under the system's temporary folder, removed afterwards. Its
// own name carries non-ASCII letters, so every path inside it has them.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    path_ = InFolder(Utf8Path(std::filesystem::temp_directory_path()), "qlx-seam-çã-" + std::to_string(random()));
    std::filesystem::create_directories(NativePath(path_));
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(NativePath(path_), ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return InFolder(path_, name); }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& utf8_path, const std::string& bytes) {
  std::ofstream out(NativePath(utf8_path), std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + utf8_path);
  out << bytes;
}

inline std::string ReadBytes(const std::string& utf8_path) {
  std::ifstream in(NativePath(utf8_path), std::ios::binary);
  if (!in) return "<cannot open " + utf8_path + ">";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(NativePath(folder)))
    names.push_back(Utf8Path(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qlx::test

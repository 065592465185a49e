// A fresh temporary folder per test, removed afterwards, plus small file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qlx::test {

class TempDir {
 public:
  explicit TempDir(const std::string& name_hint = "qlx");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A UTF-8 path for std::filesystem, and back (never through a narrow code page).
std::filesystem::path FsPath(const std::string& utf8);
std::string Utf8(const std::filesystem::path& path);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // throws when the file is missing
bool Exists(const std::string& path);
// The names in a folder as the file system holds them, sorted.
std::vector<std::string> NamesIn(const std::string& folder);
// A new folder (its parent must exist).
void MakeFolder(const std::string& path);
// Takes every write permission away (POSIX mode bits; the read-only attribute on Windows).
void MakeReadOnly(const std::string& path);
// Gives the owner the write permission back.
void MakeWritable(const std::string& path);

}  // namespace qlx::test

// A fresh temporary folder per test, removed afterwards, plus small file helpers.
#pragma once

#include <string>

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

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // throws when the file is missing
bool Exists(const std::string& path);

}  // namespace qlx::test

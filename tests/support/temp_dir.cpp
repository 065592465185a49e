/*
 * Makes a uniquely named, owner-only folder in the system temp directory and removes it with
 * everything inside when the TempDir goes, and offers file helpers that take UTF-8 paths through
 * FsPath. Cleanup errors are swallowed, while most helpers throw on failure.
 */
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <random>
#include <stdexcept>

namespace qlx::test {

namespace fs = std::filesystem;

// Paths are UTF-8 text in the program; std::filesystem takes them as char8_t,
// never through the system's narrow code page.
fs::path FsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Up to 100 names are tried, each the hint plus a random number below one billion, e.g.
// "qlx-48213"; the first folder created wins and is limited to its owner.
TempDir::TempDir(const std::string& name_hint) {
  // A fresh name, made by whoever creates it first: create_directory fails
  // (returns false) when the folder already exists.
  std::random_device seed;
  std::mt19937_64 random(seed());
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / FsPath(name_hint + "-" + std::to_string(random() % 1'000'000'000));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = Utf8(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + Utf8(base));
}

// Errors stop the walk and go to ec instead of throwing, so a folder that cannot be fully removed
// is left behind without notice.
TempDir::~TempDir() {
  std::error_code ec;
  // Restore write bits so read-only fixtures can be removed.
  for (auto it = fs::recursive_directory_iterator(FsPath(path_), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(FsPath(path_), ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// symlink_status looks at the link itself, so a link whose target is missing still counts as
// existing.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(FsPath(path), ec));
}

// Throws when the folder already exists, since create_directory then returns false.
void MakeFolder(const std::string& path) {
  if (!fs::create_directory(FsPath(path))) throw std::runtime_error("cannot make the folder " + path);
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(FsPath(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

void MakeWritable(const std::string& path) {
  fs::permissions(FsPath(path), fs::perms::owner_write, fs::perm_options::add);
}

// Sorted by byte value; throws when the folder is missing.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(FsPath(folder))) names.push_back(Utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qlx::test

#include "core/ini_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "core/ini.h"
#include "platform/paths.h"

namespace qlx::core {

namespace {

constexpr std::size_t kReceiveBuffer = 5000;  // characters, the terminating zero included

bool ReadWhole(const std::string& path, std::string& out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

}  // namespace

std::string ReadIni(const std::string& file, const std::string& section, const std::string& key) {
  std::string content;
  if (!ReadWhole(qlx::ResolveCase(file), content)) return "";
  auto value = qlx::ini::Get(content, section, key);
  if (!value) return "";
  if (value->size() > kReceiveBuffer - 1) value->resize(kReceiveBuffer - 1);
  return *value;
}

void WriteIni(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value) {
  const std::string path = qlx::ResolveCase(file);
  std::string content;
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status)) return;
    // A read-only settings file refuses the write, as on the players' platform.
    if ((status.permissions() & (std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                 std::filesystem::perms::others_write)) == std::filesystem::perms::none)
      return;
    if (!ReadWhole(path, content)) return;
  }
  qlx::ReplaceFileAtomically(path, qlx::ini::Set(content, section, key, value));
}

}  // namespace qlx::core

#include "core/ini_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/ini.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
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
  if (std::filesystem::exists(path, ec) && !ReadWhole(path, content)) return;  // a folder, an unreadable file
  try {
    qlx::ReplaceFileAtomically(path, qlx::ini::Set(content, section, key, value));
  } catch (const qlx::Failure&) {
    // Dropped on purpose, for now: see WriteIni in ini_file.h.
  }
}

}  // namespace qlx::core

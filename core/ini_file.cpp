/*
 * Reads and sets INI values of files on disk through the text engine of core/ini.h. ReadIni turns
 * any read failure into an empty value. WriteIni starts from empty content only when the file is
 * missing, applies each pair with ini::Set, and writes the result in one atomic replacement.
 */
#include "core/ini_file.h"

#include "core/ini.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/paths.h"

namespace qlx::core {

std::string ReadIni(const std::string& file, const std::string& section, const std::string& key) {
  std::string content;
  try {
    content = qlx::ReadWholeFile(qlx::ResolveCase(file));
  } catch (const qlx::Failure&) {
    return "";  // absent, a folder, unreadable
  }
  return qlx::ini::Read(content, section, key);
}

void WriteIni(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value) {
  WriteIni(file, section, {{key, value}});
}

void WriteIni(const std::string& file, const std::string& section,
              const std::vector<std::pair<std::string, std::string>>& values) {
  const std::string path = qlx::ResolveCase(file);
  std::string content;
  try {
    content = qlx::ReadWholeFile(path);
  } catch (const qlx::Failure& failure) {
    if (failure.kind() != qlx::ErrorKind::FileNotFound) throw;  // a folder, an unreadable file
  }
  // Pairs apply in order, so a key given twice ends with its later value.
  for (const auto& [key, value] : values) content = qlx::ini::Set(content, section, key, value);
  qlx::ReplaceFileAtomically(path, content);
}

}  // namespace qlx::core

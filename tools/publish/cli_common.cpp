/*
 * Takes a passphrase file's first line as the passphrase, refusing an empty one.
 */
#include "tools/publish/cli_common.h"

#include "platform/failure.h"
#include "platform/file_read.h"

namespace qlx::publish {

std::string ReadPassphraseFile(const std::string& path) {
  std::string text = ReadWholeFile(path);
  // With no newline, find returns npos and the whole file is kept.
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) Raise(ErrorKind::InvalidProcedureCall, path + ": the first line (the passphrase) is empty");
  return text;
}

}  // namespace qlx::publish

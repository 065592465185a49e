// Small helpers shared by qlx-keygen and qlx-publish.
#pragma once

#include <string>

namespace qlx::publish {

// The first line of a passphrase file, without its line end. Raises when the
// file cannot be read or the line is empty.
std::string ReadPassphraseFile(const std::string& path);

// Creates `path` with the given permission bits and writes `content`; refuses
// (raises) when the file exists already.
void WriteNewFile(const std::string& path, const std::string& content, unsigned mode);

}  // namespace qlx::publish

// Small helpers shared by qlx-keygen and qlx-publish: ReadPassphraseFile in
// cli_common.cpp for both platforms; the rest per platform
// (cli_common_posix.cpp, cli_common_win.cpp).
#pragma once

#include <string>
#include <vector>

namespace qlx::publish {

// The first line of a passphrase file, without its line end. Raises when the
// file cannot be read or the line is empty.
std::string ReadPassphraseFile(const std::string& path);

// Creates `path` with the given permission bits and writes `content`; refuses
// (raises) when the file exists already. On Windows the bits are not kept: a
// private key file is only as private as its folder's permissions.
void WriteNewFile(const std::string& path, const std::string& content, unsigned mode);

// Asks for a passphrase on the terminal without echo (twice when `confirm`).
// Raises when none is given or the two entries differ.
std::string AskPassphrase(const std::string& prompt, bool confirm);

// Overwrites the text's bytes (a passphrase, a private key) before it is freed.
void Cleanse(std::string& secret);

}  // namespace qlx::publish

// INI access of the launcher's two settings files (Config.ini and the local
// manifest copy tmpInfo.dat).
#pragma once

#include <string>

namespace qlx::core {

// The value of `key` in `section` of `file` (a full path; the file name matches
// without regard to case), at most 4999 characters. "" when the file, the
// section or the key is absent. Raises nothing.
std::string ReadIni(const std::string& file, const std::string& section, const std::string& key);

// Sets `key` in `section` of `file`, creating the file, the section or the key
// as needed. The file is replaced atomically (qlx::ReplaceFileAtomically): a
// crash leaves the old or the new content.
//
// Raises nothing. A refused write leaves the file as it was and is silent: the
// file is a folder or cannot be read, or the replacement raised (PermissionDenied
// for a read-only file, FileNotFound for a missing folder, PathFileAccess for a
// failed write or rename). Those failures are caught here and dropped, which is
// how the launcher has always recorded an update; a caller that must know
// whether the value was stored reads it back with ReadIni.
void WriteIni(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value);

}  // namespace qlx::core

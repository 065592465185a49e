// INI access of the launcher's files in INI form: Config.ini, Confianca.ini
// (signing builds) and the records tmpDownload.ini and tmpLauncher.ini. The
// manifest copy tmpInfo.dat is read once through core/manifest.h instead.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qlx::core {

// The value of `key` in `section` of `file` (a full path; the file name matches
// without regard to case), at most 4999 characters. "" when the file, the
// section or the key is absent. Raises nothing.
std::string ReadIni(const std::string& file, const std::string& section, const std::string& key);

// Sets `key` in `section` of `file`, creating the file, the section or the key
// as needed. The file is replaced atomically (qlx::ReplaceFileAtomically): a
// crash leaves the old or the new content.
//
// A refused write raises and leaves the file as it was: the file is a folder
// or cannot be read (PathFileAccess), or the replacement raised
// (PermissionDenied for a read-only file, FileNotFound for a missing folder,
// PathFileAccess or DiskFull for a failed write or rename). The update run
// tells the player and counts the update as not applied.
void WriteIni(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value);

// Sets several keys of `section` in one replacement of `file`: a crash leaves
// all of them old or all new. Raises as the one-key form does.
void WriteIni(const std::string& file, const std::string& section,
              const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace qlx::core

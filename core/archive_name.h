// Archive names from the manifest: which may name a file in the program
// folder, and the address each is fetched from.
#pragma once

#include <string>

namespace qlx::core {

// True when a file name from the manifest may be used as the name of a file in
// the program folder: no folder separators, drive, pattern or control
// characters; not "." or ".." or any other name made of dots only; no name that
// ends in a dot or a blank (Windows drops those, so the file would be another);
// no '~' (a short name such as TIRVAL~1.EXE stands for a long one); none of the
// launcher's own files, its program and the libraries it loads among them
// (core/program_folder.h: IsLauncherFileName); no device name
// (qlx::IsDeviceName: "aux.rar", "COM1") and no name the system would load or
// run as code (qlx::IsCodeFileName: "bcrypt.dll", "setup.EXE"), on every
// platform, since the manifest serves both. Dots inside a name ("patch..rar")
// are ordinary.
bool IsSafeArchiveName(const std::string& name);

// True when a partial download recorded under `name` may be deleted by that
// name: a safe archive name, or one refused only because the system would run
// it (a launcher before this rule kept partials under such names, which the
// next start removes).
bool IsRemovablePartialName(const std::string& name);

// The address of a file under `base_url` (which ends with '/'): the name as it
// stands, with only the bytes that cannot stand in an address path
// percent-encoded (blanks, control characters, '#', '?', '%' that does not
// begin an escape, bytes outside ASCII, and the few other characters an
// address path cannot hold). A name already written encoded ("Patch%201.rar")
// is requested as it stands.
std::string FileUrl(const std::string& base_url, const std::string& name);

}  // namespace qlx::core

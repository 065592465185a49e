// What a test needs to know of, or set up on, the platform it runs on. One
// header; the file is chosen by name: test_platform_posix.cpp and
// test_platform_win.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace qlx::test {

// This process's id, as the system gives it to other processes.
std::uint32_t CurrentProcessId();

// Makes a RAR library serve the extractions of a program whose folder is
// `program_folder`, as a player's installation has it. Linux: nothing to do
// (libunrar where it is installed, else the libarchive reader, chosen by the
// process at its first extraction). Windows, which has no second reader: the
// real unrar.dll of the shared folder is copied into the program folder. Empty
// when a library serves; else why not (the caller skips).
std::string ProvideRarLibrary(const std::string& program_folder);

// Why the Windows program runs under Wine rather than Windows ("" on Windows
// itself and on Linux): for the few cases where Wine's system libraries do not
// do what Windows' do, which skip themselves there and say so.
std::string WineInsteadOfWindows();

// Why the transfer control takes no file of trusted authorities in place of
// the system's store ("" where it does: Linux). On Windows the system's store
// is the only one, so a site whose certificate a test authority issued can be
// tested only as an untrusted one.
std::string SystemStoreOnly();

// Links as an attacker plants them in a game folder, each "" when made, else
// why not (the caller skips the case). A link to a file (which need not
// exist): a symbolic link on Linux; on Windows a file symbolic link (which
// needs a privilege or the developer mode there); under Wine a Unix symbolic
// link made from the Linux side (Wine's drive Z: is /), which Wine shows as a
// plain file and follows, since Wine makes no Windows links of its own.
std::string MakeFileLink(const std::string& target, const std::string& at);
// A link to a folder: a symbolic link on Linux, a junction on Windows, a Unix
// symbolic link under Wine (shown as a plain folder).
std::string MakeFolderLink(const std::string& target, const std::string& at);

}  // namespace qlx::test

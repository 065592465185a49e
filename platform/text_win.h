// Text at the Win32 boundary. The program's texts and paths are UTF-8; every
// Win32 call takes UTF-16 (the wide "W" functions), never the ANSI code page,
// which would mangle "ação" under code page 1252 and lose what it cannot hold.
// For the Windows files of platform/ (and Windows tests) only: include this in
// place of <windows.h>, whose macros would otherwise rename the runtime's
// MessageBox and DeleteFile methods to their "A" or "W" forms.
#pragma once

#include <windows.h>
#undef MessageBox
#undef DeleteFile

#include <string>
#include <string_view>

namespace qlx::platform {

// UTF-8 to UTF-16. Raises a PathFileAccess failure for bytes that are not
// UTF-8 (a name the file system could only hold mangled) or an embedded NUL.
std::wstring Widen(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The system's text for a Win32 error code, in UTF-8, without the line end.
std::string ErrorText(DWORD code);

// Raises the failure of the project's error model that a Win32 error code
// stands for, with `what` and the system's text as its message.
[[noreturn]] void RaiseWin32(DWORD code, const std::string& what);

// The folder of the program's own file (GetModuleFileNameW, any length),
// without a separator at its end. Raises when the system cannot tell.
std::wstring ProgramFolderW();
// The full path the program was started from (GetModuleFileNameW), its names
// in their long form even when it was started by its short (8.3) path.
std::wstring ProgramPathW();

// A path that CreateProcessW can start: `path` itself when it is shorter than
// MAX_PATH, else its short (8.3) form when the file system has one that is
// (CreateProcessW starts no program from a longer path, whatever the
// program's manifest says). `path` when there is none.
std::wstring StartablePath(const std::wstring& path);

}  // namespace qlx::platform

#include <vector>

namespace qlx::platform {

// The command line that CommandLineToArgvW (and the C runtime's argv) reads
// back as `program` followed by each of `arguments`, every one a single
// argument whatever it holds: spaces, quotes, backslashes or nothing.
std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace qlx::platform

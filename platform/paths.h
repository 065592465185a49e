// Paths and file names.
//
// Inside the launcher a path is UTF-8 text in a std::string, on every platform.
// It takes the platform's own form only where it reaches the file system
// (NativePath), and a name read from the file system comes back as UTF-8
// (Utf8Path). One header: paths.cpp holds the rules every platform shares;
// paths_posix.cpp (paths_win.cpp on Windows) the separators and the conversion.
//
// File names inside the program folder match without regard to letter case, on
// every file system: ResolveCase maps a wanted path to the entry that is
// actually on disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qlx {

// ---- the platform's part (paths_posix.cpp, paths_win.cpp) ------------------

// The separator that InFolder puts between a folder and a name: '/' on POSIX
// systems, '\' on Windows.
char PathSeparator();

// True for a character that separates path components: '/' everywhere, and
// '\' where the platform has it (Windows). On POSIX systems '\' is an ordinary
// character of a file name.
bool IsPathSeparator(char c);

// The path in the form the platform's file functions take. On POSIX systems the
// bytes are passed unchanged; on Windows the UTF-8 text becomes UTF-16, and a
// text that is not UTF-8 raises PathFileAccess (it names no file).
std::filesystem::path NativePath(std::string_view utf8);

// A path or name from the file system (a folder listing, the executable's
// location) as UTF-8 text. Utf8Path(NativePath(s)) == s for every UTF-8 s.
std::string Utf8Path(const std::filesystem::path& native);

// True when the platform's file systems hold `name` (one file or folder name,
// UTF-8, without separators) exactly as it stands. POSIX: any name but an
// empty one or one holding '/' or NUL. Windows: also none of the characters
// < > : " | ? * or a control character, no name that ends in a dot or a space
// (Windows drops them and would write another name), and no device name
// (IsDeviceName: "nul.txt" names the device too): WindowsHoldsName.
bool FileSystemHoldsName(std::string_view name);

// True where an extraction may make symbolic links: POSIX systems. On Windows
// a link needs a privilege most players lack, and it is a reparse point that
// std::filesystem there neither reports nor removes as a link (removing one as
// a folder empties its target), so an archive's links are refused there.
bool ExtractionMakesLinks();

// One entry of a folder listing: its name (UTF-8) and its own type, a link not
// followed.
struct FolderEntry {
  std::string name;
  std::filesystem::file_type type = std::filesystem::file_type::unknown;
};

// The entries of a folder in the file system's order, without "." and "..";
// empty when the folder cannot be listed. POSIX: std::filesystem, a link
// reported as a link. Windows: FindFirstFileExW on the whole path, a folder
// (a junction included) as a folder and anything else as a file; the C
// runtime's folder reading under std::filesystem there stops at 260
// characters and then lists another folder.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// ---- every platform (paths.cpp) ---------------------------------------------

// ASCII case-insensitive equality of two names; other bytes compare as they are.
bool NamesEqual(std::string_view a, std::string_view b);

// The path of the existing entry of the same folder whose last name equals the
// wanted one without regard to case (the exact name is preferred). When none
// exists, the wanted path itself. On a file system that ignores case already,
// the wanted path names the entry and comes back as it was given.
std::string ResolveCase(const std::string& path);

// True for a name that Windows takes as a device rather than a file: CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9 (also with the
// superscript digits 1, 2, 3), in any letter case, alone or before an
// extension ("nul.txt", "com1.tar.rar"), blanks after it ignored ("AUX .rar").
// A rule of every platform: names from the update server serve both, and
// FileSystemHoldsName applies it on Windows.
bool IsDeviceName(std::string_view name);

// True for a name that Windows loads or runs as code by its extension: .dll,
// .exe, .com, .scr, .cpl, .ocx, .sys, .drv, .bat, .cmd, in any letter case,
// dots and blanks at the end ignored (Windows drops them: "x.DLL ." is x.DLL).
bool IsCodeFileName(std::string_view name);

// True when Windows holds `name` (one file or folder name, UTF-8, without
// separators) exactly as it stands: not empty, none of the characters
// < > : " / \ | ? * or a control character, no name ending in a dot or a space,
// no device name. Windows's FileSystemHoldsName; on every platform so that the
// operator's tools judge names for the Windows players wherever they run.
bool WindowsHoldsName(std::string_view name);

// Joins a folder and a file name with PathSeparator(), or with nothing when the
// folder already ends in a separator. An empty folder gives the name under the
// root folder (a leading separator).
std::string InFolder(const std::string& folder, std::string_view name);

}  // namespace qlx

// The Win32 runtime services, atomic replacement and shared libraries, run
// under Wine. Where Wine is laxer than Windows (read-only files), the tests
// check what Windows does.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/runtime.h"
#include "platform/shared_library.h"
#include "platform/text_win.h"  // <windows.h>, first of the system's headers
#include "tests/support/temp_dir.h"
#include "tests/support/test_platform.h"

#include <shellapi.h>

namespace qlx {
namespace {

using platform::Narrow;
using platform::Widen;

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()); }

void AddAttributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(::SetFileAttributesW(Widen(path).c_str(), AttributesOf(path) | attributes));
}

// The names in a folder exactly as the file system holds them (UTF-16, made UTF-8).
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(Widen(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

TEST(WinRuntime, PlainFileLookupFindsNoFolderHiddenOrSystemFile) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  test::WriteFile(dir / "config.ini", "x");
  test::MakeFolder(dir / "Folder.ini");
  test::WriteFile(dir / "ro.ini", "x");
  test::MakeReadOnly(dir / "ro.ini");
  test::WriteFile(dir / "hidden.ini", "x");
  AddAttributes(dir / "hidden.ini", FILE_ATTRIBUTE_HIDDEN);
  test::WriteFile(dir / "system.ini", "x");
  AddAttributes(dir / "system.ini", FILE_ATTRIBUTE_SYSTEM);
  EXPECT_TRUE(rt->FindPlainFile(dir / "Config.ini"));
  EXPECT_TRUE(rt->FindPlainFile(dir / "CONFIG.INI"));
  EXPECT_TRUE(rt->FindPlainFile(dir / "ro.ini")) << "read-only files are found";
  EXPECT_FALSE(rt->FindPlainFile(dir / "folder.ini"));
  EXPECT_FALSE(rt->FindPlainFile(dir / "hidden.ini"));
  EXPECT_FALSE(rt->FindPlainFile(dir / "system.ini"));
  EXPECT_FALSE(rt->FindPlainFile(dir / "absent.ini"));
  EXPECT_FALSE(rt->FindPlainFile(dir / "not\xff-utf8.ini"));
}

TEST(WinRuntime, DeletionFailsForMissingReadOnlyAndOpenFiles) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  test::WriteFile(dir / "Archive.RAR", "x");
  rt->DeleteFile(dir / "archive.rar");
  EXPECT_FALSE(test::Exists(dir / "Archive.RAR"));
  try {
    rt->DeleteFile(dir / "archive.rar");
    ADD_FAILURE() << "a missing file was deleted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::FileNotFound);
  }
  test::WriteFile(dir / "ro", "x");
  test::MakeReadOnly(dir / "ro");
  EXPECT_THROW(rt->DeleteFile(dir / "ro"), Failure);
  EXPECT_TRUE(test::Exists(dir / "ro"));
  test::MakeFolder(dir / "folder.rar");
  EXPECT_THROW(rt->DeleteFile(dir / "folder.rar"), Failure);

  // A file another program holds open without sharing deletion stays.
  test::WriteFile(dir / "held.rar", "x");
  HANDLE held = ::CreateFileW(Widen(dir / "held.rar").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(rt->DeleteFile(dir / "held.rar"), Failure);
  ::CloseHandle(held);
  EXPECT_TRUE(test::Exists(dir / "held.rar"));
}

TEST(WinRuntime, BinaryWritingTruncatesOnlyWhenAskedAndRefusesWhatWindowsRefuses) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  test::WriteFile(dir / "f", "0123456789");
  const std::array<std::uint8_t, 3> abc{'a', 'b', 'c'};
  {
    auto f = rt->OpenBinary(dir / "F", KeepBytes{10});
    f->Write(abc);
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), "0123456789abc");
  {
    auto f = rt->OpenBinary(dir / "f", KeepBytes{4});
    f->Write(abc);
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), "0123abc");
  EXPECT_THROW(rt->OpenBinary(dir / "f", KeepBytes{8}), Failure) << "more bytes kept than the file holds";
  EXPECT_THROW(rt->OpenBinary(dir / "new", KeepBytes{1}), Failure) << "bytes kept of no file";
  EXPECT_FALSE(test::Exists(dir / "new"));
  {
    auto f = rt->OpenBinary(dir / "f", KeepBytes{0});
    f->Write(abc);
    f->Write(abc);
    f->Close();
    EXPECT_THROW(f->Write(abc), Failure);
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), "abcabc");
  // A file with another name elsewhere is replaced, never written through.
  test::WriteFile(dir / "outside", "outside");
  ASSERT_TRUE(::CreateHardLinkW(Widen(dir / "linked").c_str(), Widen(dir / "outside").c_str(), nullptr));
  EXPECT_THROW(rt->OpenBinary(dir / "linked", KeepBytes{3}), Failure);
  rt->OpenBinary(dir / "linked", KeepBytes{})->Write(abc);
  EXPECT_EQ(test::ReadFile(dir / "linked"), "abc");
  EXPECT_EQ(test::ReadFile(dir / "outside"), "outside");
  EXPECT_GT(rt->FreeSpace(dir.path()), 0u);
  test::MakeFolder(dir / "d");
  EXPECT_THROW(rt->OpenBinary(dir / "d", KeepBytes{}), Failure);
  EXPECT_THROW(rt->OpenBinary(dir / "missing\\f", KeepBytes{}), Failure);
  test::MakeReadOnly(dir / "f");
  try {
    rt->OpenBinary(dir / "f", KeepBytes{0});
    ADD_FAILURE() << "a read-only file was opened for writing";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::PermissionDenied);
  }
  EXPECT_EQ(test::ReadFile(dir / "f"), "abcabc");
}

// Whether `path` is a plain file standing at its own name: no reparse point,
// one name, and a handle opened there is that name (Wine shows a Unix link as
// a plain file whose handle is the file it points at).
bool PlainFileItself(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  wchar_t final_path[1024];
  const bool known = ::GetFileInformationByHandle(h, &info);
  const DWORD n = ::GetFinalPathNameByHandleW(h, final_path, 1024, 0);
  ::CloseHandle(h);
  const std::wstring name = Widen(path.substr(path.find_last_of("\\/") + 1));
  const std::wstring got(final_path, n);
  return known && info.nNumberOfLinks == 1 && n > name.size() &&
         ::CompareStringOrdinal(got.c_str() + got.size() - name.size(), static_cast<int>(name.size()), name.c_str(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL &&
         got[got.size() - name.size() - 1] == L'\\';
}

// A link standing at a download's name is never written through, whatever its
// kind: opening the name for writing puts a new plain file in its place, and
// deleting the name deletes the link. The file it points at, outside the
// folder or beside it, keeps its bytes.
TEST(WinRuntime, ALinkAtTheNameIsReplacedNeverWrittenThroughNorDeletedThrough) {
  enum class Link { ToFile, ToNothing, ToSibling, Hard, FileBehindAFolderLink };
  struct Case {
    const char* what;
    Link link;
  };
  // Under Wine each symbolic link is a Unix one made from the Linux side, which
  // Wine shows as a plain file (a folder link as a plain folder); on Windows
  // they are file symbolic links and a junction.
  const Case cases[] = {
      {"a symbolic link to a file outside the folder", Link::ToFile},
      {"a symbolic link to nothing (what it names must not be made)", Link::ToNothing},
      {"a symbolic link to another file of the folder (the game's program)", Link::ToSibling},
      {"a hard link of a file outside the folder", Link::Hard},
      {"a link to an outside file, in a folder reached through a junction on the way", Link::FileBehindAFolderLink},
  };
  const std::array<std::uint8_t, 3> abc{'a', 'b', 'c'};
  for (const Case& c : cases) {
    for (const bool deleting : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (deleting ? ", deleted" : ", written"));
      test::TempDir dir{"qlx-link-game"};
      test::TempDir outside{"qlx-link-outside"};
      auto rt = MakePlatformRuntime();
      test::WriteFile(outside / "precious", "precious");
      test::WriteFile(dir / "game.exe", "program");
      std::string folder = dir.path();
      std::string why;
      switch (c.link) {
        case Link::ToFile: why = test::MakeFileLink(outside / "precious", dir / "u1.rar"); break;
        case Link::ToNothing:  // made to a file that then goes (a link to nothing is not listed under Wine)
          test::WriteFile(outside / "made-here", "");
          why = test::MakeFileLink(outside / "made-here", dir / "u1.rar");
          std::filesystem::remove(test::FsPath(outside / "made-here"));
          break;
        case Link::ToSibling: why = test::MakeFileLink(dir / "game.exe", dir / "u1.rar"); break;
        case Link::Hard:
          if (!::CreateHardLinkW(Widen(dir / "u1.rar").c_str(), Widen(outside / "precious").c_str(), nullptr))
            why = "no hard link here";
          break;
        case Link::FileBehindAFolderLink:
          test::MakeFolder(outside / "data");
          why = test::MakeFolderLink(outside / "data", dir / "data");
          if (why.empty()) why = test::MakeFileLink(outside / "precious", outside / "data/u1.rar");
          folder = dir / "data";
          break;
      }
      if (!why.empty()) {
        // Windows makes symbolic links only with a privilege or in developer
        // mode; Wine's Unix links can always be made.
        EXPECT_TRUE(test::WineInsteadOfWindows().empty()) << why;
        std::cout << "[ SKIPPED ROW ] " << c.what << ": " << why << "\n";
        continue;
      }
      const std::string name = folder + "\\u1.rar";
      if (c.link == Link::ToNothing && deleting) {
        try {
          rt->DeleteFile(name);  // Windows deletes the link; Wine sees no file there
        } catch (const Failure&) {
        }
      } else if (deleting) {
        rt->DeleteFile(name);
        const std::vector<std::string> left =
            c.link == Link::FileBehindAFolderLink ? std::vector<std::string>{} : std::vector<std::string>{"game.exe"};
        EXPECT_EQ(test::NamesIn(folder), left);
      } else {
        if (c.link != Link::ToNothing) {
          EXPECT_THROW(rt->OpenBinary(name, KeepBytes{3}), Failure) << "no bytes of a link's file are kept";
        }
        rt->OpenBinary(name, KeepBytes{})->Write(abc);
        EXPECT_EQ(test::ReadFile(name), "abc");
        EXPECT_TRUE(PlainFileItself(name));
        const std::vector<std::string> names = c.link == Link::FileBehindAFolderLink
                                                   ? std::vector<std::string>{"u1.rar"}
                                                   : std::vector<std::string>{"game.exe", "u1.rar"};
        EXPECT_EQ(test::NamesIn(folder), names) << "no temporary file is left";
      }
      EXPECT_EQ(test::ReadFile(outside / "precious"), "precious");
      EXPECT_EQ(test::ReadFile(dir / "game.exe"), "program");
      EXPECT_FALSE(test::Exists(outside / "made-here"));
    }
  }
}

TEST(WinRuntime, NamesReachTheFileSystemAsUtf16AndUnusableNamesAreRefused) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  const std::string name = "A\xc3\xa7\xc3\xa3o \xe2\x82\xac \xe6\x97\xa5.ini";  // "Ação € 日.ini"
  {
    auto f = rt->OpenBinary(dir / name, KeepBytes{});
    const std::array<std::uint8_t, 1> one{'1'};
    f->Write(one);
  }
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{name});
  EXPECT_EQ(NamesIn(dir.path())[0].size(), name.size());
  EXPECT_TRUE(rt->FindPlainFile(dir / name));
  EXPECT_EQ(test::ReadFile(dir / name), "1");
  rt->DeleteFile(dir / name);
  EXPECT_TRUE(NamesIn(dir.path()).empty());

  // Bytes that are not UTF-8 (a Latin-1 "ç") and a NUL are refused, never
  // written under a name of the system's choosing.
  EXPECT_THROW(rt->OpenBinary(dir / "a\xe7\xe3o.ini", KeepBytes{}), Failure);
  EXPECT_THROW(rt->OpenBinary(dir / std::string("a\0b", 3), KeepBytes{}), Failure);
  EXPECT_TRUE(NamesIn(dir.path()).empty());
}

TEST(WinRuntime, ProgramFolderIsTheFolderOfTheExecutable) {
  auto rt = MakePlatformRuntime();
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string folder = rt->ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '\\');
  EXPECT_EQ(folder + "\\" + Narrow(std::wstring(self, n)).substr(folder.size() + 1), Narrow(std::wstring(self, n)));
  EXPECT_TRUE(rt->FindPlainFile(folder + "\\" + Narrow(std::wstring(self, n)).substr(folder.size() + 1)));
}

TEST(WinRuntime, StartingAMissingProgramFails) {
  test::TempDir dir;
  auto rt = MakePlatformRuntime();
  try {
    rt->StartProcess(dir / "TirvaloQLX.exe", {"TV582"});
    ADD_FAILURE() << "a missing program was started";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::FileNotFound);
  }
  test::MakeFolder(dir / "Folder.exe");
  EXPECT_THROW(rt->StartProcess(dir / "Folder.exe", {}), Failure);
}

// Every argument comes back from the command line as it went in, by the rules
// of CommandLineToArgvW (the C runtime's argv reads the same).
TEST(WinCommandLine, EveryArgumentComesBackWhole) {
  const std::wstring program = L"C:\\Jogos\\Meus Jogos\\A\u00e7\u00e3o QLX\\TirvaloQLX.exe";
  const std::vector<std::vector<std::wstring>> cases = {
      {L"TV582"},
      {},
      {L""},
      {L"two words", L"tab\there"},
      {L"say \"hi\"", L"\"", L"\"\""},
      {L"C:\\ends in\\", L"C:\\no blanks\\\\", L"\\\\server\\share\\", L"a\\\\\"b"},
      {L"\\", L"\\\"", L"x\\\\"},
      {L"A\u00e7\u00e3o \u20ac", L"new\nline"},
  };
  for (const auto& arguments : cases) {
    const std::wstring line = platform::BuildCommandLine(program, arguments);
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::wstring> back(argv, argv + argc);
    ::LocalFree(argv);
    std::vector<std::wstring> expected{program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(back, expected) << Narrow(line);
  }
  EXPECT_THROW(platform::BuildCommandLine(L"C:\\a\"b.exe", {}), Failure);
}

TEST(WinRuntime, MessageBoxesGoToTheWindowAndToStandardErrorAsOneUtf8Line) {
  std::vector<std::string> shown;
  WindowHooks hooks;
  hooks.show_message = [&](const std::string& text, MsgIcon, const std::string& title) {
    shown.push_back(title + "|" + text);
  };
  auto rt = MakePlatformRuntime(std::move(hooks));
  ::testing::internal::CaptureStderr();
  rt->MessageBox("N\xc3\xa3o foi poss\xc3\xadvel abrir", MsgIcon::Critical, "QLX Launcher");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QLX Launcher: N\xc3\xa3o foi poss\xc3\xadvel abrir\n");
  EXPECT_EQ(shown, std::vector<std::string>{"QLX Launcher|N\xc3\xa3o foi poss\xc3\xadvel abrir"});
}

// The pump runs the window procedures of the thread's windows; the wait
// returns for a message that is already queued.
std::vector<UINT> received;

LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message >= WM_APP) received.push_back(message);
  return ::DefWindowProcW(window, message, w, l);
}

TEST(WinRuntime, PumpDispatchesQueuedMessagesAndWaitSeesThem) {
  received.clear();
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &RecordingProcedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"QlxPumpTest";
  ASSERT_NE(::RegisterClassW(&window_class), 0);
  HWND window = ::CreateWindowExW(0, L"QlxPumpTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  auto rt = MakePlatformRuntime();
  ::PostMessageW(window, WM_APP + 1, 0, 0);
  ::PostMessageW(window, WM_APP + 2, 0, 0);
  MSG peek;
  ::PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);  // seen, not taken: the wait must still return
  rt->WaitForMessages(600'000);
  rt->PumpMessages();
  EXPECT_EQ(received, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
  ::DestroyWindow(window);
  ::UnregisterClassW(L"QlxPumpTest", window_class.hInstance);
}

ErrorKind KindOfReplacement(const std::string& path, const std::string& content) {
  try {
    ReplaceFileAtomically(path, content);
  } catch (const Failure& f) {
    return f.kind();
  }
  ADD_FAILURE() << path << " was replaced";
  return ErrorKind::InvalidProcedureCall;
}

TEST(WinAtomicFile, ReplacesContentKeepsAttributesAndRefusesReadOnlyTargets) {
  test::TempDir dir;
  test::WriteFile(dir / "Config.ini", "old");
  AddAttributes(dir / "Config.ini", FILE_ATTRIBUTE_ARCHIVE);
  ReplaceFileAtomically(dir / "Config.ini", "[INFO]\r\nVersao=4\r\n");
  EXPECT_EQ(test::ReadFile(dir / "Config.ini"), "[INFO]\r\nVersao=4\r\n");
  EXPECT_TRUE(AttributesOf(dir / "Config.ini") & FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"Config.ini"}) << "no temporary file is left";

  // Windows refuses to replace a read-only file; Wine would, so the check is ours.
  test::MakeReadOnly(dir / "Config.ini");
  EXPECT_EQ(KindOfReplacement(dir / "Config.ini", "new"), ErrorKind::PermissionDenied);
  EXPECT_EQ(test::ReadFile(dir / "Config.ini"), "[INFO]\r\nVersao=4\r\n");
  test::MakeFolder(dir / "Folder.ini");
  EXPECT_EQ(KindOfReplacement(dir / "Folder.ini", "new"), ErrorKind::PathFileAccess);
  EXPECT_EQ(KindOfReplacement(dir / "missing\\Config.ini", "x"), ErrorKind::FileNotFound);
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"Config.ini", "Folder.ini"}));

  ReplaceFileAtomically(dir / "A\xc3\xa7\xc3\xa3o.ini", "x");
  EXPECT_EQ(test::ReadFile(dir / "A\xc3\xa7\xc3\xa3o.ini"), "x");
}

// Relative paths (an archive's entries) land in the working folder, whatever
// its name holds.
TEST(WinRuntime, TheWorkingFolderTakesRelativePaths) {
  test::TempDir dir;
  const std::string folder = dir / "Meus Jogos \xc3\x81";
  test::MakeFolder(folder);
  auto rt = MakePlatformRuntime();
  wchar_t previous[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  rt->SetWorkingFolder(folder);
  {
    auto f = rt->OpenBinary("relative.txt", KeepBytes{});
    const std::array<std::uint8_t, 2> ok{'o', 'k'};
    f->Write(ok);
  }
  EXPECT_THROW(rt->SetWorkingFolder(dir / "absent"), Failure);
  ::SetCurrentDirectoryW(previous);
  EXPECT_EQ(test::ReadFile(folder + "\\relative.txt"), "ok");
}

TEST(WinSharedLibrary, LoadsByPathBindsExportsAndNeverSearchesTheCurrentFolder) {
  std::string error;
  auto library = LoadSharedLibrary(QLX_STAND_IN_DLL, &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->Origin(), QLX_STAND_IN_DLL);
  EXPECT_NE(library->Symbol("QlxStandInVersion"), nullptr);
  EXPECT_EQ(library->Symbol("NoSuchExport"), nullptr);

  test::TempDir dir;
  EXPECT_EQ(LoadSharedLibrary(dir / "absent.dll", &error), nullptr);
  EXPECT_FALSE(error.empty());

  // A bare name is looked for beside the program and in the system folder
  // only: a copy in the current folder is not taken.
  ASSERT_TRUE(::CopyFileW(Widen(QLX_STAND_IN_DLL).c_str(), Widen(dir / "qlx_cwd_only.dll").c_str(), TRUE));
  wchar_t previous[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(Widen(dir.path()).c_str()));
  auto from_cwd = LoadSharedLibrary("qlx_cwd_only.dll", &error);
  ::SetCurrentDirectoryW(previous);
  EXPECT_EQ(from_cwd, nullptr) << "a library was taken from the current folder";
  // The system's own libraries are found by name.
  EXPECT_NE(LoadSharedLibrary("kernel32.dll", &error), nullptr) << error;
}

}  // namespace
}  // namespace qlx

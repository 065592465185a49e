// Paths of more than 260 characters on Windows. The program passes every path
// to the wide functions as it stands; Windows 10 and later take one past 260
// characters only from a program whose manifest declares itself long-path
// aware (and with LongPathsEnabled set). Wine enforces no such limit, so a
// long path passing here shows only that the program's own handling cuts
// nothing; the manifest of the program is checked as the system reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text_win.h"  // <windows.h>, first of the system's headers
#include "tests/support/temp_dir.h"
#include "tests/support/test_platform.h"

namespace qlx {
namespace {

using platform::Widen;

// The program's application manifest (RT_MANIFEST 1), as the loader reads it.
std::string ManifestOf(const std::string& program) {
  const HMODULE image = ::LoadLibraryExW(Widen(program).c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr) return "";
  std::string text;
  if (const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {  // RT_MANIFEST
    const HGLOBAL loaded = ::LoadResource(image, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes != nullptr) text.assign(static_cast<const char*>(bytes), ::SizeofResource(image, found));
  }
  ::FreeLibrary(image);
  return text;
}

TEST(LongPaths, TheLauncherDeclaresItselfLongPathAware) {
  const std::string manifest = ManifestOf(QLX_LAUNCHER_EXE);
  ASSERT_FALSE(manifest.empty()) << "no manifest in " << QLX_LAUNCHER_EXE;
  const std::size_t settings = manifest.find("<asmv3:windowsSettings>");
  const std::size_t aware =
      manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>");
  const std::size_t end = manifest.find("</asmv3:windowsSettings>");
  ASSERT_NE(aware, std::string::npos) << manifest;
  EXPECT_TRUE(settings < aware && aware < end) << "longPathAware stands outside windowsSettings";
}

// A game folder deep enough that its files lie past 260 characters: every
// file service of the update run reaches them under their whole name, and the
// folder is listed as itself.
TEST(LongPaths, FilesPastTwoHundredSixtyCharactersAreWrittenFoundReadAndDeleted) {
  if (!test::WineInsteadOfWindows().empty())
    std::cout << "Under " << test::WineInsteadOfWindows()
              << ", which enforces no 260-character limit: on Windows the manifest above lifts it\n";
  test::TempDir dir;
  std::string folder = dir.path();
  while (folder.size() < 300) {
    folder = InFolder(folder, "Pasta de jogo com nome longo ação");
    test::MakeFolder(folder);
  }
  const std::string archive = InFolder(folder, "atualização.rar");
  const std::string config = InFolder(folder, "Config.ini");
  ASSERT_GT(Widen(archive).size(), 300u);

  auto rt = MakePlatformRuntime();
  auto file = rt->OpenBinary(archive, KeepBytes{0});
  const std::string bytes = "bytes of an archive";
  file->Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  file->Close();
  ReplaceFileAtomically(config, "[INFO]\r\nVersao=2\r\n");

  EXPECT_TRUE(rt->FindPlainFile(InFolder(folder, "ATUALIZAçãO.RAR")));
  // The folder's own listing, whatever the current folder (the C runtime's
  // folder reading gave the current folder's entries for such a path).
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(NativePath(dir.path()));
  std::vector<std::string> listed;
  for (const FolderEntry& entry : ListFolder(folder)) listed.push_back(entry.name + (entry.type == std::filesystem::file_type::regular ? "" : "?"));
  std::filesystem::current_path(previous);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Config.ini", "atualização.rar"}));
  EXPECT_EQ(ReadWholeFile(archive), bytes);
  EXPECT_EQ(ReadWholeFile(config), "[INFO]\r\nVersao=2\r\n");
  rt->DeleteFile(archive);
  EXPECT_FALSE(test::Exists(archive));
}

}  // namespace
}  // namespace qlx

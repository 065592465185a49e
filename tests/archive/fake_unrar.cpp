// A stand-in for libunrar with the exports the launcher binds, loaded by name in
// the tests, for what the real library cannot be made to do. The "archive" it
// opens is a text script, one instruction per line:
//   open CODE | volume | comment TEXT | entry CODE NAME | end CODE
//   narrow           names come back in the fixed wide field only, as from a
//                    library without FileNameEx (cut at 1023 characters)
//   long N NAME      an entry named NAME followed by N letters 'x'
// Extracting an entry writes "fake:NAME" to the destination name; without a
// destination path (the extraction's root) it fails with ERAR_ECREATE. A real
// archive is a script without instructions: the stand-in opens it and reads
// no entry. Built with FAKE_UNRAR_OPENS_NOTHING, it opens nothing at all.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/rar_library.h"
#include "archive/unrar_abi.h"

using namespace qlx::archive;
using namespace qlx::archive::unrar;

// Exported by their plain names, in the real library's convention, stated here
// on its own (not taken from the launcher's QLX_LIBRARY_CALL, so a launcher
// that declares them otherwise fails against the stand-in too): on 32-bit
// Windows __stdcall, undecorated by the link (-Wl,--kill-at), as the real
// unrar.dll exports them; elsewhere the C convention.
#ifdef _WIN32
#define FAKE_UNRAR_EXPORT __declspec(dllexport)
#define FAKE_UNRAR_CALL __stdcall
#else
#define FAKE_UNRAR_EXPORT __attribute__((visibility("default")))
#define FAKE_UNRAR_CALL
#endif

namespace {

struct Script {
  std::vector<std::pair<int, std::string>> entries;
  int end = ERAR_END_ARCHIVE;
  bool narrow = false;
  std::size_t next = 0;
  std::string current;
};

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);  // the tests use ASCII
  return out;
}

void CopyWide(wchar_t* out, std::size_t capacity, const std::string& text) {
  std::size_t n = 0;
  for (; n + 1 < capacity && n < text.size(); ++n) out[n] = static_cast<unsigned char>(text[n]);
  out[n] = 0;
}

}  // namespace

extern "C" {

FAKE_UNRAR_EXPORT void* FAKE_UNRAR_CALL RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
  std::ifstream in(Narrow(data->ArcNameW));
  if (!in) {
    data->OpenResult = ERAR_EOPEN;
    return nullptr;
  }
  auto* s = new Script;
  std::string line;
  unsigned open = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string op;
    words >> op;
    if (op == "open") {
      words >> open;
    } else if (op == "volume") {
      data->Flags |= ROADF_VOLUME;
    } else if (op == "narrow") {
      s->narrow = true;
    } else if (op == "comment") {
      std::string text = line.substr(8);
      std::snprintf(data->CmtBuf, data->CmtBufSize, "%s", text.c_str());
      data->CmtSize = static_cast<unsigned>(text.size() + 1);
      data->CmtState = 1;
    } else if (op == "entry" || op == "long") {
      int code = 0;
      std::size_t extra = 0;
      if (op == "long") {
        words >> extra;
      } else {
        words >> code;
      }
      std::string name;
      std::getline(words >> std::ws, name);
      s->entries.emplace_back(code, name + std::string(extra, 'x'));
    } else if (op == "end") {
      words >> s->end;
    }
  }
#ifdef FAKE_UNRAR_OPENS_NOTHING
  open = ERAR_BAD_ARCHIVE;  // a library that takes no archive for one
#endif
  data->OpenResult = open;
  if (open != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

FAKE_UNRAR_EXPORT int FAKE_UNRAR_CALL RARCloseArchive(void* handle) {
  delete static_cast<Script*>(handle);
  return 0;
}

FAKE_UNRAR_EXPORT int FAKE_UNRAR_CALL RARReadHeaderEx(void* handle, RARHeaderDataEx* header) {
  auto* s = static_cast<Script*>(handle);
  if (s->next >= s->entries.size()) return s->end;
  s->current = s->entries[s->next].second;
  CopyWide(header->FileNameW, kFixedNameChars, s->current);
  header->UnpSize = static_cast<std::uint32_t>(std::strlen("fake:") + s->current.size());
  if (!s->narrow && header->FileNameEx != nullptr) CopyWide(header->FileNameEx, header->FileNameExSize, s->current);
  return 0;
}

FAKE_UNRAR_EXPORT int FAKE_UNRAR_CALL RARProcessFileW(void* handle, int operation,
                                                                              wchar_t* dest_path, wchar_t* dest_name) {
  auto* s = static_cast<Script*>(handle);
  const int code = s->entries[s->next++].first;
  if (operation == RAR_SKIP) return 0;
  if (code == 0 && operation == RAR_EXTRACT) {
    if (dest_path == nullptr || *dest_path == 0) return ERAR_ECREATE;
    std::ofstream out(Narrow(dest_name), std::ios::binary);
    out << "fake:" << s->current;
    if (!out) return ERAR_ECREATE;
  }
  return code;
}

#ifndef FAKE_UNRAR_WITHOUT_SET_PASSWORD
FAKE_UNRAR_EXPORT void FAKE_UNRAR_CALL RARSetPassword(void*, char*) {}
#endif

}  // extern "C"

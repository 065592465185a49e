// A stand-in for libunrar with its five exports, loaded by name in the tests.
// The "archive" it opens is a text script, one instruction per line:
//   open CODE | comment TEXT | entry CODE NAME | end CODE
// Extracting an entry writes "fake:NAME" to the destination name.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/unrar_abi.h"

using namespace qlx::archive;

namespace {

struct Script {
  std::vector<std::pair<int, std::string>> entries;
  int end = ERAR_END_ARCHIVE;
  std::size_t next = 0;
  std::string current;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* RAROpenArchive(RAROpenArchiveData* data) {
  std::ifstream in(data->ArcName);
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
    } else if (op == "comment") {
      std::string text = line.substr(8);
      std::snprintf(data->CmtBuf, data->CmtBufSize, "%s", text.c_str());
      data->CmtSize = static_cast<unsigned>(text.size() + 1);
      data->CmtState = 1;
    } else if (op == "entry") {
      int code = 0;
      words >> code;
      std::string name;
      std::getline(words >> std::ws, name);
      s->entries.emplace_back(code, name);
    } else if (op == "end") {
      words >> s->end;
    }
  }
  data->OpenResult = open;
  if (open != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

__attribute__((visibility("default"))) int RARCloseArchive(void* handle) {
  delete static_cast<Script*>(handle);
  return 0;
}

__attribute__((visibility("default"))) int RARReadHeader(void* handle, RARHeaderData* header) {
  auto* s = static_cast<Script*>(handle);
  if (s->next >= s->entries.size()) return s->end;
  std::memset(header, 0, sizeof(*header));
  s->current = s->entries[s->next].second;
  std::snprintf(header->FileName, sizeof(header->FileName), "%s", s->current.c_str());
  return 0;
}

__attribute__((visibility("default"))) int RARProcessFile(void* handle, int operation, char* dest_path, char* dest_name) {
  auto* s = static_cast<Script*>(handle);
  const int code = s->entries[s->next++].first;
  if (code == 0 && operation == RAR_EXTRACT) {
    std::string path = std::string(dest_path) + dest_name;
    std::ofstream out(path, std::ios::binary);
    out << "fake:" << s->current;
    if (!out) return ERAR_ECREATE;
  }
  return code;
}

#ifndef FAKE_UNRAR_WITHOUT_SET_PASSWORD
__attribute__((visibility("default"))) void RARSetPassword(void*, char*) {}
#endif

}  // extern "C"

// A RAR library whose answers are scripted, recording every call in order into
// the fake runtime's event list (so library calls and message boxes interleave).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/rar_library.h"
#include "tests/support/fake_runtime.h"
#include "tests/support/temp_dir.h"

namespace qlx::test {

struct ScriptedEntry {
  std::string name;
  int result = 0;  // what ProcessFile answers for it when it tests or extracts it
  std::uint32_t flags = 0;
  std::optional<std::uint64_t> size = std::nullopt;  // the declared size; by default that of what it writes
  bool whole_name = true;
  int skip_result = 0;  // what ProcessFile answers for it when it skips it
  std::string data = {};  // what it extracts to; by default "data of <name>"
  // Runs inside ProcessFile when it extracts the entry, before the data is
  // written (on whatever thread the extraction calls the library from).
  std::function<void()> while_writing = {};
};

class ScriptedLibrary : public archive::Library {
 public:
  explicit ScriptedLibrary(FakeRuntime& rt) : rt_(rt) {}

  // The script.
  unsigned open_result = 0;
  bool volume = false;
  std::optional<std::string> comment;
  std::vector<ScriptedEntry> entries;
  int end_status = archive::ERAR_END_ARCHIVE;

  // What was passed (an extraction's listing before it included).
  unsigned open_mode = 99;
  std::vector<int> operations;
  std::vector<std::string> dest_paths, dest_names;
  std::vector<std::string> passwords;
  int closes = 0;
  bool used_bad_handle = false;

  void* OpenArchive(const archive::OpenRequest& request, archive::ArchiveInfo& info) override {
    open_mode = request.mode;
    rt_.events.push_back(request.mode == archive::RAR_OM_LIST ? "lib:open-list" : "lib:open");
    info = {};
    info.result = open_result;
    if (open_result != 0) return &bad_handle_;
    info.volume = volume;
    info.comment = comment;
    next_ = 0;
    return &good_handle_;
  }
  void SetPassword(void* handle, const std::string& password) override {
    Check(handle);
    rt_.events.push_back("lib:password");
    passwords.push_back(password);
  }
  int ReadHeader(void* handle, archive::EntryHeader& header) override {
    Check(handle);
    rt_.events.push_back("lib:read");
    if (next_ >= entries.size()) return end_status;
    const ScriptedEntry& e = entries[next_];
    header = {};
    header.name = e.name;
    header.flags = e.flags;
    header.unpacked_size = e.size.value_or(Data(e).size());
    header.whole_name = e.whole_name;
    current_ = next_++;
    return 0;
  }
  int ProcessFile(void* handle, int operation, const std::string& dest_path, const std::string& dest_name) override {
    Check(handle);
    rt_.events.push_back("lib:process:" + entries[current_].name);
    operations.push_back(operation);
    dest_paths.push_back(dest_path);
    dest_names.push_back(dest_name);
    if (operation == archive::RAR_SKIP) return entries[current_].skip_result;
    if (operation == archive::RAR_EXTRACT && entries[current_].result == 0) {
      if (entries[current_].while_writing) entries[current_].while_writing();
      std::filesystem::create_directories(std::filesystem::path(dest_name).parent_path());
      WriteFile(dest_name, Data(entries[current_]));
    }
    return entries[current_].result;
  }
  int CloseArchive(void* handle) override {
    Check(handle);
    rt_.events.push_back("lib:close");
    ++closes;
    return 0;
  }
  std::string Name() const override { return "scripted"; }
  // Like the UnRAR library, it may work unseen between callbacks.
  bool WorksUnseen() const override { return true; }

 private:
  static std::string Data(const ScriptedEntry& e) { return e.data.empty() ? "data of " + e.name : e.data; }
  void Check(void* handle) {
    if (handle != &good_handle_) used_bad_handle = true;
  }
  FakeRuntime& rt_;
  int good_handle_ = 0;
  int bad_handle_ = 0;
  std::size_t next_ = 0;
  std::size_t current_ = 0;
};

}  // namespace qlx::test

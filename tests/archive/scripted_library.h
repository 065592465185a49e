// A RAR library whose answers are scripted, recording every call in order into
// the fake runtime's event list (so library calls and message boxes interleave).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_runtime.h"
#include "tests/support/temp_dir.h"
#include "archive/rar_library.h"

namespace qlx::test {

struct ScriptedEntry {
  std::string name;
  int result = 0;  // what RARProcessFile answers for it
};

class ScriptedLibrary : public archive::Library {
 public:
  explicit ScriptedLibrary(FakeRuntime& rt) : rt_(rt) {}

  // The script.
  unsigned open_result = 0;
  unsigned comment_state = 0;
  std::string comment;
  std::vector<ScriptedEntry> entries;
  int end_status = archive::ERAR_END_ARCHIVE;

  // What was passed.
  unsigned open_mode = 99;
  std::vector<int> operations;
  std::vector<std::string> dest_paths, dest_names;
  std::vector<std::string> passwords;
  int closes = 0;
  bool used_bad_handle = false;

  void* OpenArchive(archive::RAROpenArchiveData* data) override {
    rt_.events.push_back("lib:open");
    open_mode = data->OpenMode;
    EXPECT_EQ(data->CmtBufSize, 16384u);
    EXPECT_EQ(data->OpenResult, 0u);
    EXPECT_EQ(std::string(data->CmtBuf, 16384), std::string(16384, ' ')) << "the comment buffer starts as spaces";
    data->OpenResult = open_result;
    if (open_result != 0) return &bad_handle_;
    if (comment_state != 0) {
      std::memcpy(data->CmtBuf, comment.c_str(), comment.size() + 1);
      data->CmtState = comment_state;
    }
    next_ = 0;
    return &good_handle_;
  }
  void SetPassword(void* handle, char* password) override {
    Check(handle);
    rt_.events.push_back("lib:password");
    passwords.push_back(password);
  }
  int ReadHeader(void* handle, archive::RARHeaderData* header) override {
    Check(handle);
    rt_.events.push_back("lib:read");
    if (next_ >= entries.size()) return end_status;
    std::memset(header, 0, sizeof(*header));
    std::snprintf(header->FileName, sizeof(header->FileName), "%s", entries[next_].name.c_str());
    current_ = next_++;
    return 0;
  }
  int ProcessFile(void* handle, int operation, char* dest_path, char* dest_name) override {
    Check(handle);
    rt_.events.push_back("lib:process:" + entries[current_].name);
    operations.push_back(operation);
    EXPECT_NE(dest_path, nullptr);
    EXPECT_NE(dest_name, nullptr);
    dest_paths.push_back(dest_path);
    dest_names.push_back(dest_name);
    if (operation == archive::RAR_EXTRACT && entries[current_].result == 0) {
      std::filesystem::create_directories(std::filesystem::path(dest_name).parent_path());
      WriteFile(dest_name, "data of " + entries[current_].name);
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

 private:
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

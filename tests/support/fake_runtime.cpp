/*
 * Implements the recording runtime. File lookups, opens, the real deletion and waits go to the
 * platform runtime made at construction. Boxes, deletions, process starts, folder changes and
 * program ends are appended to the public records and to the shared events log in call order. The
 * constructor passes itself to InstallServices and the destructor passes nullptr, tying the
 * installation to the object's lifetime.
 */
#include "tests/support/fake_runtime.h"

#include <filesystem>

namespace qlx::test {

FakeRuntime::FakeRuntime(std::string program_folder)
    : folder_(std::move(program_folder)), real_(MakePlatformRuntime()), previous_(nullptr) {
  InstallServices(this);
}

FakeRuntime::~FakeRuntime() { InstallServices(nullptr); }

void FakeRuntime::MessageBox(const std::string& text, MsgIcon icon, const std::string& title) {
  boxes.push_back({text, icon, title});
  events.push_back("box:" + text);
  // The hook receives the entry just stored, after both boxes and events are updated.
  if (on_box) on_box(boxes.back());
}

bool FakeRuntime::FindPlainFile(const std::string& path) { return real_->FindPlainFile(path); }

void FakeRuntime::DeleteFile(const std::string& path) {
  // The real deletion runs first, so if it throws nothing is recorded; only the file name, not its
  // folder, is logged.
  real_->DeleteFile(path);
  std::string name = std::filesystem::path(path).filename().string();
  deleted.push_back(name);
  events.push_back("delete:" + name);
}

std::unique_ptr<BinaryFile> FakeRuntime::OpenBinary(const std::string& path, KeepBytes keep) {
  return real_->OpenBinary(path, keep);
}

std::uint64_t FakeRuntime::FreeSpace(const std::string& folder) {
  // A set free_space replaces the disk's figure even when it is zero.
  return free_space ? *free_space : real_->FreeSpace(folder);
}

void FakeRuntime::StartProcess(const std::string& executable, const std::vector<std::string>& arguments) {
  events.push_back("start:" + executable);
  // The event is logged before the real start but the entry in started is added after it, so a
  // throwing real start leaves an event without a started entry.
  if (start_for_real) real_->StartProcess(executable, arguments);
  started.push_back({executable, arguments});
}

void FakeRuntime::SetWorkingFolder(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw; a failed check reads as false and also reaches Raise.
  if (!std::filesystem::is_directory(path, ec)) Raise(ErrorKind::FileNotFound, "enter the folder " + path);
  events.push_back("chdir:" + path);
  working_folder = path;
}

void FakeRuntime::PumpMessages() {
  ++pumps;
  if (on_pump) on_pump();
}

void FakeRuntime::WaitForMessages(int max_wait_ms) { real_->WaitForMessages(max_wait_ms); }

void FakeRuntime::EndProgram(int exit_code) {
  events.push_back("end:" + std::to_string(exit_code));
  // Throwing unwinds the code under test back to the test, which keeps the [[noreturn]] promise.
  throw ProgramEnded{exit_code};
}

}  // namespace qlx::test

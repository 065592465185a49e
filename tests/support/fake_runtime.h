// A recording runtime for tests. It works on a real temporary program folder
// (file services do what the real ones do), records message boxes, process
// starts and pumps, and ends the program by throwing qlx::ProgramEnded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace qlx::test {

struct ShownBox {
  std::string text;
  MsgIcon icon;
  std::string title;
};

struct StartedProcess {
  std::string executable;
  std::vector<std::string> arguments;
};

class FakeRuntime : public Runtime {
 public:
  explicit FakeRuntime(std::string program_folder);
  ~FakeRuntime() override;

  void MessageBox(const std::string& text, MsgIcon icon, const std::string& title) override;
  std::string ProgramFolder() override { return folder_; }
  // `program_path` when set (a test playing a program started under another name).
  std::string ProgramPath() override { return program_path ? *program_path : Runtime::ProgramPath(); }
  bool FindPlainFile(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  std::unique_ptr<BinaryFile> OpenBinary(const std::string& path, KeepBytes keep) override;
  std::uint64_t FreeSpace(const std::string& folder) override;
  void StartProcess(const std::string& executable, const std::vector<std::string>& arguments) override;
  // Records the folder (and fails for one that does not exist, as the real
  // service does) but leaves the test process's own current folder alone.
  void SetWorkingFolder(const std::string& path) override;
  void PumpMessages() override;
  void WaitForMessages(int max_wait_ms) override;
  [[noreturn]] void EndProgram(int exit_code) override;

  // Recorded effects, in order.
  std::vector<ShownBox> boxes;
  std::vector<StartedProcess> started;
  std::vector<std::string> deleted;
  std::vector<std::string> events;  // "box:<text>", "delete:<name>", "start:<exe>", "chdir:<folder>", "end:<code>"
  std::string working_folder;       // the last folder given to SetWorkingFolder
  int pumps = 0;

  // Hooks to force faults or to act during a pump (e.g. a close mid-download).
  std::function<void()> on_pump;
  std::function<void(const ShownBox&)> on_box;
  // When true, StartProcess really starts the process (through the platform runtime).
  bool start_for_real = false;
  // When set, what FreeSpace answers instead of the disk's own figure.
  std::optional<std::uint64_t> free_space;
  std::optional<std::string> program_path;

 private:
  std::string folder_;
  std::unique_ptr<Runtime> real_;
  Runtime* previous_;
};

}  // namespace qlx::test

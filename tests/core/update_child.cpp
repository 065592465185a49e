// A launcher without a window for the crash-safety test: it runs the start-up
// and the whole update with the real runtime services and a headless window,
// in the program folder and against the server given on its command line.
//   update_child <program folder> <update base URL> [--close-when <file> <bytes>]
//   update_child            (a copy in the program folder, started as the player
//                            or an old launcher starts it: the folder is its own,
//                            the address is in child-url.txt there)
// With --close-when the player closes the window (CloseLauncher, as the close
// picture does) at the first window-message pump that finds <file> holding
// <bytes> or more: the extraction pumps within an entry, so this lands in the
// middle of the one being written to <file>.
// With QLX_CHILD_PUBLIC_KEY naming a PEM file in the environment, the run is a
// signing build's with that key (bench/launchday's players); without it, the
// unsigned protocol.
// Exit status: 0 when the run finished with the game ready to start; the
// launcher's own status when it ended the program itself.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/launcher.h"
#include "tests/support/recording_window.h"
#include "platform/runtime.h"
#include "core/update_run.h"
#include "core/update_trust.h"

namespace {

// The platform's services, with the program folder given instead of the
// executable's own.
class FolderRuntime final : public qlx::Runtime {
 public:
  explicit FolderRuntime(std::string folder) : folder_(std::move(folder)), real_(qlx::MakePlatformRuntime()) {}
  void MessageBox(const std::string& text, qlx::MsgIcon icon, const std::string& title) override {
    real_->MessageBox(text, icon, title);
  }
  std::string ProgramFolder() override { return folder_; }
  std::string ProgramPath() override { return real_->ProgramPath(); }
  bool FindPlainFile(const std::string& path) override { return real_->FindPlainFile(path); }
  void DeleteFile(const std::string& path) override { real_->DeleteFile(path); }
  std::unique_ptr<qlx::BinaryFile> OpenBinary(const std::string& path, qlx::KeepBytes keep) override {
    return real_->OpenBinary(path, keep);
  }
  std::uint64_t FreeSpace(const std::string& folder) override { return real_->FreeSpace(folder); }
  void StartProcess(const std::string& exe, const std::vector<std::string>& args) override {
    real_->StartProcess(exe, args);
  }
  void SetWorkingFolder(const std::string& path) override { real_->SetWorkingFolder(path); }
  void PumpMessages() override {
    std::error_code ec;
    if (!close_when_.empty() && std::filesystem::file_size(close_when_, ec) >= close_at_ && !ec)
      qlx::core::CloseLauncher(*this);
  }
  void CloseWhen(std::string file, std::uintmax_t bytes) {
    close_when_ = std::move(file);
    close_at_ = bytes;
  }
  void WaitForMessages(int ms) override { real_->WaitForMessages(ms); }
  [[noreturn]] void EndProgram(int code) override {
    real_->EndProgram(code);
    std::abort();  // not reached
  }

 private:
  std::string folder_;
  std::unique_ptr<qlx::Runtime> real_;
  std::string close_when_;
  std::uintmax_t close_at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  std::string base_url;
  if (argc == 1) {
    folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    std::ifstream in(folder + "/child-url.txt");
    std::getline(in, base_url);
  } else if (argc == 3 || (argc == 6 && std::string(argv[3]) == "--close-when")) {
    folder = argv[1];
    base_url = argv[2];
  } else {
    std::fprintf(stderr, "usage: update_child <program folder> <update base URL> [--close-when <file> <bytes>]\n");
    return 2;
  }
  FolderRuntime runtime(folder);
  if (argc == 6) runtime.CloseWhen(argv[4], std::strtoull(argv[5], nullptr, 10));
  qlx::InstallServices(&runtime);
  qlx::core::RunSettings settings;
  settings.base_url = base_url;
  settings.public_key.clear();  // the unsigned protocol; the signed run: tests/trust
  if (const char* key_file = std::getenv("QLX_CHILD_PUBLIC_KEY")) {
    std::ifstream key(key_file, std::ios::binary);
    settings.public_key.assign(std::istreambuf_iterator<char>(key), std::istreambuf_iterator<char>());
    settings.more_root_keys.clear();
    settings.root_threshold = 1;
  }
  qlx::test::RecordingWindow window;
  qlx::core::UpdateRun run(runtime, window.transfer(), window, settings);
  qlx::core::RunTopLevel(runtime, [&] { run.Main([&] { run.RunUpdate(); }); });
  return run.UpdateDone() && window.ok_shown ? 0 : 3;
}

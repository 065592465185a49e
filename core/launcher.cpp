#include "core/launcher.h"

#include <cstdlib>

#include "core/program_folder.h"
#include "core/run_endings.h"
#include "core/self_update.h"

namespace qlx::core {

namespace {

constexpr const char* kGameStartTitle = "Tirvalo Valkren";
constexpr const char* kGameStartFailed =
    "Houve um problema ao acessar o executável, verifique se seu antivirus não está deletando o TV.exe";

void ShowGameStartFailed(qlx::Runtime& runtime) {
  runtime.MessageBox(std::string(kGameStartFailed) + " '" + "/" + kGameExecutable + "'", qlx::MsgIcon::Critical,
                     kGameStartTitle);
  CloseLauncher(runtime);
}

}  // namespace

void CloseLauncher(qlx::Runtime& runtime) {
  // A close while a new program is started ends both: without its record the
  // new one ends without a word. A new program's first run ends in order.
  DeleteQuietly(runtime, ProgramFile(runtime, kSwapRecord));
  EndNewProgramTrial(runtime);
  RemoveTemporaryCopies(runtime);
  runtime.EndProgram(0);
  std::abort();  // not reached: EndProgram does not return
}

void LaunchGame(qlx::Runtime& runtime, bool update_done, const std::string& launch_token) {
  bool failed = false;
  try {
    if (update_done) {
      // The path and the token are separate arguments: a folder name with
      // blanks cannot change which program starts.
      runtime.StartProcess(ProgramFile(runtime, kGameExecutable), {launch_token});
      CloseLauncher(runtime);
    }
  } catch (const qlx::Failure&) {
    failed = true;
  }
  if (failed) {
    ShowGameStartFailed(runtime);  // a failure in here is not handled
    return;
  }
  try {
    ShowGameStartFailed(runtime);
  } catch (const qlx::Failure&) {
    ShowGameStartFailed(runtime);
  }
}

void RunTopLevel(qlx::Runtime& runtime, const std::function<void()>& body) {
  try {
    body();
  } catch (const qlx::Failure& failure) {
    ReportRuntimeError(runtime, failure);
  }
}

void ReportRuntimeError(qlx::Runtime& runtime, const qlx::Failure& failure) {
  runtime.MessageBox(std::string("Run-time error: ") + failure.what(), qlx::MsgIcon::Critical);
  runtime.EndProgram(1);
  std::abort();  // not reached
}

}  // namespace qlx::core

#include "core/launcher.h"

#include <cstdlib>
#include <iterator>

#include "core/update_trust.h"
#include "platform/paths.h"
#include "platform/shared_library.h"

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

std::vector<std::string> KeptFileNames() {
  std::vector<std::string> names;
  for (const char* file : {kConfigFile, kManifestCopy, qlx::trust::kSignatureCopy, kDownloadRecord, kSwapRecord,
                           qlx::trust::kKeysCopy, qlx::trust::kKeysSignatureCopy, qlx::trust::kKeptTrustFile}) {
    names.emplace_back(file);
    names.push_back(std::string(".") + file + ".new");  // qlx::ReplaceFileAtomically's temporary
  }
  for (const std::string& replaced : ReplacedFileNames()) {
    names.push_back(replaced + kAsideSuffix);
    names.push_back(replaced + kUndoneSuffix);
    names.push_back(replaced + kStagedSuffix);
    names.push_back(replaced + kStagedSuffix + kUndoneSuffix);
  }
  return names;
}

std::vector<std::string> ReplacedFileNames() {
  std::vector<std::string> names(std::begin(kProgramNames), std::end(kProgramNames));
  for (const std::string& library : qlx::UnrarLibraryNames()) names.push_back(library);
  return names;
}

bool IsLauncherFileName(const std::string& name) {
  for (const std::string suffix : {kAsideSuffix, kUndoneSuffix, kStagedSuffix})
    if (name.size() >= suffix.size() && qlx::NamesEqual(name.substr(name.size() - suffix.size()), suffix)) return true;
  if (qlx::NamesEqual(name, kGameExecutable)) return true;
  for (const std::vector<std::string>& list : {KeptFileNames(), ReplacedFileNames()})
    for (const std::string& own : list)
      if (qlx::NamesEqual(name, own)) return true;
  return false;
}

std::string ProgramFile(qlx::Runtime& runtime, const std::string& name) {
  return qlx::InFolder(runtime.ProgramFolder(), name);
}

void CloseLauncher(qlx::Runtime& runtime) {
  const std::string manifest = ProgramFile(runtime, kManifestCopy);
  if (runtime.FindPlainFile(manifest)) runtime.DeleteFile(manifest);
  // The signature and keys file copies of a run that was closed while fetching
  // them. Best effort: the next start writes over them.
  for (const char* name : {qlx::trust::kSignatureCopy, qlx::trust::kKeysCopy, qlx::trust::kKeysSignatureCopy}) {
    try {
      const std::string copy = ProgramFile(runtime, name);
      if (runtime.FindPlainFile(copy)) runtime.DeleteFile(copy);
    } catch (const qlx::Failure&) {
    }
  }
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

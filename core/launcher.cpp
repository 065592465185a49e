#include "core/launcher.h"

#include <cstdlib>

#include "core/build_config.h"
#include "core/ini_file.h"
#include "core/numbers.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "core/update_key.h"
#include "core/update_trust.h"

namespace qlx::core {

bool UpdateDone = false;
std::uint16_t LocalVersion = 0;
std::array<std::string, 256> UpdateFiles{};
std::string UpdateBaseUrl = qlx::build::kUpdateBaseUrl;
qlx::LauncherWindow* main_window = nullptr;
qlx::HttpTransfer* corvel_updater = nullptr;

namespace {

constexpr const char* kMissingVersion =
    "Não foi encontrado a versão atual do seu Jogo, instale novamente a aplicação";
constexpr const char* kGameStartTitle = "Tirvalo Valkren";
constexpr const char* kGameStartFailed =
    "Houve um problema ao acessar o executável, verifique se seu antivirus não está deletando o TV.exe";

void ShowGameStartFailed() {
  qlx::Services().MessageBox(std::string(kGameStartFailed) + " '" + "/" + kGameExecutable + "'",
                             qlx::MsgIcon::Critical, kGameStartTitle);
  CloseLauncher();
}

}  // namespace

std::string ProgramFile(const std::string& name) {
  return qlx::InFolder(qlx::Services().ProgramFolder(), name);
}

qlx::LauncherWindow& Window() {
  if (main_window == nullptr) qlx::Raise(qlx::ErrorKind::InvalidProcedureCall, "the main window does not exist");
  return *main_window;
}

qlx::HttpTransfer& CorvelUpdater() {
  if (corvel_updater == nullptr)
    qlx::Raise(qlx::ErrorKind::InvalidProcedureCall, "the transfer control does not exist");
  return *corvel_updater;
}

void ResetState() {
  UpdateDone = false;
  LocalVersion = 0;
  UpdateFiles.fill("");
  UpdateBaseUrl = qlx::build::kUpdateBaseUrl;
  UpdatePublicKey = qlx::build::kUpdatePublicKey;
}

void Main(const std::function<void()>& show_main_window) {
  UpdateDone = false;
  LocalVersion = ReadVersion(1);
  show_main_window();
}

void CloseLauncher() {
  const std::string manifest = ProgramFile(kManifestCopy);
  if (qlx::Services().FindPlainFile(manifest)) qlx::Services().DeleteFile(manifest);
  // The signature copy of a run that was closed while fetching it. Best effort:
  // the next start writes over it.
  try {
    const std::string signature = ProgramFile(qlx::trust::kSignatureCopy);
    if (qlx::Services().FindPlainFile(signature)) qlx::Services().DeleteFile(signature);
  } catch (const qlx::Failure&) {
  }
  qlx::Services().EndProgram(0);
  std::abort();  // not reached: EndProgram does not return
}

void LaunchGame() {
  bool failed = false;
  try {
    if (UpdateDone) {
      // The path and the token are separate arguments: a folder name with
      // blanks cannot change which program starts.
      qlx::Services().StartProcess(ProgramFile(kGameExecutable), {qlx::build::kLaunchToken});
      CloseLauncher();
    }
  } catch (const qlx::Failure&) {
    failed = true;
  }
  if (failed) {
    ShowGameStartFailed();  // a failure in here is not handled
    return;
  }
  try {
    ShowGameStartFailed();
  } catch (const qlx::Failure&) {
    ShowGameStartFailed();
  }
}

std::uint16_t ReadVersion(std::uint8_t selector) {
  if (selector == 1) {
    const std::string config = ProgramFile(kConfigFile);
    if (!qlx::Services().FindPlainFile(config)) {
      qlx::Services().MessageBox(kMissingVersion, qlx::MsgIcon::Critical);
      CloseLauncher();
    }
    double value = qlx::LeadingNumber(qlx::core::ReadIni(config, "INFO", "Versao"));
    // "256" is what the run writes after update 255: every update is applied.
    if (qlx::RoundHalfEven(value) == 256.0) return 256;
    return qlx::NarrowU8(value);
  }
  if (selector == 2) {
    return qlx::NarrowU8(qlx::StrictNumber(qlx::core::ReadIni(ProgramFile(kManifestCopy), "Arquivos", "Atualizacoes")));
  }
  return 0;
}

void RunTopLevel(const std::function<void()>& body) {
  try {
    body();
  } catch (const qlx::Failure& failure) {
    ReportRuntimeError(failure);
  }
}

void ReportRuntimeError(const qlx::Failure& failure) {
  qlx::Services().MessageBox(std::string("Run-time error: ") + failure.what(), qlx::MsgIcon::Critical);
  qlx::Services().EndProgram(1);
  std::abort();  // not reached
}

}  // namespace qlx::core

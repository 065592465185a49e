#include "core/self_update.h"

#include <chrono>
#include <filesystem>

#include "core/ini.h"
#include "core/ini_file.h"
#include "core/launcher.h"
#include "core/program_folder.h"
#include "core/run_endings.h"
#include "platform/atomic_file.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/shared_library.h"

namespace qlx::core {

namespace {

std::string FileName(const std::string& path) { return qlx::Utf8Path(qlx::NativePath(path).filename()); }

// The update number a record holds: 1..256 written in decimal.
std::optional<std::uint16_t> RecordedVersion(const std::string& text) {
  const std::optional<std::uint64_t> value = qlx::ParseCount(text, 256);
  if (!value || *value < 1) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

[[noreturn]] void NewProgramFailed(qlx::Runtime& runtime, const qlx::archive::Replacement& program) {
  qlx::archive::UndoReplacements({program}, GuardedOwnFiles());
  runtime.MessageBox(kNewLauncherFailed, qlx::MsgIcon::Critical);
  CloseLauncher(runtime);
}

}  // namespace

qlx::archive::OwnFiles GuardedOwnFiles() {
  qlx::archive::OwnFiles own;
  own.kept = KeptFileNames();
  for (const std::string& name : ReplacedFileNames())
    (qlx::NamesEqual(name, qlx::ProgramFileName()) ? own.staged : own.replaced).push_back(name);
  own.aside_suffix = kAsideSuffix;
  own.undone_suffix = kUndoneSuffix;
  own.staged_suffix = kStagedSuffix;
  own.own_name = IsLauncherFileName;
  return own;
}

const qlx::archive::Replacement* NewProgram(const std::vector<qlx::archive::Replacement>& replaced) {
  for (const auto& r : replaced)
    if (r.staged) return &r;
  return nullptr;
}

void HandOverToNewProgram(qlx::Runtime& runtime, const qlx::archive::Replacement& program, unsigned next_version) {
  // Security software may remove or empty a new program as soon as it is
  // written: that is a failure, never a success.
  std::error_code ec;
  if (!runtime.FindPlainFile(program.path) ||
      std::filesystem::file_size(qlx::NativePath(program.path), ec) != program.size || ec)
    NewProgramFailed(runtime, program);
  const std::string record = ProgramFile(runtime, kSwapRecord);
  try {
    qlx::ReplaceFileAtomically(record, qlx::ini::Set("", "Launcher", "Versao", std::to_string(next_version)));
    runtime.StartProcess(program.path, {});
  } catch (const qlx::Failure&) {
    DeleteQuietly(runtime, record);
    NewProgramFailed(runtime, program);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNewProgramAnswerMs);
  while (std::chrono::steady_clock::now() < deadline) {
    runtime.PumpMessages();
    if (!runtime.FindPlainFile(record)) runtime.EndProgram(0);  // it answered and goes on with the run
    runtime.WaitForMessages(20);
  }
  // No answer: the record goes, unless the new program takes it at this very
  // moment (one deletion of the two succeeds).
  try {
    runtime.DeleteFile(record);
  } catch (const qlx::Failure&) {
    if (!runtime.FindPlainFile(record)) runtime.EndProgram(0);
  }
  NewProgramFailed(runtime, program);
}

std::optional<std::uint16_t> TakeOverFromOldProgram(qlx::Runtime& runtime) {
  const std::string self = runtime.ProgramPath();
  if (!qlx::NamesEqual(FileName(self), std::string(qlx::ProgramFileName()) + kStagedSuffix)) return std::nullopt;
  const std::string record = ProgramFile(runtime, kSwapRecord);
  std::optional<std::uint16_t> version;
  try {
    version = RecordedVersion(ReadIni(record, "Launcher", "Versao"));
    runtime.DeleteFile(record);  // the answer
  } catch (const qlx::Failure&) {
    runtime.EndProgram(0);  // the old program gave up on this one, or there was none
  }
  if (!version) runtime.EndProgram(0);
  const qlx::archive::Replacement taken{self, "", 0, true};
  const std::string program = ProgramFile(runtime, qlx::ProgramFileName());
  try {
    qlx::ReplaceInUseFile(self, program, program + kAsideSuffix);
  } catch (const qlx::Failure&) {
    NewProgramFailed(runtime, taken);
  }
  try {
    WriteIni(ProgramFile(runtime, kConfigFile), "INFO", "Versao", std::to_string(*version));
  } catch (const qlx::Failure& failure) {
    EndRun(runtime, RunStage::Record, failure);
  }
  return version;
}

void LoadReplacedLibrary(const std::vector<qlx::archive::Replacement>& replaced, const std::string& archive) {
  for (const auto& r : replaced) {
    if (!qlx::NamesEqual(FileName(r.path), qlx::UnrarLibraryNames().front())) continue;
    try {
      qlx::archive::ReloadExtraction(r.path, archive);
    } catch (const qlx::Failure&) {
      // Kept out: the old library goes back and serves on. The rest of the
      // update was extracted by it and stays.
      if (!qlx::archive::UndoReplacements({r}, GuardedOwnFiles())) throw;
      qlx::archive::ReloadExtraction(r.path);
    }
  }
}

void RemoveOldCopies(qlx::Runtime& runtime) {
  DeleteQuietly(runtime, ProgramFile(runtime, kSwapRecord));
  for (const OwnFile& file : OwnFiles()) {
    if (!IsReplacedFile(file)) continue;
    for (const std::string& copy : DerivedNames(file)) {
      const std::string path = qlx::ResolveCase(ProgramFile(runtime, copy));
      std::error_code ec;
      // A library or program shipped read-only keeps that mark aside; the
      // copy is the launcher's own to remove (a link there is only deleted).
      if (std::filesystem::symlink_status(qlx::NativePath(path), ec).type() == std::filesystem::file_type::regular)
        std::filesystem::permissions(qlx::NativePath(path), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
      DeleteQuietly(runtime, path);
    }
  }
}

}  // namespace qlx::core

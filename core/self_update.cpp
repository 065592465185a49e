#include "core/self_update.h"

#include <charconv>
#include <chrono>
#include <filesystem>

#include "core/ini.h"
#include "core/ini_file.h"
#include "core/launcher.h"
#include "core/program_folder.h"
#include "core/run_endings.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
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

// A window coordinate a record holds, in decimal, perhaps negative.
std::optional<std::int32_t> Coordinate(const std::string& text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// The file name the running program has now (a player may have renamed it).
std::string OwnName(qlx::Runtime& runtime) { return FileName(runtime.ProgramPath()); }

// A record's program name, when it can only name a file of the program folder
// that is not one of the launcher's records or copies.
bool IsProgramName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) return false;
  for (const std::string& kept : KeptFileNames())
    if (qlx::NamesEqual(kept, name)) return false;
  return true;
}

// Config.ini without its [Launcher] section, which holds only the hand-over's
// marks: once they are done the file is as the run keeps it.
void DropLauncherSection(const std::string& config) {
  constexpr std::size_t kLimit = 64 * 1024;  // far beyond what the run writes
  const std::string text = qlx::ReadWholeFile(config, kLimit);
  if (text.size() >= kLimit) return;
  std::string kept;
  bool dropping = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    at = end;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '[') {
      const std::size_t close = line.find(']', first);
      std::string name = close == std::string::npos ? "" : line.substr(first + 1, close - first - 1);
      dropping = qlx::NamesEqual(name, "Launcher");
    }
    if (!dropping) kept += line;
  }
  if (kept != text) qlx::ReplaceFileAtomically(config, kept);
}

// A new program that did not run goes again (renamed away when it still runs).
void TakeOut(const qlx::archive::Replacement& program) {
  try {
    qlx::archive::UndoReplacements({program}, GuardedOwnFiles());
  } catch (const qlx::Failure&) {
  }
}

// Puts the program kept aside back at `program`'s name (the one there goes to
// the undone name) and starts it: nothing returns when that worked.
void StartOldProgramAgain(qlx::Runtime& runtime, const std::string& program) {
  const std::string aside = program + kAsideSuffix;
  if (!runtime.FindPlainFile(aside)) return;
  try {
    qlx::ReplaceInUseFile(aside, program, program + kUndoneSuffix);
    runtime.StartProcess(program, {});
  } catch (const qlx::Failure&) {
    return;
  }
  runtime.EndProgram(0);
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

bool IsNewProgram(qlx::Runtime& runtime) {
  try {
    return qlx::NamesEqual(OwnName(runtime), std::string(qlx::ProgramFileName()) + kStagedSuffix);
  } catch (const qlx::Failure&) {
    return false;
  }
}

bool HandOverToNewProgram(qlx::Runtime& runtime, const qlx::archive::Replacement& program, unsigned next_version,
                          const std::optional<WindowPlace>& place) {
  // Security software may remove or empty a new program as soon as it is
  // written: that is a failure, never a success.
  std::error_code ec;
  if (!runtime.FindPlainFile(program.path) ||
      std::filesystem::file_size(qlx::NativePath(program.path), ec) != program.size || ec) {
    TakeOut(program);
    return false;
  }
  const std::string record = ProgramFile(runtime, kSwapRecord);
  try {
    std::string text = qlx::ini::Set("", "Launcher", "Versao", std::to_string(next_version));
    text = qlx::ini::Set(text, "Launcher", "Programa", OwnName(runtime));
    if (place) {
      text = qlx::ini::Set(text, "Launcher", "X", std::to_string(place->x));
      text = qlx::ini::Set(text, "Launcher", "Y", std::to_string(place->y));
      text = qlx::ini::Set(text, "Launcher", "Minimizado", place->minimised ? "1" : "0");
    }
    qlx::ReplaceFileAtomically(record, text);
    // Runnable as the running program is (whatever the player named it).
    qlx::RunnableLike(program.path, runtime.ProgramPath());
    runtime.StartProcess(program.path, {});
  } catch (const qlx::Failure&) {
    DeleteQuietly(runtime, record);
    TakeOut(program);
    return false;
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
  TakeOut(program);
  return false;
}

TakenOver TakeOverFromOldProgram(qlx::Runtime& runtime) {
  const std::string self = runtime.ProgramPath();
  const std::string record = ProgramFile(runtime, kSwapRecord);
  const std::optional<std::uint16_t> version = RecordedVersion(ReadIni(record, "Launcher", "Versao"));
  std::optional<WindowPlace> place;
  const std::optional<std::int32_t> x = Coordinate(ReadIni(record, "Launcher", "X"));
  const std::optional<std::int32_t> y = Coordinate(ReadIni(record, "Launcher", "Y"));
  if (x && y) place = WindowPlace{*x, *y, ReadIni(record, "Launcher", "Minimizado") == "1"};
  // The old program's own name; a record without one names the usual name.
  std::string name = ReadIni(record, "Launcher", "Programa");
  if (!IsProgramName(name)) name = qlx::ProgramFileName();
  if (!version) runtime.EndProgram(0);
  try {
    runtime.DeleteFile(record);  // the answer
  } catch (const qlx::Failure&) {
    runtime.EndProgram(0);  // the old program gave up on this one
  }
  const std::string program = ProgramFile(runtime, name);
  const std::string config = ProgramFile(runtime, kConfigFile);
  try {
    qlx::ReplaceInUseFile(self, program, program + kAsideSuffix);
  } catch (const qlx::Failure&) {
    // The old program, still at its name, records the update and tells the
    // player, as for a new program that does not run.
    try {
      WriteIni(config, "Launcher", kNewProgramFailed, "1");
      WriteIni(config, "INFO", "Versao", std::to_string(*version));
      runtime.StartProcess(program, {});
    } catch (const qlx::Failure&) {
    }
    runtime.EndProgram(0);
  }
  // The trial mark first: a first run that ends abruptly from here on is
  // found at the next start, which puts the old program back.
  try {
    WriteIni(config, "Launcher", kNewProgramTrial, std::to_string(*version));
    WriteIni(config, "INFO", "Versao", std::to_string(*version));
  } catch (const qlx::Failure& failure) {
    EndRun(runtime, RunStage::Record, failure);
  }
  return {*version, place};
}

void EndNewProgramTrial(qlx::Runtime& runtime) {
  const std::string config = ProgramFile(runtime, kConfigFile);
  if (ReadIni(config, "Launcher", kNewProgramTrial).empty()) return;
  try {
    DropLauncherSection(config);
  } catch (const qlx::Failure&) {
  }
}

bool RecoverFromNewProgramThatFailed(qlx::Runtime& runtime) {
  const std::string config = ProgramFile(runtime, kConfigFile);
  try {
    const std::string trial = ReadIni(config, "Launcher", kNewProgramTrial);
    if (!trial.empty()) {
      // The new program's first run ended abruptly: the program kept aside
      // (the old one) takes the name again and tells the player; the update
      // that brought the new one counts as applied.
      WriteIni(config, "Launcher", {{kNewProgramTrial, ""}, {kNewProgramFailed, "1"}});
      if (const std::optional<std::uint16_t> version = RecordedVersion(trial))
        WriteIni(config, "INFO", "Versao", std::to_string(*version));
      StartOldProgramAgain(runtime, runtime.ProgramPath());
    }
    if (ReadIni(config, "Launcher", kNewProgramFailed).empty()) return false;
    DropLauncherSection(config);
  } catch (const qlx::Failure&) {
  }
  return true;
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
  // A program the player renamed keeps its copies under its own name.
  try {
    const std::string self = runtime.ProgramPath();
    if (!qlx::NamesEqual(FileName(self), qlx::ProgramFileName()) && IsProgramName(FileName(self)))
      for (const char* suffix : {kAsideSuffix, kUndoneSuffix}) DeleteQuietly(runtime, self + suffix);
  } catch (const qlx::Failure&) {
  }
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

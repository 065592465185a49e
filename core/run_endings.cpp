/*
 * Turns a failed update run into what the player is told and how the program ends. EndRun picks a
 * text from the stage and from the failure's class or kind, shows it in a critical message box and
 * leaves through CloseLauncher. A server fault while fetching the manifest goes through
 * EndWithServerError instead, which deletes the local manifest copy and ends the program at once.
 * The message builders and the two deletion helpers are shared with the rest of the run, and the
 * deletions swallow every Failure.
 */
#include "core/run_endings.h"

#include <algorithm>
#include <cstdlib>

#include "archive/extract.h"
#include "core/download.h"
#include "core/launcher.h"
#include "core/program_folder.h"
#include "platform/shared_library.h"

namespace qlx::core {

namespace {

// Rounds up to whole MiB and never shows less than 1: 1,048,577 bytes gives (1048577 + 1048575) /
// 1048576 = 2, and 0 bytes gives 1.
std::string WholeMegabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  return std::to_string(std::max<std::uint64_t>(1, (bytes + kMiB - 1) / kMiB));
}

// A NoRoom is checked before the kind, so its known need is shown; any other DiskFull is shown
// without a figure, and every other fault is told as the folder not being writable. If the folder
// cannot be found, its name is left empty rather than raising a second failure.
std::string LocalFaultText(qlx::Runtime& runtime, const qlx::Failure& failure) {
  if (const auto* no_room = dynamic_cast<const NoRoom*>(&failure)) return NoRoomMessage(no_room->needed());
  if (failure.kind() == qlx::ErrorKind::DiskFull) return NoRoomMessage(std::nullopt);
  std::string folder;
  try {
    folder = runtime.ProgramFolder();
  } catch (const qlx::Failure&) {
  }
  return FolderNotWritableMessage(folder);
}

// The refused archive is tested first, since a refusal must never be reported as a missing library
// or a disk fault. Any failure that is not an ExtractionFailure falls to kUpdateIncomplete.
std::string ExtractionText(const qlx::Failure& failure) {
  if (dynamic_cast<const qlx::archive::ArchiveRefused*>(&failure) != nullptr) return kArchiveRefused;
  if (failure.kind() == qlx::ErrorKind::LibraryMissing) return RarLibraryMissingMessage();
  const auto* extraction = dynamic_cast<const qlx::archive::ExtractionFailure*>(&failure);
  if (extraction == nullptr) return kUpdateIncomplete;
  if (extraction->kind() == qlx::ErrorKind::DiskFull) return NoRoomMessage(extraction->needed_bytes());
  if (!extraction->file().empty()) return extraction->message() + "\n\n" + FileNotWritableMessage(extraction->file());
  return extraction->message();
}

}  // namespace

std::string NoRoomMessage(std::optional<std::uint64_t> needed_bytes) {
  if (!needed_bytes) return kNoRoom;
  return "Não há espaço livre suficiente no disco para atualizar o jogo: são necessários " +
         WholeMegabytes(*needed_bytes) + " MB livres. Libere espaço e inicie o launcher novamente.";
}

std::string RarLibraryMissingMessage() {
  return "Não foi possível extrair a atualização: a biblioteca de arquivos RAR do launcher (" +
         qlx::UnrarLibraryNames().front() + ") está ausente ou danificada. Instale o launcher novamente.";
}

std::string FolderNotWritableMessage(const std::string& folder) {
  return "Não foi possível gravar na pasta do jogo (" + folder +
         "). Verifique se ela não está protegida contra gravação e inicie o launcher novamente.";
}

std::string FileNotWritableMessage(const std::string& file) {
  return "Não foi possível gravar o arquivo " + file +
         ". Se o jogo estiver aberto, feche o jogo e inicie o launcher novamente; se a mensagem voltar, verifique "
         "se a pasta do jogo não está protegida contra gravação.";
}

bool IsLocalFault(qlx::ErrorKind kind) {
  switch (kind) {
    case qlx::ErrorKind::FileNotFound:
    case qlx::ErrorKind::PermissionDenied:
    case qlx::ErrorKind::PathFileAccess:
    case qlx::ErrorKind::DiskFull:
      return true;
    default:
      return false;
  }
}

void EndRun(qlx::Runtime& runtime, RunStage stage, const qlx::Failure& failure) {
  std::string text;
  switch (stage) {
    case RunStage::Extraction:
      text = ExtractionText(failure);
      break;
    // A failed record is always treated as a local fault, whatever its kind.
    case RunStage::Record:
      text = LocalFaultText(runtime, failure);
      break;
    case RunStage::Manifest:
    case RunStage::Archive:
      // Disk faults are tested before the server cases, so the player's own full or read-only disk
      // is never blamed on the server.
      if (IsLocalFault(failure.kind())) {
        text = LocalFaultText(runtime, failure);
      } else if (const auto* refused = dynamic_cast<const ManifestRefused*>(&failure)) {
        EndWithServerError(runtime, refused->text());
      } else if (dynamic_cast<const ServerCompressed*>(&failure) != nullptr) {
        // Only at the Manifest stage does this end the program here; at the Archive stage the same
        // text goes out through CloseLauncher.
        if (stage == RunStage::Manifest) EndWithServerError(runtime, kServerCompressed);
        text = kServerCompressed;
      } else if (stage == RunStage::Manifest) {
        EndWithServerError(runtime);
      } else {
        text = kUpdateIncomplete;
      }
      break;
  }
  runtime.MessageBox(text, qlx::MsgIcon::Critical);
  CloseLauncher(runtime);
}

void EndWithServerError(qlx::Runtime& runtime, const char* text) {
  try {
    DeleteIfPresent(runtime, ProgramFile(runtime, kManifestCopy));
  } catch (const qlx::Failure&) {
  }
  runtime.MessageBox(text, qlx::MsgIcon::Critical);
  runtime.EndProgram(0);
  std::abort();  // not reached
}

void DeleteQuietly(qlx::Runtime& runtime, const std::string& path) {
  try {
    runtime.DeleteFile(path);
  } catch (const qlx::Failure&) {
  }
}

void DeleteIfPresent(qlx::Runtime& runtime, const std::string& path) {
  try {
    if (runtime.FindPlainFile(path)) runtime.DeleteFile(path);
  } catch (const qlx::Failure&) {
  }
}

}  // namespace qlx::core

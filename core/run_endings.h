// How an update run ends when something fails, and what the player is told:
// the texts, and the one place that turns a failure into the run's ending.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "platform/runtime.h"

namespace qlx::core {

inline constexpr const char* kServerError = "Ocorreu um erro na captura de informações do servidor.";
// A signed update list that is older than one this installation already took,
// and one past its expiry.
inline constexpr const char* kOutdatedList =
    "O servidor de atualizações enviou uma lista de atualizações desatualizada, mais antiga do que a que o "
    "jogo já recebeu. Tente novamente mais tarde.";
inline constexpr const char* kExpiredList =
    "O servidor de atualizações enviou uma lista de atualizações vencida. Verifique se a data e a hora do "
    "computador estão corretas e tente novamente mais tarde.";
inline constexpr const char* kUpdateIncomplete =
    "Não foi possível concluir a atualização. Ela será tentada novamente na próxima vez que o launcher "
    "for iniciado.";
inline constexpr const char* kServerCompressed =
    "O servidor de atualizações enviou um arquivo compactado, que não pode ser usado. Avise os responsáveis "
    "pelo servidor; a atualização será tentada novamente na próxima vez que o launcher for iniciado.";
// An archive with an entry refused as unsafe: fetching it again brings the same.
inline constexpr const char* kArchiveRefused =
    "A atualização recebida do servidor foi recusada por não ser segura: ela tentava gravar arquivos fora da "
    "pasta do jogo ou sobre os arquivos do launcher. Avise a equipe do jogo; iniciar o launcher novamente não "
    "resolve.";
// "Não foi possível extrair a atualização: a biblioteca de arquivos RAR do
// launcher (<its name here>) está ausente ou danificada. Instale o launcher
// novamente."
std::string RarLibraryMissingMessage();
inline constexpr const char* kNoRoom =
    "Não há espaço livre suficiente no disco para atualizar o jogo. Libere espaço e inicie o launcher novamente.";

// kNoRoom, or with a known need (bytes, shown in whole MB rounded up):
// "Não há espaço livre suficiente no disco para atualizar o jogo: são
// necessários N MB livres. Libere espaço e inicie o launcher novamente."
std::string NoRoomMessage(std::optional<std::uint64_t> needed_bytes);

// "Não foi possível gravar na pasta do jogo (<folder>). Verifique se ela não
// está protegida contra gravação e inicie o launcher novamente."
std::string FolderNotWritableMessage(const std::string& folder);

// Added under the extraction's "File create error" for the game file it names:
// "Não foi possível gravar o arquivo <file>. Se o jogo estiver aberto, feche o
// jogo e inicie o launcher novamente; se a mensagem voltar, verifique se a
// pasta do jogo não está protegida contra gravação."
std::string FileNotWritableMessage(const std::string& file);

// The disk has no room for an archive; `needed` is what must be free, when known.
class NoRoom : public qlx::Failure {
 public:
  explicit NoRoom(std::optional<std::uint64_t> needed)
      : qlx::Failure(qlx::ErrorKind::DiskFull, "no room for the archive"), needed_(needed) {}
  std::optional<std::uint64_t> needed() const { return needed_; }

 private:
  std::optional<std::uint64_t> needed_;
};

// Failures of the player's own disk or folder (a file that cannot be created,
// no room, no permission), as against the server's.
bool IsLocalFault(qlx::ErrorKind kind);

// A manifest the run does not take (not to be trusted, outdated, expired):
// ends with the server-error ending, telling the player `text`.
class ManifestRefused : public qlx::Failure {
 public:
  explicit ManifestRefused(const std::string& detail, const char* text = kServerError)
      : qlx::Failure(qlx::ErrorKind::BadManifest, detail), text_(text) {}
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// Where in the run a failure happened.
enum class RunStage {
  Manifest,    // fetching the manifest or its signature
  Archive,     // fetching or checking an update's archive
  Extraction,  // extracting it
  Record,      // recording the applied update in Config.ini
};

// Ends the run after `failure` in `stage`, telling the player why:
// - a fault of the player's disk or folder out of a fetch (Manifest, Archive)
//   or a record: the no-room message (with the MB needed when known), else the
//   folder-not-writable message; a record that fails for any reason is one;
// - an extraction: the extraction's own message (no room: with the MB
//   needed; a game file it could not write: FileNotWritableMessage added),
//   an archive refused as unsafe kArchiveRefused (the caller has removed what
//   it left), no RAR library RarLibraryMissingMessage, else kUpdateIncomplete;
// - a body the server compressed (ServerCompressed): kServerCompressed, the
//   Manifest stage with the server-error ending;
// - a manifest refused (ManifestRefused): the server-error ending with its text;
// - anything else the server did: Manifest ends with the server-error ending
//   (EndWithServerError), Archive with kUpdateIncomplete.
// All but the server-error ending go out through CloseLauncher, so the update
// is tried again at the next start.
[[noreturn]] void EndRun(qlx::Runtime& runtime, RunStage stage, const qlx::Failure& failure);

// Wrong status, or a manifest that cannot be used: the local copy goes, the
// player is told (kServerError, or `text`), and the program ends at once.
[[noreturn]] void EndWithServerError(qlx::Runtime& runtime, const char* text = kServerError);

// Deletes the file when it is there; a failure is ignored (the file is written
// over or removed at a later start). The lookup finds plain files only: a
// hidden one is left alone.
void DeleteIfPresent(qlx::Runtime& runtime, const std::string& path);

// Deletes the file, whatever its attributes; a failure (none there, or it
// cannot go) is ignored.
void DeleteQuietly(qlx::Runtime& runtime, const std::string& path);

}  // namespace qlx::core

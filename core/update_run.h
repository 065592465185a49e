// The update run: one pass that fetches the update manifest, checks the
// server's status token, and downloads, extracts and records every missing
// update in order, driving the main window's labels and bars as it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qlx::core {

// Runs once per program start, inside the main window's load event
// (qlx::core::main_window must be set). Returns with picOK shown and UpdateDone set,
// or ends the program.
//
// How it ends when something fails, and what the player is told:
// - the server cannot be reached, answers with an error, too slowly or with
//   something that is not a (trusted) manifest: kServerError;
// - an archive cannot be downloaded or does not match the signed manifest:
//   kUpdateIncomplete;
// - the game folder's disk has no room for what must be written (a signing
//   build checks before each archive against its signed size): NoRoomMessage;
// - the game folder cannot be written (a file cannot be created, a read-only
//   Config.ini, ...): FolderNotWritableMessage.
// In every case Config.ini names the first update not applied, and nothing is
// left behind that stops the next start from completing once the cause is gone.
//
// Interrupted archive downloads resume at the next start: in a signing build
// whenever the partial archive is not longer than its signed size (the digest
// decides, and a resumed archive that fails it is fetched once more whole), in
// an unsigned build only with the validator (ETag or Last-Modified) of the
// answer it came from, sent as If-Range. kDownloadRecord names the partial
// archive; a partial of an update that is no longer pending goes at the next
// start, with its record.
void RunUpdate();

// Texts the run shows.
inline constexpr const char* kServerError = "Ocorreu um erro na captura de informações do servidor.";
inline constexpr const char* kUpdateIncomplete =
    "Não foi possível concluir a atualização. Ela será tentada novamente na próxima vez que o launcher "
    "for iniciado.";
inline constexpr const char* kNoRoom =
    "Não há espaço livre suficiente no disco para atualizar o jogo. Libere espaço e inicie o launcher novamente.";

// kNoRoom, or with a known need (bytes, shown in whole MB rounded up):
// "Não há espaço livre suficiente no disco para atualizar o jogo: são
// necessários N MB livres. Libere espaço e inicie o launcher novamente."
std::string NoRoomMessage(std::optional<std::uint64_t> needed_bytes);

// "Não foi possível gravar na pasta do jogo (<folder>). Verifique se ela não
// está protegida contra gravação e inicie o launcher novamente."
std::string FolderNotWritableMessage(const std::string& folder);

// The record kept beside a partial archive in the program folder (INI):
// [Download] Atualizacao=<update number>, Arquivo='<archive name>' and, in an
// unsigned build, Validador='<ETag or Last-Modified>' of the answer it came
// from. Present only while an archive download is unfinished.
inline constexpr const char* kDownloadRecord = "tmpDownload.ini";

// True when a file name from the manifest may be used as the name of a file in
// the program folder: no folder separators, drive, pattern or control
// characters; not "." or ".." or any other name made of dots only; no name that
// ends in a dot or a blank (Windows drops those, so the file would be another);
// no '~' (a short name such as TIRVAL~1.EXE stands for a long one); none of the
// launcher's own files and none of the libraries it loads. Dots inside a name
// ("patch..rar") are ordinary.
bool IsSafeArchiveName(const std::string& name);

// The address of a file under UpdateBaseUrl: the name as it stands, with only
// the bytes that cannot stand in an address path percent-encoded (blanks,
// control characters, '#', '?', '%' that does not begin an escape, bytes
// outside ASCII, and the few other characters an address path cannot hold).
// A name already written encoded ("Patch%201.rar") is requested as it stands.
std::string FileUrl(const std::string& name);

}  // namespace qlx::core

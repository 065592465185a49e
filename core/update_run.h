// The update run: one pass that fetches the update manifest, checks the
// server's status token, and downloads, extracts and records every missing
// update in order, driving the main window's labels and bars as it goes.
#pragma once

#include <functional>
#include <string>

namespace qlx::core {

// Runs once per program start, inside the main window's load event
// (qlx::core::main_window must be set). Returns with picOK shown and UpdateDone set,
// or ends the program.
void RunUpdate();

// Texts the run shows.
inline constexpr const char* kServerError = "Ocorreu um erro na captura de informações do servidor.";
inline constexpr const char* kUpdateIncomplete =
    "Não foi possível concluir a atualização. Ela será tentada novamente na próxima vez que o launcher "
    "for iniciado.";

// True when a file name from the manifest may be used as the name of a file in
// the program folder: no folder separators, drive, "..", pattern or control
// characters, and none of the launcher's own files.
bool IsSafeArchiveName(const std::string& name);

}  // namespace qlx::core

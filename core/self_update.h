// Updates of the launcher itself: what an archive may do to the launcher's own
// files, the new program an update brings (started to finish the run, and
// left out when it does not run), the RAR library an update replaces, and the
// old copies both leave behind.
//
// A new program is never put at the program's name before it has shown that
// it can update: the extraction places it beside the program (kStagedSuffix),
// the old program writes kSwapRecord and starts it, and the new one first
// does the run's first step with its own built-in settings (the manifest
// fetched from its own addresses and trusted with its own keys). Only then
// does it answer by deleting the record, rename the old program aside
// (Windows lets a running program be renamed, nothing more), take the old
// program's own name (whatever the player renamed it to) and record the
// update. A new program that gives no answer in time is left out: the old
// program keeps its name, records the update with the rest of it, tells the
// player once and offers the game; a later release brings a launcher again.
// A new program that answered and then ended abruptly in that first run is
// found at the next start, which puts the old program back (kNewProgramTrial).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "archive/extract.h"
#include "core/program_folder.h"
#include "core/update_window.h"
#include "platform/runtime.h"

namespace qlx::core {

// Told once, at the end of a run whose new launcher did not run, with the game offered.
inline constexpr const char* kNewLauncherFailed =
    "Não foi possível iniciar a nova versão do launcher. Um antivírus pode tê-la removido.\n"
    "O jogo está atualizado e pronto para jogar; este launcher continua funcionando.";

// Config.ini's [Launcher] key that a new program sets when it takes the name
// and clears once its first run ends in order (the play offered, or the
// program closed). Found set at a start: that first run ended abruptly.
inline constexpr const char* kNewProgramTrial = "Novo";
// Config.ini's [Launcher] key that tells the program put back at its name to
// tell the player kNewLauncherFailed once.
inline constexpr const char* kNewProgramFailed = "Falhou";

// How long the old program waits for the new one to answer.
inline constexpr int kNewProgramAnswerMs = 15000;

// The extraction's guard of the launcher's own files (core/program_folder.h): entries
// naming KeptFileNames are refused; one naming this platform's program is
// placed beside it (kStagedSuffix); one naming the RAR library (or the other
// platform's program) replaces the file by renaming the old one to its name +
// kAsideSuffix.
qlx::archive::OwnFiles GuardedOwnFiles();

// After `archive` (whose `replaced` files are in place): when it replaced the
// RAR library beside the program, the library is unloaded and the new one
// loaded for the next archive, once it has extracted `archive` as the
// launcher's own scan reads it (qlx::archive::ReloadExtraction). A new one
// that does not load whole, or reads or opens nothing, is kept out: the old
// library is put back and loaded again, and the update goes on to be recorded
// (everything else it brought is in place), so the player plays and a later
// release with a working library is taken as usual. Raises only when the old
// library cannot be put back (the update is then not recorded).
void LoadReplacedLibrary(const std::vector<qlx::archive::Replacement>& replaced, const std::string& archive);

// The new program among `replaced`, or null.
const qlx::archive::Replacement* NewProgram(const std::vector<qlx::archive::Replacement>& replaced);

// True when this program runs from the staged name: a new program that an
// old one started to finish its update run (HandOverToNewProgram).
bool IsNewProgram(qlx::Runtime& runtime);

// Hands the run over to the new program `program` that an update brought,
// once the update is applied but for its record (`next_version`, what
// Config.ini is to name). Checks that the file is still there and whole,
// writes kSwapRecord (the number and this program's own file name), starts it
// (same folder, no arguments) and waits up to kNewProgramAnswerMs for its
// answer, pumping window messages; on the answer it ends the program.
// Returns false for a new program that is gone or cut short (security
// software), does not start, exits, crashes, hangs or fails its proof without
// answering: it is taken out again (renamed away when it still runs) and the
// caller records the update and tells the player kNewLauncherFailed once.
// `place` (the window's, when shown) goes into the record, where the new
// program shows its window.
bool HandOverToNewProgram(qlx::Runtime& runtime, const qlx::archive::Replacement& program, unsigned next_version,
                          const std::optional<WindowPlace>& place = std::nullopt);

// Called in a new program (IsNewProgram) once it has proved itself (the
// manifest fetched and trusted with its own settings). It answers, takes the
// old program's name and records the update: returns the number now in
// Config.ini, and where the old program's window stood. A new program that
// the old one gave up on, or that has no
// record, ends without a word; one that cannot take the name ends without a
// word too (the old one, at its name, runs at the next start).
struct TakenOver {
  std::uint16_t version = 0;
  std::optional<WindowPlace> place;
};
TakenOver TakeOverFromOldProgram(qlx::Runtime& runtime);

// The new program's first run ended in order: the trial mark goes.
void EndNewProgramTrial(qlx::Runtime& runtime);

// At a start (not a new program's): when a new program's first run ended
// abruptly after it took the name, the old program is put back at the name,
// told to tell the player once, started, and this one ends. Returns true when
// the player is to be told kNewLauncherFailed in this run (the flag is
// cleared). Raises nothing.
bool RecoverFromNewProgramThatFailed(qlx::Runtime& runtime);

// Removes what an earlier update of the launcher left: old copies
// (kAsideSuffix), undone and staged files, under the program's own name too
// when the player renamed it, a record of a hand-over that never ended. One that cannot go yet (still running) stays for a later
// start. Raises nothing.
void RemoveOldCopies(qlx::Runtime& runtime);

}  // namespace qlx::core

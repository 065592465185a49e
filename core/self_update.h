// Updates of the launcher itself: what an archive may do to the launcher's own
// files, the new program an update brings (started to finish the run, and
// taken out again when it does not run), the RAR library an update replaces,
// and the old copies both leave behind.
//
// A new program is never put at the program's name before it has run: the
// extraction places it beside the program (kStagedSuffix), the old program
// writes kSwapRecord and starts it, and the new one, once its window shows,
// answers by deleting the record, renames the old program aside (Windows lets
// a running program be renamed, nothing more), takes its name and records the
// update. A kill at any moment before that leaves the old program at its name
// and the update unrecorded, so the next start applies it again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "archive/extract.h"
#include "core/program_folder.h"
#include "platform/runtime.h"

namespace qlx::core {

inline constexpr const char* kNewLauncherFailed =
    "Não foi possível iniciar a nova versão do launcher. A atualização será tentada novamente na próxima vez "
    "que o launcher for iniciado.";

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

// Hands the run over to the new program `program` that an update brought,
// once the update is applied but for its record (`next_version`, what
// Config.ini is to name). Checks that the file is still there and whole,
// writes kSwapRecord, starts it (same folder, no arguments) and waits up to
// kNewProgramAnswerMs for its answer, pumping window messages; then ends the
// program. A new program that is gone or cut short, does not start, exits,
// crashes or hangs without answering is taken out again (renamed away when it
// still runs), the update is not recorded, and the player is told
// kNewLauncherFailed.
[[noreturn]] void HandOverToNewProgram(qlx::Runtime& runtime, const qlx::archive::Replacement& program,
                                       unsigned next_version);

// Called once the window shows. When this program is a new one that
// HandOverToNewProgram started (it runs from the staged name), it answers,
// takes the program's name and records the update: returns the number now
// in Config.ini. nullopt for every other start. A new program that the old
// one gave up on ends without a word; one that cannot take the name tells the
// player kNewLauncherFailed and ends with the update not recorded.
std::optional<std::uint16_t> TakeOverFromOldProgram(qlx::Runtime& runtime);

// Removes what an earlier update of the launcher left: old copies
// (kAsideSuffix), undone and staged files, a record of a hand-over that
// never ended. One that cannot go yet (still running) stays for a later
// start. Raises nothing.
void RemoveOldCopies(qlx::Runtime& runtime);

}  // namespace qlx::core

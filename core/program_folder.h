// The names the launcher keeps or writes at the top of its program folder, in
// one table (kOwnFiles) with each name's role. Everything that guards or
// cleans the launcher's own files derives from this table: the archive names a
// manifest may not use (core/archive_name.h), the entries an update may not
// write or may only replace by moving the old file aside (GuardedOwnFiles in
// core/self_update.h), the download record's names, and the clean-ups at start
// and at close. Declaring a file here, with its role, is guarding it.
//
// Names derived from a row, which are the launcher's too:
// - a record's or copy's temporary name while it is replaced atomically
//   (qlx::AtomicTemporaryName: ".<name>.new");
// - for the program and the RAR library, the copies an update of the launcher
//   leaves beside them: aside (kAsideSuffix), undone (kUndoneSuffix), staged
//   (kStagedSuffix) and a staged copy undone (kStagedSuffix + kUndoneSuffix).
#pragma once

#include <string>
#include <vector>

#include "platform/runtime.h"

namespace qlx::core {

enum class FileRole {
  // A record the launcher keeps from one start to the next, replaced
  // atomically whenever it changes. Never written by an update.
  Record,
  // A copy a run writes and removes before it ends; the close removes it too.
  TemporaryCopy,
  // A temporary copy that earlier launchers wrote and this one no longer
  // does: guarded as before, and removed at start when one was left behind.
  FormerCopy,
  // The launcher's program, under the name it has on either platform (one
  // manifest serves both). An update replaces it only beside itself.
  Program,
  // The RAR library beside the program, under this platform's names. An
  // update replaces it only by moving the loaded one aside.
  RarLibrary,
  // The game's program, which the launcher starts. Updates replace it as any
  // other game file; no archive or partial download may take its name.
  Game,
};

// The launcher's settings file: [INFO] Versao=<the next update to apply>.
inline constexpr const char* kConfigFile = "Config.ini";
// What a signing build keeps of the lists it took: [Confianca]
// Sequencia=<highest manifest sequence>, Chaves=<highest keys file version>.
inline constexpr const char* kKeptTrustFile = "Confianca.ini";
// The record kept beside a partial archive: [Download]
// Atualizacao=<update number>, Arquivo='<archive name>' and, in an unsigned
// build, Validador='<ETag or Last-Modified>' of the answer it came from.
// Present only while an archive download is unfinished.
inline constexpr const char* kDownloadRecord = "tmpDownload.ini";
// The record of a new program started to finish the update run:
// [Launcher] Versao=<the number to record in Config.ini once it runs>. The new
// program answers by deleting it; the old one, when no answer came in time,
// deletes it first, and the one whose deletion succeeds decides.
inline constexpr const char* kSwapRecord = "tmpLauncher.ini";
// The update addresses that failed within a day, tried last until then:
// [Falhas] Endereco<N>='<address>', Quando<N>=<seconds since 1970>
// (ServerList::Recall).
inline constexpr const char* kServerRecord = "Servidores.ini";
// The manifest as this run fetched it, while the run reads it.
inline constexpr const char* kManifestCopy = "tmpInfo.dat";
// The game's program.
inline constexpr const char* kGameExecutable = "TirvaloQLX.exe";
// The launcher's program on each platform.
inline constexpr const char* kProgramNames[] = {"qlx-launcher", "qlx-launcher.exe"};

// An old copy of the program or of the RAR library that an update replaced is
// kept beside it under its name followed by this, and removed at a later start.
inline constexpr const char* kAsideSuffix = ".qlx-old";
// A new file that had to be taken out again (the old one put back) and could
// not be removed at once is kept under its name followed by this until a later start.
inline constexpr const char* kUndoneSuffix = ".qlx-bad";
// A new program that an update brings is placed under its name followed by
// this, started from there, and takes the name once it has shown that it runs.
inline constexpr const char* kStagedSuffix = ".qlx-new";

// An update's archive fetched ahead of its release is kept, unextracted,
// under its name, a dot and the first 16 hex digits of its signed digest,
// followed by this (core/pre_download.h): "u7.rar.0123456789abcdef.qlx-pre".
inline constexpr const char* kKeptArchiveSuffix = ".qlx-pre";

struct OwnFile {
  const char* name;
  FileRole role;
};

// Every name above with its role, and the copies that earlier launchers kept
// (the manifest's signature and the keys file with its signatures, now held in
// memory while a run checks them). The RAR library's rows come from the
// platform (qlx::UnrarLibraryNames) and are added by OwnFiles().
inline constexpr OwnFile kOwnFiles[] = {
    {kConfigFile, FileRole::Record},
    {kKeptTrustFile, FileRole::Record},
    {kDownloadRecord, FileRole::Record},
    {kSwapRecord, FileRole::Record},
    {kServerRecord, FileRole::Record},
    {kManifestCopy, FileRole::TemporaryCopy},
    {"tmpInfo.sig", FileRole::FormerCopy},
    {"tmpChaves.dat", FileRole::FormerCopy},
    {"tmpChaves.sig", FileRole::FormerCopy},
    {kProgramNames[0], FileRole::Program},
    {kProgramNames[1], FileRole::Program},
    {kGameExecutable, FileRole::Game},
};

// kOwnFiles with this platform's RAR library names.
const std::vector<OwnFile>& OwnFiles();

// The names derived from one row (see the opening comment); none for the game.
std::vector<std::string> DerivedNames(const OwnFile& file);

// True for the program and the RAR library: replaced only by moving the file
// there aside (or, for the running program, by placing the new one beside it).
bool IsReplacedFile(const OwnFile& file);

// What no archive entry may write: records, copies and their temporary names,
// and the copies kept beside the program and the RAR library.
std::vector<std::string> KeptFileNames();

// The files an update may replace, and only by moving the one there aside
// (qlx::ReplaceInUseFile): the program, under either platform's name, and the
// RAR library under this platform's names.
std::vector<std::string> ReplacedFileNames();

// True when `name` (one file name, matched without regard to case) is any name
// of the table or derived from it, or ends in one of the copies' suffixes or
// in kKeptArchiveSuffix. No
// archive name or download record may name one.
bool IsLauncherFileName(const std::string& name);

// Full path of a file in the program folder.
std::string ProgramFile(qlx::Runtime& runtime, const std::string& name);

// Removes what runs of earlier launchers left at their copies' names
// (FormerCopy). Best effort: raises nothing.
void RemoveFormerCopies(qlx::Runtime& runtime);

// Moves every plain folder at the top of the program folder whose name is one
// of the launcher's (IsLauncherFileName, any case) out of the way, to
// "<name>.qlx-movida" (or "<name>.qlx-movida-2" and so on, the first that is
// free): an update that made such a folder (an entry "tmpInfo.dat/x.txt")
// would otherwise stop every later start at the file it stands in place of.
// The folder's contents are kept. Links are left alone. Best effort: raises
// nothing.
void MoveAsideFoldersAtOwnNames(qlx::Runtime& runtime);

// Removes the run's temporary copies (TemporaryCopy) where they are plain files.
// Raises when one that is there cannot be deleted.
void RemoveTemporaryCopies(qlx::Runtime& runtime);

}  // namespace qlx::core

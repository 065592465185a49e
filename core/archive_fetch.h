// Fetching one update's archive into the program folder: resuming an
// interrupted download, the record kept beside a partial archive
// (kDownloadRecord), and in a signing build the check against the signed size
// and digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/download.h"
#include "core/manifest.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"

namespace qlx::core {

// One pending update, as the (verified) manifest states it.
struct PendingUpdate {
  unsigned number = 0;
  std::string name;                              // the archive's file name
  std::optional<ArchiveExpectation> expected;    // size and digest; signing builds only
  // The name the archive is requested by when it is kept under another
  // (`name`: an archive fetched ahead of its release); empty: `name`.
  std::string url_name = {};
};

// What fetching archives needs.
struct ArchiveSource {
  qlx::Runtime& runtime;
  qlx::HttpTransfer& transfer;
  std::string base_url;
  DownloadProgress* progress = nullptr;
};

// The path of an update's archive in the program folder; an existing file of
// the name in another letter case is that file. The download, the check, the
// extraction and the deletion all use this one path.
std::string ArchivePath(qlx::Runtime& runtime, const std::string& name);

// The room an update needs on the disk before its archive is fetched, asked
// for once: the rest of the archive (`size` signed bytes, `kept` of them on
// disk) and its contents beside it until the extraction is over, counted as
// the archive's size: what stored entries take, and the least that
// compressed ones do (their unpacked size is known only from the archive's
// headers, which the extraction reads and checks again before it writes).
std::uint64_t RoomForUpdate(std::uint64_t size, std::uint64_t kept);

// Fetches `update`'s archive into the program folder and, in a signing build,
// checks it against the signed size and digest.
//
// Resuming: a signing build hashes a partial archive that is not longer than
// the signed size and asks for the rest (a partial of exactly that size is
// checked as it stands); a resumed archive whose digest fails is deleted and
// fetched once more whole. An unsigned build resumes only a partial whose
// record holds the validator of its answer (ETag or Last-Modified, sent as
// If-Range). The record is written as soon as an answer is accepted.
//
// Raises NoRoom when the disk has no room (a signing build checks first, for
// RoomForUpdate), a
// local fault when the folder cannot be written, and any other failure when
// the archive could not be fetched; a partial that may be resumed stays, any
// other is removed with its record.
void FetchArchive(const ArchiveSource& source, const PendingUpdate& update);

// Removes the partial archive that the record names, and the record, unless
// the record is that of one of the `pending` updates whose archive the
// manifest still names the same by a safe name. A partial under a name the
// system would run (IsRemovablePartialName) goes too; one under any other
// unsafe name is left where it is, and only the record goes. Raises nothing.
void RemoveStalePartial(qlx::Runtime& runtime, const std::vector<PendingUpdate>& pending);

}  // namespace qlx::core

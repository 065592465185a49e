// The RAR library's calling interface as this program uses it: the two records,
// the mode, operation and result codes, and the five functions. Declared here
// from the library's documented field tables (its own header is not used).
//
// The records are byte-packed on every platform: 28 and 572 bytes on 32-bit
// Windows, 36 and 576 bytes on 64-bit Linux.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/shared_library.h"

namespace qlx::archive {

// OpenMode of the archive-open record.
inline constexpr std::uint32_t RAR_OM_LIST = 0;
inline constexpr std::uint32_t RAR_OM_EXTRACT = 1;

// Operation of RARProcessFile.
inline constexpr int RAR_SKIP = 0;
inline constexpr int RAR_TEST = 1;
inline constexpr int RAR_EXTRACT = 2;

// Result codes (open results, header-read end statuses, per-entry results).
inline constexpr int ERAR_SUCCESS = 0;
inline constexpr int ERAR_END_ARCHIVE = 10;
inline constexpr int ERAR_NO_MEMORY = 11;
inline constexpr int ERAR_BAD_DATA = 12;
inline constexpr int ERAR_BAD_ARCHIVE = 13;
inline constexpr int ERAR_UNKNOWN_FORMAT = 14;
inline constexpr int ERAR_EOPEN = 15;
inline constexpr int ERAR_ECREATE = 16;
inline constexpr int ERAR_ECLOSE = 17;
inline constexpr int ERAR_EREAD = 18;
inline constexpr int ERAR_EWRITE = 19;
inline constexpr int ERAR_SMALL_BUF = 20;
inline constexpr int ERAR_UNKNOWN = 21;
inline constexpr int ERAR_MISSING_PASSWORD = 22;
inline constexpr int ERAR_EREFERENCE = 23;
inline constexpr int ERAR_BAD_PASSWORD = 24;

// Flags of the entry header record.
inline constexpr std::uint32_t RHDF_ENCRYPTED = 0x04;
inline constexpr std::uint32_t RHDF_SOLID = 0x10;
inline constexpr std::uint32_t RHDF_DIRECTORY = 0x20;

// Size of the comment buffer the program hands to the library.
inline constexpr std::uint32_t kCommentBufferSize = 16384;

#pragma pack(push, 1)
struct RAROpenArchiveData {
  char* ArcName;
  std::uint32_t OpenMode;
  std::uint32_t OpenResult;
  char* CmtBuf;
  std::uint32_t CmtBufSize;
  std::uint32_t CmtSize;
  std::uint32_t CmtState;
};

struct RARHeaderData {
  char ArcName[260];
  char FileName[260];
  std::uint32_t Flags;
  std::uint32_t PackSize;
  std::uint32_t UnpSize;
  std::uint32_t HostOS;
  std::uint32_t FileCRC;
  std::uint32_t FileTime;
  std::uint32_t UnpVer;
  std::uint32_t Method;
  std::uint32_t FileAttr;
  char* CmtBuf;
  std::uint32_t CmtBufSize;
  std::uint32_t CmtSize;
  std::uint32_t CmtState;
};
#pragma pack(pop)

static_assert(sizeof(void*) != 8 || sizeof(RAROpenArchiveData) == 36, "open record must be byte-packed");
static_assert(sizeof(void*) != 8 || sizeof(RARHeaderData) == 576, "header record must be byte-packed");
static_assert(sizeof(void*) != 4 || sizeof(RAROpenArchiveData) == 28, "open record must be byte-packed");
static_assert(sizeof(void*) != 4 || sizeof(RARHeaderData) == 572, "header record must be byte-packed");
static_assert(offsetof(RARHeaderData, Flags) == 520);

// The exports, by name, in the platform's calling convention for a loaded
// library (platform/shared_library.h).
using RAROpenArchiveFn = void*(QLX_LIBRARY_CALL*)(RAROpenArchiveData* data);
using RARCloseArchiveFn = int(QLX_LIBRARY_CALL*)(void* handle);
using RARReadHeaderFn = int(QLX_LIBRARY_CALL*)(void* handle, RARHeaderData* header);
using RARProcessFileFn = int(QLX_LIBRARY_CALL*)(void* handle, int operation, char* dest_path, char* dest_name);
using RARSetPasswordFn = void(QLX_LIBRARY_CALL*)(void* handle, char* password);

}  // namespace qlx::archive

// The UnRAR library's calling interface as this program uses it: its two
// extended records, the callback and the functions. Declared here from the
// library's documented field tables (its own header is not used). Only the
// libunrar provider and the tests' stand-in library include this.
//
// The records are byte-packed on every platform. Their wide characters are the
// platform's wchar_t (UTF-32 on Linux, UTF-16 on Windows) and LPARAM is as wide
// as a pointer, so the sizes differ per platform; both layouts are checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/shared_library.h"

namespace qlx::archive::unrar {

// Flags of the archive-open record, after the call.
inline constexpr std::uint32_t ROADF_VOLUME = 0x0001;
inline constexpr std::uint32_t ROADF_ENCHEADERS = 0x0080;

// Messages of the callback.
inline constexpr unsigned UCM_CHANGEVOLUME = 0;
inline constexpr unsigned UCM_PROCESSDATA = 1;
inline constexpr unsigned UCM_NEEDPASSWORD = 2;
inline constexpr unsigned UCM_CHANGEVOLUMEW = 3;
inline constexpr unsigned UCM_NEEDPASSWORDW = 4;
inline constexpr unsigned UCM_LARGEDICT = 5;

// Characters of the fixed name fields; longer names come through FileNameEx.
inline constexpr std::size_t kFixedNameChars = 1024;

// The callback: message, the UserData of the open record, two parameters.
// Answers -1 to stop the operation in progress.
using LibraryCallback = int(QLX_LIBRARY_CALL*)(unsigned msg, std::intptr_t user_data, std::intptr_t p1, std::intptr_t p2);

#pragma pack(push, 1)
struct RAROpenArchiveDataEx {
  char* ArcName;
  wchar_t* ArcNameW;
  std::uint32_t OpenMode;
  std::uint32_t OpenResult;
  char* CmtBuf;
  std::uint32_t CmtBufSize;
  std::uint32_t CmtSize;
  std::uint32_t CmtState;
  std::uint32_t Flags;
  LibraryCallback Callback;
  std::intptr_t UserData;
  std::uint32_t OpFlags;
  wchar_t* CmtBufW;
  wchar_t* MarkOfTheWeb;
  std::uint32_t Reserved[23];
};

struct RARHeaderDataEx {
  char ArcName[kFixedNameChars];
  wchar_t ArcNameW[kFixedNameChars];
  char FileName[kFixedNameChars];
  wchar_t FileNameW[kFixedNameChars];
  std::uint32_t Flags;
  std::uint32_t PackSize;
  std::uint32_t PackSizeHigh;
  std::uint32_t UnpSize;
  std::uint32_t UnpSizeHigh;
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
  std::uint32_t DictSize;
  std::uint32_t HashType;
  char Hash[32];
  std::uint32_t RedirType;
  wchar_t* RedirName;
  std::uint32_t RedirNameSize;
  std::uint32_t DirTarget;
  std::uint32_t MtimeLow;
  std::uint32_t MtimeHigh;
  std::uint32_t CtimeLow;
  std::uint32_t CtimeHigh;
  std::uint32_t AtimeLow;
  std::uint32_t AtimeHigh;
  wchar_t* ArcNameEx;
  std::uint32_t ArcNameExSize;
  wchar_t* FileNameEx;
  std::uint32_t FileNameExSize;
  std::uint32_t Reserved[982];
};
#pragma pack(pop)

// 32-bit Windows (4-byte pointers, UTF-16) and 64-bit Linux (8-byte pointers, UTF-32).
inline constexpr bool kWindows32Layout = sizeof(void*) == 4 && sizeof(wchar_t) == 2;
inline constexpr bool kLinux64Layout = sizeof(void*) == 8 && sizeof(wchar_t) == 4;
static_assert(kWindows32Layout || kLinux64Layout, "no checked record layout for this platform");
static_assert(!kWindows32Layout || sizeof(RAROpenArchiveDataEx) == 148, "open record must be byte-packed");
static_assert(!kWindows32Layout || sizeof(RARHeaderDataEx) == 10228, "header record must be byte-packed");
static_assert(!kLinux64Layout || sizeof(RAROpenArchiveDataEx) == 176, "open record must be byte-packed");
static_assert(!kLinux64Layout || sizeof(RARHeaderDataEx) == 14340, "header record must be byte-packed");
static_assert(offsetof(RARHeaderDataEx, Flags) == 2 * kFixedNameChars * (1 + sizeof(wchar_t)));

// The exports, by name, in the platform's calling convention for a loaded
// library (platform/shared_library.h).
using RAROpenArchiveExFn = void*(QLX_LIBRARY_CALL*)(RAROpenArchiveDataEx* data);
using RARCloseArchiveFn = int(QLX_LIBRARY_CALL*)(void* handle);
using RARReadHeaderExFn = int(QLX_LIBRARY_CALL*)(void* handle, RARHeaderDataEx* header);
using RARProcessFileWFn = int(QLX_LIBRARY_CALL*)(void* handle, int operation, wchar_t* dest_path, wchar_t* dest_name);
using RARSetPasswordFn = void(QLX_LIBRARY_CALL*)(void* handle, char* password);

}  // namespace qlx::archive::unrar

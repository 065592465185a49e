// Files opened at their own name on Windows, never through a link standing
// there: the download's names (runtime_win.cpp) and the atomic writer's
// temporary names (atomic_file_win.cpp). Windows shows a link as a reparse
// point; Wine shows a Unix link as a plain file whose handle is the file it
// points at, which only the handle's final path reveals.
#pragma once

#include <string>

#include "platform/text_win.h"

namespace qlx::platform {

// A handle closed when its owner goes.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void Reset() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// Whether the open `handle` is the entry `path` names in its folder, and not a
// file reached through a link standing at the name: its final path is the
// folder's own final path (links on the way to the folder resolved alike, so a
// player's junction to another disk is followed) and the name.
bool IsNamedEntry(HANDLE handle, const std::wstring& path);

// Moves the open file `handle` (opened with DELETE access) to `path`, a
// whole or relative path, replacing what stands there (a link itself, never
// what it points at). False, with the system's last error set, when it cannot.
bool MoveByHandle(HANDLE handle, const std::wstring& path);

// A new, empty file of our own at `path`, put in the place of whatever file or
// link stands there: made under a free name in the same folder and renamed
// over it, which replaces a link itself and leaves what it points at
// untouched (deleting the name first would not: Wine deletes a Unix link's
// target). The handle may write and delete. Raises (naming `shown`) when the
// file cannot be made or put there.
OwnedHandle ReplaceWithNewFile(const std::wstring& path, const std::string& shown);

}  // namespace qlx::platform

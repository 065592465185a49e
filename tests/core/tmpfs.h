// A tmpfs mounted over a game folder, and a disk filled up: the places on disk
// where the update run's failure scenarios run out of room (Linux, as root).
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace qlx::test {

// The game folder's place on disk: a plain temporary folder, or a tmpfs of a
// given size mounted over one.
enum class Disk { Folder, Tmpfs1M, Tmpfs8M };

// A tmpfs mounted over a folder for the life of the object.
class Tmpfs {
 public:
  // Empty when mounted, else why it could not be.
  std::string Mount(const std::string& at, const std::string& size) {
    if (::geteuid() != 0) return "mounting a tmpfs needs root";
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size + ",mode=0755").c_str()) != 0)
      return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    at_ = at;
    return "";
  }
  void Remount(const std::string& size, bool read_only) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    ASSERT_EQ(::mount("tmpfs", at_.c_str(), "tmpfs", flags, ("size=" + size).c_str()), 0) << std::strerror(errno);
  }
  ~Tmpfs() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

 private:
  std::string at_;
};

// Writes a file that takes every free byte of the disk.
inline void FillDisk(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(4096, 'f');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

}  // namespace qlx::test

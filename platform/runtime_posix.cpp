// Runtime services on POSIX systems.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file_status_posix.h"
#include "platform/paths.h"
#include "platform/runtime.h"

// Passed to posix_spawn, so the started program gets this process's environment.
extern char** environ;

namespace qlx {

namespace {

using posix::RaiseErrno;

// Owns fd_; -1 marks it closed, and a Write after that raises.
class PosixFile final : public BinaryFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void Write(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) Raise(ErrorKind::PathFileAccess, path_ + ": file is closed");
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write may take fewer bytes than asked; the loop goes on from done, and EINTR is retried.
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseErrno(errno, "write " + path_);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  void Close() override {
    if (fd_ >= 0) {
      int fd = fd_;
      // fd_ is marked closed before close, so a failing close is never retried and the destructor
      // does not close the descriptor again.
      fd_ = -1;
      if (::close(fd) != 0 && errno != EINTR) RaiseErrno(errno, "close " + path_);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixRuntime final : public Runtime {
 public:
  explicit PosixRuntime(WindowHooks hooks) : hooks_(std::move(hooks)) {}

  void MessageBox(const std::string& text, MsgIcon icon, const std::string& title) override {
    // Standard error comes first; without a hook, standard error is the only output.
    std::cerr << title << ": " << text << std::endl;
    if (hooks_.show_message) hooks_.show_message(text, icon, title);
  }

  std::string ProgramFolder() override {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) Raise(ErrorKind::PathFileAccess, "cannot find the program folder: " + ec.message());
    return Utf8Path(exe.parent_path());
  }

  std::string ProgramPath() override {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) Raise(ErrorKind::PathFileAccess, "cannot find the program: " + ec.message());
    // A program whose file was removed while it runs (security software) is
    // still the one started from that name.
    std::string path = Utf8Path(exe);
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/qlx/qlx-launcher (deleted)" becomes "/opt/qlx/qlx-launcher"; a path that is exactly "
    // (deleted)" is kept, since the size must be larger.
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      path.resize(path.size() - kDeleted.size());
    return path;
  }

  bool FindPlainFile(const std::string& path) override {
    std::string actual = ResolveCase(path);
    std::string name = std::filesystem::path(actual).filename().string();
    if (name.empty() || name[0] == '.') return false;  // hidden by convention here
    struct stat st {};
    // stat follows links, so a link to a regular file counts as plain, and a broken link gives
    // false.
    if (::stat(actual.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode);
  }

  void DeleteFile(const std::string& path) override {
    std::string actual = ResolveCase(path);
    struct stat st {};
    // lstat, not stat: a link is deleted itself, never its target.
    if (::lstat(actual.c_str(), &st) != 0) RaiseErrno(errno, "delete " + path);
    if (S_ISDIR(st.st_mode)) Raise(ErrorKind::PathFileAccess, "delete " + path + ": is a folder");
    if (posix::IsReadOnly(st))
      Raise(ErrorKind::PermissionDenied, "delete " + path + ": file is read-only");
    if (::unlink(actual.c_str()) != 0) RaiseErrno(errno, "delete " + path);
  }

  std::unique_ptr<BinaryFile> OpenBinary(const std::string& path, KeepBytes keep) override {
    const std::string actual = ResolveCase(path);
    struct stat st {};
    // Stays true for a missing name and for a link or multiply linked file that was removed; only
    // a writable regular file with one link is reused.
    bool fresh = true;  // a new file is made
    if (::lstat(actual.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // Never written through: the link goes, a file of our own takes its place.
        if (::unlink(actual.c_str()) != 0) RaiseErrno(errno, "open " + path + ": cannot replace the link");
      } else if (S_ISDIR(st.st_mode)) {
        Raise(ErrorKind::PathFileAccess, "open " + path + ": is a folder");
      } else if (!S_ISREG(st.st_mode)) {
        Raise(ErrorKind::PathFileAccess, "open " + path + ": not a file");
      } else if (posix::IsReadOnly(st)) {
        // A read-only file is refused, as the players' platform refuses it too.
        Raise(ErrorKind::PermissionDenied, "open " + path + ": file is read-only");
      } else if (st.st_nlink > 1) {
        // The same bytes are reachable under another name, maybe outside the folder.
        if (keep.count > 0) Raise(ErrorKind::PathFileAccess, "open " + path + ": the file is linked elsewhere");
        if (::unlink(actual.c_str()) != 0) RaiseErrno(errno, "open " + path + ": cannot replace the linked file");
      } else {
        fresh = false;
      }
    } else if (errno != ENOENT) {
      RaiseErrno(errno, "open " + path);
    }
    // Kept bytes need an existing file: a link that was removed, with keep.count 100, fails here.
    if (fresh && keep.count > 0) Raise(ErrorKind::PathFileAccess, "open " + path + ": no bytes to keep");
    // O_NOFOLLOW and O_EXCL: a link made in the meantime fails the open instead
    // of being followed.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (fresh ? O_CREAT | O_EXCL : 0);
    // 0644 applies only to a new file, and the umask can narrow it.
    const int fd = ::open(actual.c_str(), flags, 0644);
    if (fd < 0) RaiseErrno(errno, "open " + path);
    // Made before the remaining checks, so a raise below closes the descriptor through the
    // destructor.
    auto file = std::make_unique<PosixFile>(fd, actual);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) RaiseErrno(errno, "open " + path);
    if (!S_ISREG(opened.st_mode)) Raise(ErrorKind::PathFileAccess, "open " + path + ": not a file");
    if (!fresh) {
      // The size is checked again on the opened file, since the file may have changed after the
      // lstat.
      if (static_cast<std::uint64_t>(opened.st_size) < keep.count)
        Raise(ErrorKind::PathFileAccess, "open " + path + ": shorter than the bytes to keep");
      // A 1000-byte file with keep.count 400 is cut to 400 bytes and writing starts at byte 400;
      // keep.count 0 empties it.
      if (::ftruncate(fd, static_cast<off_t>(keep.count)) != 0) RaiseErrno(errno, "open " + path);
      if (::lseek(fd, static_cast<off_t>(keep.count), SEEK_SET) < 0) RaiseErrno(errno, "open " + path);
    }
    return file;
  }

  std::uint64_t FreeSpace(const std::string& folder) override {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) RaiseErrno(errno, "free space of " + folder);
    // f_bavail counts blocks free to unprivileged users; 1000 blocks with an f_frsize of 4096 give
    // 4096000 bytes.
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
  }

  void StartProcess(const std::string& executable, const std::vector<std::string>& arguments) override {
    std::string actual = ResolveCase(executable);
    struct stat st {};
    if (::stat(actual.c_str(), &st) != 0) RaiseErrno(errno, "start " + executable);
    // stat follows links, so a link to a program starts it; any entry that is not a regular file
    // raises FileNotFound.
    if (!S_ISREG(st.st_mode)) Raise(ErrorKind::FileNotFound, "start " + executable + ": not a file");
    std::vector<std::string> argv_storage;
    // argv[0] is the resolved path, not the name as given.
    argv_storage.push_back(actual);
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers point into argv_storage, which outlives the posix_spawn call.
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn (not a shell): the path and each argument stay one argument.
    int rc = ::posix_spawn(&pid, actual.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error number and does not set errno; the child's pid is not kept or
    // waited for.
    if (rc != 0) RaiseErrno(rc, "start " + executable);
  }

  void SetWorkingFolder(const std::string& path) override {
    // The path goes to chdir as given, without ResolveCase.
    if (::chdir(path.c_str()) != 0) RaiseErrno(errno, "enter the folder " + path);
  }

  void PumpMessages() override {
    if (hooks_.pump) hooks_.pump();
  }

  void WaitForMessages(int max_wait_ms) override {
    if (hooks_.wait) {
      hooks_.wait(max_wait_ms);
    } else if (max_wait_ms > 0) {
      // Without a hook this sleeps the full time, since nothing can wake it early; zero or less
      // returns at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(max_wait_ms));
    }
  }

  [[noreturn]] void EndProgram(int exit_code) override {
    // _Exit neither flushes stdio nor runs destructors or atexit handlers, so buffered output is
    // flushed here first.
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }

 private:
  WindowHooks hooks_;
};

}  // namespace

const char* ProgramFileName() { return "qlx-launcher"; }

std::unique_ptr<Runtime> MakePlatformRuntime(WindowHooks hooks) {
  return std::make_unique<PosixRuntime>(std::move(hooks));
}

}  // namespace qlx

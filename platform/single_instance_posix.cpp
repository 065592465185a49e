// The folder's claim on Linux: a listening socket in the abstract namespace,
// named for the program folder's digest. It needs no file (a lock file would
// be one more name in the game folder), and the system frees it when the
// process ends, however it ends. A later start that cannot bind the name
// connects to it and reads the holder's process id from the connection
// (SO_PEERCRED); the holder never accepts, the connection only waits in its
// queue until the later start closes it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/crypto.h"
#include "platform/single_instance.h"

namespace qlx {

namespace {

constexpr auto kTakeOverRetry = std::chrono::milliseconds(100);

struct Address {
  sockaddr_un un{};
  socklen_t size = 0;
};

Address SocketAddress(const std::string& folder) {
  const Sha256Digest digest =
      Sha256Of({reinterpret_cast<const std::uint8_t*>(folder.data()), folder.size()});
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "qlx-launcher/";
  for (std::uint8_t b : digest) {
    name += kDigits[b >> 4];
    name += kDigits[b & 15];
  }
  Address a;
  a.un.sun_family = AF_UNIX;
  // An abstract name: a first byte of 0, then the name, no terminator.
  std::memcpy(a.un.sun_path + 1, name.data(), name.size());
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

// A listening socket bound to the name, or -1 (errno set).
int Listen(const Address& a) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.un), a.size) != 0 || ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The process listening on the name: its id, 0 when none listens any more
// (-1 when it cannot be told).
long Holder(const Address& a) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  long holder = -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.un), a.size) == 0) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) holder = peer.pid;
  } else if (errno == ECONNREFUSED) {
    holder = 0;
  }
  ::close(fd);
  return holder;
}

class SocketClaim final : public FolderClaim {
 public:
  explicit SocketClaim(int fd) : fd_(fd) {}
  // Shares the holder's claim: binds the name once the holder has let it go.
  explicit SocketClaim(const Address& a) {
    waiter_ = std::thread([this, a] {
      while (!stop_) {
        const int fd = Listen(a);
        if (fd >= 0) {
          fd_ = fd;
          return;
        }
        std::this_thread::sleep_for(kTakeOverRetry);
      }
    });
  }
  ~SocketClaim() override {
    stop_ = true;
    if (waiter_.joinable()) waiter_.join();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  std::atomic<int> fd_{-1};
  std::atomic<bool> stop_{false};
  std::thread waiter_;
};

}  // namespace

ClaimResult ClaimProgramFolder(const std::string& program_folder) {
  const Address a = SocketAddress(program_folder);
  // The holder may end between a refused bind and the question: ask again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = Listen(a);
    if (fd >= 0) return {std::make_unique<SocketClaim>(fd), 0};
    if (errno != EADDRINUSE) return {std::make_unique<FolderClaim>(), 0};
    const long holder = Holder(a);
    if (holder == 0) continue;
    if (holder > 0 && holder == static_cast<long>(::getppid())) return {std::make_unique<SocketClaim>(a), 0};
    return {nullptr, holder > 0 ? static_cast<std::uint32_t>(holder) : 0};
  }
  return {nullptr, 0};
}

}  // namespace qlx

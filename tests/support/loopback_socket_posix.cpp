#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/loopback_socket.h"

namespace qlx::test::net {

Socket ListenOnLoopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads back the chosen port.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Up to 16 connections may wait to be accepted.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1: " + std::string(std::strerror(errno)));
  }
  port = ntohs(addr.sin_port);
  return fd;
}

Socket Accept(Socket listener) {
  // Any failure, an interrupted call included, gives kNoSocket, and AcceptLoop simply waits again.
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

void Close(Socket socket) {
  if (socket != kNoSocket) ::close(static_cast<int>(socket));
}

Waker::Waker() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  read_ = fds[0];
  write_ = fds[1];
}

Waker::~Waker() {
  ::close(static_cast<int>(read_));
  ::close(static_cast<int>(write_));
}

void Waker::Wake() {
  char one = 1;
  (void)!::write(static_cast<int>(write_), &one, 1);
}

Ready Wait(Socket socket, bool for_write, const Waker& waker, int timeout_ms) {
  pollfd fds[2] = {{static_cast<int>(socket), static_cast<short>(for_write ? POLLOUT : POLLIN), 0},
                   {static_cast<int>(waker.handle()), POLLIN, 0}};
  const int n = ::poll(fds, 2, timeout_ms);
  // The waker is checked first, so a wake wins even when the socket is ready too.
  if ((fds[1].revents & POLLIN) != 0) return Ready::Woken;
  // A poll error returns -1 and so counts as TimedOut.
  return n > 0 ? Ready::Yes : Ready::TimedOut;
}

bool Sleep(const Waker& waker, int timeout_ms) {
  pollfd fd{static_cast<int>(waker.handle()), POLLIN, 0};
  ::poll(&fd, 1, timeout_ms);
  // True after the full timeout or a poll error; false only when the pipe is readable.
  return (fd.revents & POLLIN) == 0;
}

long Receive(Socket socket, char* data, std::size_t size) {
  return static_cast<long>(::recv(static_cast<int>(socket), data, size, 0));
}

long Send(Socket socket, const char* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, whose
    // default action ends the process.
    ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return static_cast<long>(n);
  }
}

void ShutdownWrite(Socket socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }

}  // namespace qlx::test::net

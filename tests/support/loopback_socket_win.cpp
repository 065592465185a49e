// Winsock. The waker is a UDP socket on 127.0.0.1 that receives one datagram
// from itself: WSAPoll waits on sockets only.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tests/support/loopback_socket.h"

namespace qlx::test::net {

namespace {

// Runs WSAStartup once per process; if it throws, call_once leaves the flag unset and the next
// call retries.
void Startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  });
}

SOCKET S(Socket socket) { return static_cast<SOCKET>(socket); }

Socket Bound(int type, std::uint16_t& port) {
  Startup();
  SOCKET s = ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket: error " + std::to_string(::WSAGetLastError()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (type == SOCK_STREAM && ::listen(s, 16) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int error = ::WSAGetLastError();
    ::closesocket(s);
    throw std::runtime_error("cannot listen on 127.0.0.1: error " + std::to_string(error));
  }
  port = ntohs(addr.sin_port);
  return static_cast<Socket>(s);
}

}  // namespace

Socket ListenOnLoopback(std::uint16_t& port) { return Bound(SOCK_STREAM, port); }

Socket Accept(Socket listener) {
  // accept takes no inherit flag, so inheritance is switched off on the new handle afterwards; a
  // failed accept gives kNoSocket.
  SOCKET s = ::accept(S(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<Socket>(s);
}

void Close(Socket socket) {
  if (socket != kNoSocket) ::closesocket(S(socket));
}

// read_ gets a system-chosen loopback port and write_ is connected to it, so each Wake lands in
// read_.
Waker::Waker() {
  std::uint16_t port = 0;
  read_ = Bound(SOCK_DGRAM, port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A connected sender: Wake() needs no address.
  write_ = static_cast<Socket>(::WSASocketW(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (S(write_) == INVALID_SOCKET || ::connect(S(write_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot make the server's waker");
}

Waker::~Waker() {
  ::closesocket(S(read_));
  ::closesocket(S(write_));
}

void Waker::Wake() {
  char one = 1;
  ::send(S(write_), &one, 1, 0);
}

// The waker is checked first, so a wake wins even when `socket` is ready too; a timeout (0) and a
// WSAPoll error (-1) both give TimedOut. Neither this nor Sleep reads the datagram.
Ready Wait(Socket socket, bool for_write, const Waker& waker, int timeout_ms) {
  WSAPOLLFD fds[2] = {{S(socket), static_cast<SHORT>(for_write ? POLLWRNORM : POLLRDNORM), 0},
                      {S(waker.handle()), POLLRDNORM, 0}};
  const int n = ::WSAPoll(fds, 2, timeout_ms);
  if ((fds[1].revents & POLLRDNORM) != 0) return Ready::Woken;
  return n > 0 ? Ready::Yes : Ready::TimedOut;
}

// True when the timeout passed with no wake pending, false when woken.
bool Sleep(const Waker& waker, int timeout_ms) {
  WSAPOLLFD fd{S(waker.handle()), POLLRDNORM, 0};
  ::WSAPoll(&fd, 1, timeout_ms);
  return (fd.revents & POLLRDNORM) == 0;
}

// The length is capped at 2^30 so the cast to int cannot overflow; a larger buffer is moved only
// partly, and recv's count is returned.
long Receive(Socket socket, char* data, std::size_t size) {
  return ::recv(S(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

long Send(Socket socket, const char* data, std::size_t size) {
  return ::send(S(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

void ShutdownWrite(Socket socket) { ::shutdown(S(socket), SD_SEND); }

}  // namespace qlx::test::net

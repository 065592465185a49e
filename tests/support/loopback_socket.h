// The few socket calls the loopback HTTP server makes, one file per platform
// (BSD sockets here, Winsock on Windows), so that the server itself is the same
// code on both. Blocking sockets; every wait also ends when a Waker is woken.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlx::test::net {

// A socket handle (an int on POSIX, a SOCKET on Windows).
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listening TCP socket on 127.0.0.1 and a port the system chose.
Socket ListenOnLoopback(std::uint16_t& port);
// The next connection; kNoSocket on an error.
Socket Accept(Socket listener);
void Close(Socket socket);

// Wakes every Wait() on it, from any thread, once and for good.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void Wake();
  Socket handle() const { return read_; }

 private:
  Socket read_ = kNoSocket;
  Socket write_ = kNoSocket;
};

enum class Ready { Yes, TimedOut, Woken };
// Waits until the socket can be read (or written, with for_write) for at most
// timeout_ms (-1: no limit). Woken when the waker was woken; a failed wait
// counts as timed out.
Ready Wait(Socket socket, bool for_write, const Waker& waker, int timeout_ms);
// Sleeps up to timeout_ms; false when the waker was woken.
bool Sleep(const Waker& waker, int timeout_ms);

// Bytes read; 0 when the peer closed, negative on an error.
long Receive(Socket socket, char* data, std::size_t size);
// Bytes sent (interrupted calls are retried); negative on an error.
long Send(Socket socket, const char* data, std::size_t size);
void ShutdownWrite(Socket socket);

}  // namespace qlx::test::net

// Raw TCP on the loopback interface, for tests that speak to servers byte by byte: listening
// sockets on ports the system picks, connections, and whole sends and reads.
#pragma once

#include "loopback-port/loopback-port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tro_test {

// A socket listening on 127.0.0.1:port (0: a free port the system picks).
inline int listeningSocket(int port = 0, int backlog = 64) {
  const int fd = lane_sim::boundLoopbackSocket(port);
  if (fd == lane_sim::kNoSocket) throw std::runtime_error("bind failed");
  if (::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("listen failed");
  }
  return fd;
}

inline int portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Ports for the tests' servers: leased to the test process, below the outgoing connections' range
// (lane-sim/loopback-port, shared with the lane tools that tests run).
using lane_sim::freePort;
using lane_sim::kPortLeaseFile;
using lane_sim::leasePort;

// A connection to 127.0.0.1:port, or -1.
inline int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connection to 127.0.0.1:port from the loopback address `source` (any of 127.0.0.0/8), so
// that one test can play clients of several addresses; -1 on failure.
inline int connectFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `bytes` unless the peer goes away (no SIGPIPE); false when it went away first.
inline bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes or `timeoutMs` passes without data; `closed` tells which.
inline std::string readToEnd(int fd, int timeoutMs = 5000, bool* closed = nullptr) {
  std::string out;
  char buffer[4096];
  if (closed) *closed = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return out;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sends `bytes` on a fresh connection (then half-closes it, when asked) and returns all that comes
// back as readToEnd reads it; "<connect failed>" when nobody listens.
inline std::string exchange(int port, const std::string& bytes, bool halfClose, int timeoutMs = 5000,
                            bool* closed = nullptr) {
  const int fd = connectTo(port);
  if (fd < 0) return "<connect failed>";
  sendAll(fd, bytes);
  if (halfClose) ::shutdown(fd, SHUT_WR);
  std::string reply = readToEnd(fd, timeoutMs, closed);
  ::close(fd);
  return reply;
}

// A socket listening on a free loopback port that never takes a connection: its queue is filled
// by connections made without waiting, so that a further connect to it hangs.
class SilentListener {
 public:
  SilentListener() : fd_(listeningSocket(0, 0)) {
    for (int i = 0; i < 4; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port()));
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      fillers_.push_back(filler);
    }
  }
  ~SilentListener() {
    for (const int filler : fillers_) ::close(filler);
    ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return portOf(fd_); }

 private:
  int fd_;
  std::vector<int> fillers_;
};

// As exchange, half-closing, from the loopback address `source`.
inline std::string exchangeFrom(const std::string& source, int port, const std::string& bytes, int timeoutMs = 5000) {
  const int fd = connectFrom(source, port);
  if (fd < 0) return "<connect failed>";
  sendAll(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  std::string reply = readToEnd(fd, timeoutMs);
  ::close(fd);
  return reply;
}

}  // namespace tro_test

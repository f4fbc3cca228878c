// Loopback ports for the servers a run starts on this machine: the tests' simulators and
// dispatchers, and the lane tools' (lane-demo's lane). One picker for both, since both run on the
// same machines at the same time and must not be handed one another's ports.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace lane_sim {

// Where the programs of this machine lease their ports: one byte per port, locked by the process
// the port was given to and free again when that process ends, however it ends.
inline constexpr const char* kPortLeaseFile = "/tmp/tro-test-port-leases";

// Leases `port` to this process until it ends; false when another living process holds it. A
// port given out stays its owner's between a server's kill and its restart on that port, while
// nobody listens there: the other runs on the machine draw from the same range, and a port free
// to them then was taken by one of their servers, so the restarted server could not bind. Without
// the lease file only this process's own ports are kept apart.
inline bool leasePort(int port) {
  static const int leases = [] {
    const int fd = ::open(kPortLeaseFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Every user of the machine leases in the same file, whatever its umask.
    if (fd >= 0) ::fchmod(fd, 0666);
    return fd;
  }();
  if (leases < 0) return true;
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = port;
  lock.l_len = 1;
  // Locks of the open file, not of the process: no other descriptor's close can drop them.
  return ::fcntl(leases, F_OFD_SETLK, &lock) == 0;
}

// No socket: the port is taken or none can be had.
inline constexpr int kNoSocket = -1;

// A socket bound to 127.0.0.1:port (0: a port the system picks) as a listener would bind it, or
// kNoSocket.
inline int boundLoopbackSocket(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

// Whether a listener could bind 127.0.0.1:port now.
inline bool portIsFree(int port) {
  const int fd = boundLoopbackSocket(port);
  if (fd == kNoSocket) return false;
  ::close(fd);
  return true;
}

// A loopback port that nobody listens on at the moment of the call, leased to this process.
// A port is given out once per process: a run often picks several before any is bound (the ports
// of a dispatcher and of the simulators around it), and the system may offer a port it just gave
// again while nobody listens on it yet.
// Ports come from below the system's range of ports for outgoing connections: a port from that
// range can be taken by any connection made meanwhile (a run makes thousands), and the server
// meant for it then fails to start.
inline int freePort() {
  static std::mutex mutex;
  static std::set<int> given;
  static std::mt19937 random(std::random_device{}());
  const std::lock_guard<std::mutex> lock(mutex);
  int first = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &first) != 1) first = 32768;
    std::fclose(range);
  }
  std::uniform_int_distribution<int> below(10000, std::max(10001, first - 1));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = below(random);
    if (given.count(port) != 0 || !leasePort(port)) continue;
    // A lease kept on a port that someone outside these runs holds costs nothing: it is never given.
    given.insert(port);
    if (portIsFree(port)) return port;
  }
  throw std::runtime_error("no loopback port left that was not given out before");
}

}  // namespace lane_sim

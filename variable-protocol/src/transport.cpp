// Socket calls of the ENCP transport. The listener loop lives in listener.cpp.
#include "variable-protocol/transport.h"

#include "variable-protocol/src/descriptors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace encp {

namespace {

// Opens, uses and closes the IPv4 TCP sockets of the transport. A connection starts in
// tcpOpenConnectionWithin, which connects without blocking so that the wait can be bounded, then
// hands back a blocking socket for tcpSend, tcpRecv and the closing calls. Opening reports failure
// as 0, so a real descriptor 0 is moved away before it can be returned, while sending and
// receiving report kTransportError. The caller owns the descriptor until tcpCloseConnection.
void setTimeout(int socket, int option, int timeoutMs) {
  timeval value{};
  // timeval wants whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
  value.tv_sec = timeoutMs / 1000;
  value.tv_usec = (timeoutMs % 1000) * 1000;
  ::setsockopt(socket, SOL_SOCKET, option, &value, sizeof(value));
}

bool setBlocking(int socket, bool blocking) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

}  // namespace

// Only descriptor 0 is replaced; other values, the negative result of a failed socket call
// included, pass through. F_DUPFD_CLOEXEC picks the lowest free number from 3 up. The old 0 is
// closed even when the copy failed, so the caller then gets -1 and has nothing left to close.
int moveAboveStandardDescriptors(int fd) {
  if (fd != 0) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool initNetwork() { return true; }
bool unInitNetwork() { return true; }

namespace {

// Brackets the program's run with the network start-up and shut-down hooks: shut-down only after
// a start-up that succeeded.
class NetworkLifetime {
 public:
  NetworkLifetime() : started_(initNetwork()) {}
  ~NetworkLifetime() {
    if (started_) unInitNetwork();
  }
  NetworkLifetime(const NetworkLifetime&) = delete;
  NetworkLifetime& operator=(const NetworkLifetime&) = delete;

 private:
  const bool started_;
};

// Built during static initialisation and destroyed at normal exit, so the hooks need no call from
// the program.
const NetworkLifetime networkLifetime;

}  // namespace

int tcpOpenConnection(const char* address, std::uint16_t port) {
  return tcpOpenConnectionWithin(address, port, kConnectTimeoutMs);
}

int tcpOpenConnectionWithin(const char* address, std::uint16_t port, int timeoutMs) {
  if (address == nullptr) return 0;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // inet_pton takes dotted IPv4 text only; a host name must go through resolveHostname first.
  if (::inet_pton(AF_INET, address, &peer.sin_addr) != 1) return 0;
  const int socket = moveAboveStandardDescriptors(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (socket < 0) return 0;
  const auto fail = [socket] {
    ::close(socket);
    return 0;
  };
  if (!setBlocking(socket, false)) return fail();
  // EINPROGRESS is the normal answer of a non-blocking connect; the poll below waits for the
  // outcome.
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0 && errno != EINPROGRESS)
    return fail();
  pollfd wait{socket, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) return fail();
  // Writable also means "failed": a refused connect shows only in the pending error.
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return fail();
  // tcpRecv relies on blocking mode: on a non-blocking socket recv returns at once and SO_RCVTIMEO
  // has no effect.
  if (!setBlocking(socket, true)) return fail();
  return socket;
}

int tcpSend(int socket, const char* data, std::size_t length, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  std::size_t sent = 0;
  while (sent < length) {
    // MSG_DONTWAIT makes a full send buffer show as EAGAIN instead of blocking past the deadline;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    const ssize_t n = ::send(socket, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return kTransportError;
    // With a timeoutMs of 0 or less this -1 stays, and poll waits without limit.
    int waitMs = -1;
    if (timeoutMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return kTransportError;
      // The cast cut off the fraction, so 1.7 ms left counts as 1 and waits 2, rather than waking
      // just before the deadline.
      waitMs = static_cast<int>(left.count()) + 1;
    }
    pollfd wait{socket, POLLOUT, 0};
    if (::poll(&wait, 1, waitMs) < 0 && errno != EINTR) return kTransportError;
  }
  return static_cast<int>(sent);
}

int tcpRecv(int socket, char* buffer, std::size_t size, int timeoutMs) {
  // The option stays on the socket, so a later call with 0 or less still runs under the last
  // timeout set.
  if (timeoutMs > 0) setTimeout(socket, SO_RCVTIMEO, timeoutMs);
  const ssize_t n = ::recv(socket, buffer, size, 0);
  // For a non-zero size, 0 means that the peer has ended its side; an expired timeout comes back
  // as kTransportError.
  return n < 0 ? kTransportError : static_cast<int>(n);
}

bool tcpGetpeername(int socket, std::string* address, std::uint16_t* port) {
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && tcpAddressText(peer, address, port);
}

// Either output may be null when the caller does not want it, and both are written only after the
// conversion has succeeded.
bool tcpAddressText(const sockaddr_in& peer, std::string* address, std::uint16_t* port) {
  if (peer.sin_family != AF_INET) return false;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)) == nullptr) return false;
  if (address != nullptr) *address = text;
  if (port != nullptr) *port = ntohs(peer.sin_port);
  return true;
}

void tcpShutdownSend(int socket) { ::shutdown(socket, SHUT_WR); }
void tcpShutdownRecv(int socket) { ::shutdown(socket, SHUT_RD); }
bool tcpCloseConnection(int socket) { return ::close(socket) == 0; }

bool resolveHostname(const char* host, std::string& out) {
  if (host == nullptr) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  char text[INET_ADDRSTRLEN] = {};
  // The AF_INET hint makes this cast valid. Only the first result is used, and its text is copied
  // out before the list is freed.
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr;
  ::freeaddrinfo(found);
  if (ok) out = text;
  return ok;
}

}  // namespace encp

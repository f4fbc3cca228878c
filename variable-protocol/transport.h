// ENCP transport: plain IPv4 TCP, one message each way per connection. The client side is a set
// of thin socket calls with time-outs; the listener collects up to 64 requests at once with poll
// (each with its own 1000 ms deadline) and hands every complete one to the handler on the
// listener thread, one at a time, so a silent or slow client never holds the others.
//
// Descriptors: 0 means "no connection" in every result, so a socket that comes out as 0 is moved
// above 2. Every socket is close-on-exec, and sends never raise SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace encp {

inline constexpr int kConnectTimeoutMs = 1000;
inline constexpr int kSendTimeoutMs = 1000;
inline constexpr int kReceiveTimeoutMs = 1000;
inline constexpr std::size_t kDefaultMaxRequestBytes = 64 * 1024;
inline constexpr std::size_t kMaxPendingConnections = 64;

bool initNetwork();
bool unInitNetwork();

// `address` must be a dotted IPv4 text (names are not resolved). 0 when the socket cannot be
// made, the connect fails or is refused, or it does not complete within 1 second.
int tcpOpenConnection(const char* address, std::uint16_t port);
// Sends the whole buffer within `timeoutMs` (completing partial sends); the byte count, or -1.
int tcpSend(int socket, const char* data, std::size_t length, int timeoutMs);
// One receive of at most `size` bytes; a time-out of 0 or below leaves the socket's own
// time-out. The byte count, 0 at the end of the peer's stream, -1 on error or time-out.
int tcpRecv(int socket, char* buffer, std::size_t size, int timeoutMs);
bool tcpGetpeername(int socket, std::string* address, std::uint16_t* port);
void tcpShutdownSend(int socket);
void tcpShutdownRecv(int socket);
bool tcpCloseConnection(int socket);
bool resolveHostname(const char* host, std::string& out);

struct ReceivedRequest {
  enum class Status { Complete, NothingArrived, TooLarge };
  Status status = Status::Complete;
  std::string text;
  std::string peerAddress;
};

// Produces the response bytes for one received request; runs on the listener thread.
using RequestHandler = std::function<std::string(const ReceivedRequest&)>;
// Tells whether the bytes received so far already form a whole request, so that clients that do
// not half-close are answered at once.
using CompletenessCheck = std::function<bool(const std::string&)>;

struct ServerThreadParams {
  std::uint16_t port = 0;
  std::string bindAddress;  // empty: every local interface
  std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
  RequestHandler handler;
  CompletenessCheck isComplete;
};

class Listener;

// Binds on the caller's thread (a taken port fails at once) and starts the listener thread;
// null on failure.
Listener* startServer(const ServerThreadParams& params);
// Closes the listening socket and every pending connection and joins the thread. Null gives true.
bool stopServer(Listener* listener);

}  // namespace encp

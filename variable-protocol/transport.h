// ENCP transport: plain IPv4 TCP, one message each way per connection. The client side is a set
// of thin socket calls with time-outs. A listener has two threads: its reading thread collects up
// to 64 requests at once with poll (each with its own 1000 ms deadline), so a silent or slow
// client never holds the others, and queues every finished one in the order its connection was
// accepted; its handling thread takes them from that queue one at a time, calls the handler and
// sends the answer (with several handling threads, a handler may let the next request begin).
// A slow handler therefore never delays the reading (a request's receipt time is when it
// arrived, not when its turn came), and requests are handled in arrival order.
//
// Descriptors: 0 means "no connection" in every result, so a socket that comes out as 0 is moved
// above 2. Every socket is close-on-exec, and sends never raise SIGPIPE.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace encp {

inline constexpr int kConnectTimeoutMs = 1000;
inline constexpr int kSendTimeoutMs = 1000;
inline constexpr int kReceiveTimeoutMs = 1000;
inline constexpr std::size_t kDefaultMaxRequestBytes = 64 * 1024;
inline constexpr std::size_t kMaxPendingConnections = 64;
// Requests received whole and waiting for the handler; past this the listener stops accepting
// until the handler catches up (the system's backlog holds the rest).
inline constexpr std::size_t kMaxQueuedRequests = 256;
// Refused peers' connections that were answered and are kept open only until their peer is done
// sending (or kRefusedLingerMs), so that it reads the refusal instead of a connection reset; past
// this count the oldest is closed at once.
inline constexpr std::size_t kMaxLingeringRefused = 256;
inline constexpr int kRefusedLingerMs = 200;
// What an oversized request's sender may still send (read and dropped) before it is answered:
// the answer then comes after the end of its stream instead of in a connection reset.
inline constexpr std::size_t kMaxDiscardedBytes = 64u * 1024u * 1024u;

// Network start-up and shut-down; nothing to do on this platform, so both answer true. The library
// calls the first when the program starts and the second at its exit when the first succeeded.
bool initNetwork();
bool unInitNetwork();

// `address` must be a dotted IPv4 text (names are not resolved). 0 when the socket cannot be
// made, the connect fails or is refused, or it does not complete within 1 second.
int tcpOpenConnection(const char* address, std::uint16_t port);
// What tcpSend and tcpRecv answer for an error or a time-out, as the socket calls do.
inline constexpr int kTransportError = -1;
// Sends the whole buffer within `timeoutMs` (completing partial sends); the byte count, or
// kTransportError.
int tcpSend(int socket, const char* data, std::size_t length, int timeoutMs);
// One receive of at most `size` bytes; a time-out of 0 or below leaves the socket's own
// time-out. The byte count, 0 at the end of the peer's stream, kTransportError on error or time-out.
int tcpRecv(int socket, char* buffer, std::size_t size, int timeoutMs);
bool tcpGetpeername(int socket, std::string* address, std::uint16_t* port);
// The same for an address already at hand (as accept gives it); false unless it is IPv4.
bool tcpAddressText(const sockaddr_in& peer, std::string* address, std::uint16_t* port);
void tcpShutdownSend(int socket);
void tcpShutdownRecv(int socket);
bool tcpCloseConnection(int socket);
bool resolveHostname(const char* host, std::string& out);

struct ReceivedRequest {
  enum class Status { Complete, NothingArrived, TooLarge };
  Status status = Status::Complete;
  std::string text;
  std::string peerAddress;
  // When the reading thread finished receiving it (steady clock).
  std::chrono::steady_clock::time_point receivedAt{};
};

// Produces the response bytes for one received request; runs on the handling thread.
using RequestHandler = std::function<std::string(const ReceivedRequest&)>;
// Follows one connection's bytes as they arrive and tells whether they already form a whole
// request, so that clients that do not half-close are answered at once. `feed` gets only the
// bytes that are new since its last call, so a request that trickles in is not scanned again
// from its start at every read.
class CompletenessCheck {
 public:
  virtual ~CompletenessCheck() = default;
  virtual bool feed(const char* bytes, std::size_t length) = 0;
};
using CompletenessCheckFactory = std::function<std::unique_ptr<CompletenessCheck>()>;

struct ServerThreadParams {
  std::uint16_t port = 0;
  std::string bindAddress;  // empty: every local interface
  std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
  RequestHandler handler;
  CompletenessCheckFactory isComplete;  // may be empty: then only the end of the stream completes
  // Asked on the reading thread with the address of each accepted connection (may be empty:
  // everyone is served). A refused connection is answered `refusal` at once, without a read slot
  // or a turn at the handler, so refused peers cannot hold up the others however many they open.
  std::function<bool(const std::string& peer)> refusePeer;
  std::string refusal;
  // More than one lets that many requests be handled side by side once their handlers let the
  // next one in (letNextRequestIn); until then one at a time, in queue order. The handler must
  // then be safe to call from several threads.
  std::size_t handlingThreads = 1;
};

class Listener;

// On a handling thread of a listener with several: lets the next queued request begin while this
// one's handler goes on (it has done what must follow the arrival order). Does nothing elsewhere,
// nor a second time for the same request.
void letNextRequestIn();

// Binds on the caller's thread (a taken port fails at once) and starts the listener thread;
// null on failure, with the call that failed and its system error in `failure` when given
// ("bind: Address already in use").
Listener* startServer(const ServerThreadParams& params, std::string* failure = nullptr);
// Closes the listening socket, hands the requests already received whole to the handler, closes
// the connections still being read and joins both threads. Null gives true.
bool stopServer(Listener* listener);

}  // namespace encp

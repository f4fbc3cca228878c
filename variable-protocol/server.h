// ENCP server: the process-wide table of stored and virtual variables (with the reserved ones),
// notifications to subscribers, accounts, sessions and the request handling behind the listener.
// Programs register their variables and accounts before encpStartServer; every function returns
// a library code of encpErrorCode (0 success).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace encp {

// Flags of a stored variable.
inline constexpr int VAR_READONLY = 1;
inline constexpr int VAR_NOTIFY_CHANGES_ONLY = 2;
inline constexpr int VAR_NO_SUBSCRIBE = 4;
inline constexpr int VAR_ANON_SUBSCRIBED = 8;  // managed by the library
inline constexpr int VAR_SESSION_SET = 16;     // remote sets only from a logged-in session
inline constexpr int VAR_SESSION_GET = 32;     // remote gets only from a logged-in session

// Set callbacks answer 0 to take a value. RES_FORBIDDEN and RES_INTERNAL_ERROR refuse it with
// that resCode; any other answer refuses it as an invalid value (-4).
//
// Writes the value as NUL-terminated text into `buffer` of `size` bytes.
using EncpGetCallback = void (*)(const char* name, std::size_t size, char* buffer, void* context);
// 0 accepts the value; anything else refuses it.
using EncpSetCallback = int (*)(const char* name, const char* value, void* context);

int encpRegisterVar(const char* name, const char* value, int flags, EncpSetCallback setCallback, void* context);
int encpRegisterVirtualVar(const char* name, std::size_t size, EncpGetCallback getCallback, void* getContext,
                           EncpSetCallback setCallback, void* setContext);
int encpServerGet(const char* name, std::size_t size, char* buffer);
int encpServerSet(const char* name, const char* value);
int encpServerSubscribeAnonymous(const char* name);
int encpSetNotifyAddress(const char* host, std::uint16_t port);

// A non-empty password must be given exactly at login; an empty one leaves the account open.
int encpServerAddUser(const char* name, const char* password, std::uint32_t maxSessions);
// Settings read at encpStartServer. Bind address: dotted IPv4, empty for every interface.
int encpSetBindAddress(const char* address);
int encpServerSetMaxRequestSize(std::size_t bytes);
// Only these dotted IPv4 peers are served (others get -5); an empty list allows everyone. The list
// in force at encpStartServer also refuses a connection as soon as it is accepted, answered at
// once, so that refused peers hold no read slot however many connections they open.
int encpServerSetAllowedPeers(const std::vector<std::string>& peers);
// Called on a listener thread with the address of every refused peer (null: nobody is told).
using EncpRefusedPeerCallback = void (*)(const char* peerAddress, void* context);
int encpServerSetRefusedPeerCallback(EncpRefusedPeerCallback callback, void* context);
// Called on a handling thread of the listener for every login refused for its name or password:
// the peer, the name given, and when that failure made the address refused for a while, how
// many seconds (else 0). After 5 failures in a row an address gets -11 for every login during
// 30 s, without a check; a good login clears its count.
using EncpLoginFailureCallback = void (*)(const char* peerAddress, const char* user, long blockedForS,
                                          void* context);
int encpServerSetLoginFailureCallback(EncpLoginFailureCallback callback, void* context);
// A session that names no request for longer than this is closed as a logout would close it
// (default 600 s; 0 keeps sessions until their logout).
int encpServerSetSessionIdleTimeout(long seconds);
// Requests that may be under way at once (default 1; at most kMaxHandlingThreads); read at
// encpStartServer. Requests still begin one at a time in arrival order, each holding the next
// back until it ends or its callback calls encpServerLetNextRequestIn: a callback that then waits
// (for a peer of the program, say) holds only its own request and the later ones of its variable.
inline constexpr std::size_t kMaxHandlingThreads = 16;
int encpServerSetHandlingThreads(std::size_t count);
// In a callback of a remote request: lets the next request begin while this one goes on. Nothing
// elsewhere, with one handling thread, or when already called for this request.
void encpServerLetNextRequestIn();
int encpStartServer(std::uint16_t port);
int encpStopServer();
// Why the last encpStartServer could not listen: the call that failed and its system error
// ("bind: Address already in use"); empty after a start that listened.
std::string encpServerStartFailure();

// The remote request whose get or set callback is running on this thread: its peer, its
// session's account and tag (the first characters of its id, as encp::sessionTag gives them; both
// null when anonymous) and when it arrived whole. Null outside such a callback (the program's own
// calls).
// The first characters of a session id: enough to tell the sessions of a log apart, too few to
// take one over.
std::string sessionTag(const std::string& sessionId);

struct EncpRequestContext {
  const char* peerAddress = "";
  const char* user = nullptr;
  const char* session = nullptr;
  std::chrono::steady_clock::time_point receivedAt{};
};
const EncpRequestContext* encpCurrentRequest();

// Notifications caused while a request is handled (a changed "lastProtocolError", a set inside a
// callback) are sent by a thread of their own, each within 250 ms, so no subscriber holds the
// requests up; one for a peer that already has 8 waiting is dropped. Notifications not
// delivered that way (dropped or failed) since program start:
std::uint64_t encpServerUndeliveredNotifications();

// Handles one request text from `peerAddress` as the listener does (session table, variables,
// "lastProtocolError") and returns the response bytes.
std::string encpServeRequest(const std::string& requestText, const std::string& peerAddress);

// Stops the server and brings back the state of program start: reserved variables only, no
// accounts or sessions, default notify address and settings. For tests and fuzzing.
void encpServerResetForTests();

// Callbacks of the reserved variables, usable by programs too.
int NotifyAddressSetCallback(const char* name, const char* value, void* context);
void CurrentTimeGetCallback(const char* name, std::size_t size, char* buffer, void* context);
void TimeTGetCallback(const char* name, std::size_t size, char* buffer, void* context);
void SessionsGetCallback(const char* name, std::size_t size, char* buffer, void* context);

}  // namespace encp

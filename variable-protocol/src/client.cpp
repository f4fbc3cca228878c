// The client calls and the notification listener. Each exchange is one connection: the request,
// a half-close, then the reply read until the server closes.
#include "variable-protocol/client.h"

#include "variable-protocol/message.h"
#include "variable-protocol/transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace encp {

// One peer as the calls see it: an owned handle from encpOpenSession, or a stack temporary for the
// anonymous calls. Address, port and id are set before the caller gets the handle and then read
// without a lock; the callback pair can change later and is touched under the ClientState mutex.
struct ClientSession {
  std::string address;
  std::uint16_t port = 0;
  // Empty until a login succeeds, and for good in an anonymous session; startRequest then leaves
  // the sessionId attribute out.
  std::string id;
  EncpNotifyCallback callback = nullptr;
  void* userData = nullptr;
};

namespace {

// Receives take what the socket holds up to this much: small reads cost a system call each.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Scratch that a thread keeps between calls: fresh megabyte buffers per call cost more in page
// faults than the transfer itself. Larger ones are let go at the next call.
constexpr std::size_t kKeptScratchBytes = 4u * 1024u * 1024u;

std::string& scratch(std::string& s) {
  // The swap has to come before clear(), which empties a string but keeps its capacity. A buffer
  // grown to 5 MiB is thus freed here, while one of 1 MiB is reused.
  if (s.capacity() > kKeptScratchBytes) std::string().swap(s);
  s.clear();
  return s;
}
std::string& replyScratch() {
  thread_local std::string reply;
  return scratch(reply);
}
// Separate from the reply scratch because encpClientGet fills it while the response still lives in
// that other buffer.
std::string& valueScratch() {
  thread_local std::string value;
  return scratch(value);
}

// Process-wide registry shared by the calling threads and the listener's handling thread; the
// mutex guards the fields below and the callback pair inside each registered session.
struct ClientState {
  std::mutex mutex;
  // Keyed by the id the server gave at login. The pointers don't own: the caller's handle does, so
  // an entry has to be erased before its session is freed.
  std::map<std::string, ClientSession*> sessions;
  EncpNotifyCallback anonymousCallback = nullptr;
  void* anonymousArgument = nullptr;
  Listener* listener = nullptr;
  bool listening = false;
  std::uint16_t listenerPort = 0;
};

ClientState& state() {
  static ClientState s;
  return s;
}

// Accepts an optional minus and one to nine digits, nothing else: "-12" gives -12, while "", "-",
// "+5" and "12 " fail. On failure `out` is left alone.
bool parseDecimal(const std::string& text, int& out) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop needs no overflow
  // check.
  if (i == text.size() || text.size() - i > 9) return false;
  long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = static_cast<int>(text[0] == '-' ? -value : value);
  return true;
}

// Reads the reply until the server closes; -4 when the stream breaks or stalls, -3 when it grows
// past the cap.
int receiveReply(int socket, std::string& reply, int waitMs) {
  using Clock = std::chrono::steady_clock;
  // Bounds the whole reply, since waitMs only limits each single receive and a peer sending a byte
  // at a time could otherwise hold the caller for as long as it liked.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyTotalTimeoutMs);
  // Off the stack: a caller may run on a web server's worker, whose stack is 100 KiB.
  static thread_local std::vector<char> chunk(kChunkBytes);
  int socketTimeoutMs = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ENCP_CONNECTION_PROBLEM;
    // The socket keeps its time-out between receives; it is set again only when it changes.
    const int timeoutMs = static_cast<int>(std::min<long long>(left, waitMs));
    // 0 tells tcpRecv to keep the time-out already set. With waitMs 1000 and 5000 ms left, the
    // first receive passes 1000 and the following ones 0; once only 700 ms are left, 700 is
    // passed. waitMs must be positive, as 0 would match the initial socketTimeoutMs and set
    // nothing.
    const int n = tcpRecv(socket, chunk.data(), chunk.size(), timeoutMs == socketTimeoutMs ? 0 : timeoutMs);
    socketTimeoutMs = timeoutMs;
    if (n == 0) return ENCP_OK;
    if (n < 0) return ENCP_CONNECTION_PROBLEM;
    // Tested before the append, so the reply never exceeds the cap; one of exactly kMaxReplyBytes
    // still passes.
    if (reply.size() + static_cast<std::size_t>(n) > kMaxReplyBytes) return ENCP_PARSE_ERROR;
    reply.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// `response` is parsed in place in this thread's reply scratch: read it before the thread's next
// exchange.
int performRequest(const ClientSession& session, const Message& request, Message& response, int* resCode,
                   int replyWaitMs = kReceiveTimeoutMs) {
  std::string text;
  request.dumpToString(text);
  const int socket = tcpOpenConnection(session.address.c_str(), session.port);
  // 0 is this library's "no connection", so there is nothing to close on this path.
  if (socket == 0) return ENCP_CONNECTION_PROBLEM;
  if (tcpSend(socket, text.data(), text.size(), kSendTimeoutMs) < 0) {
    tcpCloseConnection(socket);
    return ENCP_CONNECTION_PROBLEM;
  }
  // The half-close marks the end of the request while the other direction stays open for the
  // reply.
  tcpShutdownSend(socket);
  std::string& reply = replyScratch();
  const int received = receiveReply(socket, reply, replyWaitMs);
  tcpCloseConnection(socket);
  if (received != ENCP_OK) return received;
  std::string codeText;
  int code = 0;
  // A connection closed without a reply also ends here: receiveReply reports OK with an empty
  // text, which has no response root to find.
  if (!response.createFromBufferInPlace(reply) || response.rootName() != "response" || !response.getAttr("resCode", codeText) ||
      !parseDecimal(codeText, code))
    return ENCP_PARSE_ERROR;
  // Written only once a code has been parsed, so after a connection or parse error the caller's
  // value is unchanged. KeptSession::set relies on this to tell "no answer" from an answer.
  if (resCode != nullptr) *resCode = code;
  return code == 0 ? ENCP_OK : ENCP_RESCODE_ERROR;
}

// Leaves out sessionId when the id is empty, which is how both a login and an anonymous request go
// out.
void startRequest(Message& request, const char* type, const ClientSession& session) {
  request.create("request");
  request.setAttr("type", type);
  if (!session.id.empty()) request.setAttr("sessionId", session.id);
}

int nameRequest(ClientSession* session, const char* type, const char* name, int* resCode) {
  if (session == nullptr) return ENCP_SESSION_CLOSED;
  if (!isGoodVarName(name)) return ENCP_INVALID_ARGUMENT;
  Message request;
  startRequest(request, type, *session);
  request.setAttr("varName", name);
  Message response;
  return performRequest(*session, request, response, resCode);
}

// Runs `call` on a temporary session with the resolved host and no id.
template <typename Call>
int anonymous(const char* host, std::uint16_t port, Call call) {
  // Lives on this stack frame and is never registered, so `call` must finish with the pointer
  // before it returns.
  ClientSession session;
  if (!resolveHostname(host, session.address)) return ENCP_BAD_HOSTNAME;
  session.port = port;
  return call(&session);
}

// Runs on the listener's handling thread, which holds its turn meanwhile, so a slow callback
// delays the notifications queued behind it. The result is empty on every path: the sender gets no
// reply text, even when the notification is dropped.
std::string serveNotification(const ReceivedRequest& received) {
  if (received.status != ReceivedRequest::Status::Complete) return std::string();
  std::string name;
  std::string value;
  std::string sessionId;
  if (parseNotification(received.text, name, value, sessionId) != 0) return std::string();
  EncpNotifyCallback callback = nullptr;
  void* userData = nullptr;
  {
    ClientState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (sessionId.empty()) {
      callback = s.anonymousCallback;
      userData = s.anonymousArgument;
    } else if (const auto found = s.sessions.find(sessionId); found != s.sessions.end()) {
      // Both fields are copied under the lock, so a callback is never paired with the user data of
      // another encpSetNotifyCallback call. An unknown id leaves the callback null and the
      // notification is dropped.
      callback = found->second->callback;
      userData = found->second->userData;
    }
  }
  // Called outside the lock, so a callback may open or close sessions.
  if (callback != nullptr) callback(name.c_str(), value.c_str(), userData);
  return std::string();
}

}  // namespace

int encpClientGet(ClientSession* session, const char* name, char* buffer, std::uint32_t size, int* resCode) {
  if (session == nullptr) return ENCP_SESSION_CLOSED;
  // Size 0 has to be refused here: size - 1 below would wrap round to the largest 32-bit value.
  if (!isGoodVarName(name) || buffer == nullptr || size == 0) return ENCP_INVALID_ARGUMENT;
  Message request;
  startRequest(request, "get", *session);
  request.setAttr("varName", name);
  Message response;
  const int result = performRequest(*session, request, response, resCode);
  if (result != ENCP_OK) return result;
  std::string& value = valueScratch();
  if (!response.getContent(value)) return ENCP_PARSE_ERROR;
  // Keeps one byte for the terminator. With size 4 the value "hello" is stored as "hel" and the
  // result is ENCP_BUFFER_TOO_SMALL; size 6 holds all of it. Errors returned earlier leave the
  // buffer untouched.
  const std::size_t length = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), length);
  buffer[length] = '\0';
  return value.size() > size - 1 ? ENCP_BUFFER_TOO_SMALL : ENCP_OK;
}

int encpGetVarList(ClientSession* session, char* buffer, std::uint32_t size, int* resCode) {
  // The list is fetched as the value of a reserved variable name, so truncation and errors are
  // those of encpClientGet.
  return encpClientGet(session, "__varlist", buffer, size, resCode);
}

int encpClientSetWaiting(ClientSession* session, const char* name, const char* value, int replyWaitMs, int* resCode) {
  if (session == nullptr) return ENCP_SESSION_CLOSED;
  // An empty value is allowed, a null one is not. replyWaitMs limits each receive, while
  // kReplyTotalTimeoutMs still caps the whole reply.
  if (!isGoodVarName(name) || value == nullptr || replyWaitMs <= 0) return ENCP_INVALID_ARGUMENT;
  Message request;
  startRequest(request, "set", *session);
  request.setAttr("varName", name);
  request.setContent(value);
  Message response;
  return performRequest(*session, request, response, resCode, replyWaitMs);
}

int encpClientSet(ClientSession* session, const char* name, const char* value, int* resCode) {
  return encpClientSetWaiting(session, name, value, kReceiveTimeoutMs, resCode);
}

int encpSubscribe(ClientSession* session, const char* name, int* resCode) {
  return nameRequest(session, "subscribe", name, resCode);
}

int encpUnsubscribe(ClientSession* session, const char* name, int* resCode) {
  return nameRequest(session, "unsubscribe", name, resCode);
}

// Builds its own request because nameRequest insists on a variable name, and this one has none.
int encpUnsubscribeAll(ClientSession* session, int* resCode) {
  if (session == nullptr) return ENCP_SESSION_CLOSED;
  Message request;
  startRequest(request, "unsubscribeAll", *session);
  Message response;
  return performRequest(*session, request, response, resCode);
}

int encpGetVarSize(ClientSession* session, const char*, std::uint32_t*, int*) {
  if (session == nullptr) return ENCP_SESSION_CLOSED;
  return ENCP_NOT_IMPLEMENTED;
}

int encpClientGetAnonymous(const char* host, std::uint16_t port, const char* name, char* buffer, std::uint32_t size,
                           int* resCode) {
  return anonymous(host, port, [&](ClientSession* s) { return encpClientGet(s, name, buffer, size, resCode); });
}

int encpGetVarListAnonymous(const char* host, std::uint16_t port, char* buffer, std::uint32_t size, int* resCode) {
  return anonymous(host, port, [&](ClientSession* s) { return encpGetVarList(s, buffer, size, resCode); });
}

int encpClientSetAnonymous(const char* host, std::uint16_t port, const char* name, const char* value, int* resCode) {
  return anonymous(host, port, [&](ClientSession* s) { return encpClientSet(s, name, value, resCode); });
}

int encpClientSetAnonymousWaiting(const char* host, std::uint16_t port, const char* name, const char* value,
                                  int replyWaitMs, int* resCode) {
  return anonymous(host, port,
                   [&](ClientSession* s) { return encpClientSetWaiting(s, name, value, replyWaitMs, resCode); });
}

int encpSubscribeAnonymous(const char* host, std::uint16_t port, const char* name, int* resCode) {
  return anonymous(host, port, [&](ClientSession* s) { return encpSubscribe(s, name, resCode); });
}

int encpUnsubscribeAnonymous(const char* host, std::uint16_t port, const char* name, int* resCode) {
  return anonymous(host, port, [&](ClientSession* s) { return encpUnsubscribe(s, name, resCode); });
}

int encpUnsubscribeAllAnonymous(const char* host, std::uint16_t port, int* resCode) {
  return anonymous(host, port, [&](ClientSession* s) { return encpUnsubscribeAll(s, resCode); });
}

int encpGetVarSizeAnonymous(const char* host, std::uint16_t port, const char* name, std::uint32_t* size, int* resCode) {
  return anonymous(host, port, [&](ClientSession* s) { return encpGetVarSize(s, name, size, resCode); });
}

int encpOpenSession(ClientSession** sessionHandle, const char* host, std::uint16_t port, const char* user,
                    const char* password, int* resCode) {
  if (sessionHandle == nullptr || user == nullptr || password == nullptr) return ENCP_INVALID_ARGUMENT;
  // The handle must be null on entry, so callers have to initialise it; an open session is never
  // overwritten and leaked.
  if (*sessionHandle != nullptr) return ENCP_SESSION_ALREADY_OPENED;
  // Owned here until the very end, so each failing return below frees the session and leaves the
  // handle null.
  auto session = std::make_unique<ClientSession>();
  if (!resolveHostname(host, session->address)) return ENCP_BAD_HOSTNAME;
  session->port = port;
  Message request;
  startRequest(request, "login", *session);
  request.setAttr("user", user);
  request.setAttr("password", password);
  {
    ClientState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    // The port is told to the server only at login, so the listener has to be started before a
    // session that is to announce it. The lock covers just this read and is not held during the
    // exchange.
    if (s.listening) request.setAttr("notifyPort", std::to_string(s.listenerPort));
  }
  Message response;
  const int result = performRequest(*session, request, response, resCode);
  if (result != ENCP_OK) return result;
  std::string id;
  // An empty id is refused because the session would then send its requests as anonymous ones.
  if (!response.getAttr("sessionId", id) || id.empty()) return ENCP_PARSE_ERROR;
  ClientState& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  // Registering a second session under the same id would replace the first one's entry and
  // redirect its notifications.
  if (s.sessions.count(id) != 0) return ENCP_INTERNAL_ERROR;
  session->id = id;
  // Registered before the release, so if the insertion throws, the unique_ptr still frees the
  // session.
  s.sessions[id] = session.get();
  *sessionHandle = session.release();
  return ENCP_OK;
}

// The pointer refers to the session's own string and is valid only until that session is closed.
const char* encpSessionId(const ClientSession* session) { return session != nullptr ? session->id.c_str() : ""; }

int encpCloseSession(ClientSession** sessionHandle, int* resCode) {
  // Closing a null handle succeeds, so a second close through the same handle does nothing.
  if (sessionHandle == nullptr || *sessionHandle == nullptr) return ENCP_OK;
  // The session is gone after this call whatever the logout returns; the result only reports how
  // the exchange went.
  std::unique_ptr<ClientSession> session(*sessionHandle);
  *sessionHandle = nullptr;
  Message request;
  startRequest(request, "logout", *session);
  Message response;
  const int result = performRequest(*session, request, response, resCode);
  ClientState& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  // Erased before the session is freed: the lock is declared after `session`, so it is released
  // first and the object destroyed last. A notification arriving during the logout can still find
  // the entry.
  s.sessions.erase(session->id);
  return result;
}

int encpSetNotifyCallback(ClientSession* session, EncpNotifyCallback callback, void* userData) {
  if (session == nullptr) return ENCP_SESSION_CLOSED;
  ClientState& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  // A null callback is accepted and silences the session, as serveNotification skips it.
  session->callback = callback;
  session->userData = userData;
  return ENCP_OK;
}

void encpSetAnonymousNotifyCallback(EncpNotifyCallback callback, void* argument) {
  ClientState& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.anonymousCallback = callback;
  s.anonymousArgument = argument;
}

int encpStartNotificationListener(std::uint16_t port) {
  ClientState& s = state();
  // Held across startServer, so two threads starting at once cannot both get past the check; a
  // notification arriving meanwhile waits for the lock.
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (s.listening) return ENCP_LISTENER_STATE;
  ServerThreadParams params;
  params.port = port;
  params.handler = serveNotification;
  // No completeness check: the server closes after its one notification, which ends the read.
  Listener* listener = startServer(params);
  if (listener == nullptr) return ENCP_INTERNAL_ERROR;
  s.listener = listener;
  s.listening = true;
  // Read by later logins; sessions already open are not told of it.
  s.listenerPort = port;
  return ENCP_OK;
}

// Must not be called from a notification callback: stopping joins the handling thread, which is
// the one running that callback. Queued notifications are still delivered before this returns.
int encpStopNotificationListener() {
  Listener* listener = nullptr;
  {
    ClientState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.listening) return ENCP_LISTENER_STATE;
    // State is cleared under the lock before the join, so of two concurrent stops only one gets
    // the listener to delete and the other returns ENCP_LISTENER_STATE.
    s.listening = false;
    listener = s.listener;
    s.listener = nullptr;
  }
  // Joined outside the lock: the listener thread may be waiting for it in serveNotification.
  return stopServer(listener) ? ENCP_OK : ENCP_INTERNAL_ERROR;
}

}  // namespace encp

// Accounts, sessions and the handling of one request: parse, look up the session, carry the
// request out against the variable table, answer, then keep "lastProtocolError" up to date.
// Everything here runs on the listener's handling threads. The session table, the accounts' open
// counts, the login failures and the last result are theirs under the table lock; variables are
// touched only under their own locks because the program's threads set them too. A get or set
// lets go of the table while it waits for and holds its variable's lock, so a set callback that
// takes its time holds up only the requests of its own variable (and, until it ends, a logout or
// subscription that must lock that variable with the table held).
#include "variable-protocol/message.h"
#include "variable-protocol/src/request-end.h"
#include "variable-protocol/src/server-state.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace encp {

using detail::NormalVariable;
using detail::ServerSession;
using detail::ServerState;
using detail::VirtualVariable;
using detail::kStoredVariable;
using detail::kVirtualVariable;

namespace detail {

namespace {

// The request being handled on this thread, for the callbacks it runs; null elsewhere.
thread_local const EncpRequestContext* currentRequest = nullptr;

}  // namespace

bool onRequestThread() { return currentRequest != nullptr; }

}  // namespace detail

const EncpRequestContext* encpCurrentRequest() { return detail::currentRequest; }

namespace {

constexpr char kIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kIdLength = 16;
// What logs may show of an id (sessionTag).
constexpr std::size_t kSessionTagLength = 6;

// Compares every byte whatever the first difference, so timing tells nothing about where the
// given password goes wrong.
bool samePassword(const std::string& given, const std::string& stored) {
  unsigned char difference = given.size() == stored.size() ? 0 : 1;
  const std::size_t length = std::min(given.size(), stored.size());
  for (std::size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(given[i] ^ stored[i]);
  return difference == 0;
}

// 16 characters from the system's random source; bytes of 248 and above are drawn again so that
// every character is equally likely (248 = 4 x 62).
std::string newSessionId(const ServerState& s) {
  for (;;) {
    std::string id;
    while (id.size() < kIdLength) {
      unsigned char bytes[32];
      const ssize_t got = ::getrandom(bytes, sizeof(bytes), 0);
      if (got <= 0) continue;
      for (ssize_t i = 0; i < got && id.size() < kIdLength; ++i)
        if (bytes[i] < 248) id += kIdAlphabet[bytes[i] % 62];
    }
    if (s.sessions.count(id) == 0) return id;
  }
}

bool isUnsignedDecimal(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void forEachStored(ServerState& s, void (*action)(NormalVariable&, ServerSession*), ServerSession* session) {
  for (auto& [name, variable] : s.variables) {
    if (variable->getType() != kStoredVariable) continue;
    auto& stored = static_cast<NormalVariable&>(*variable);
    std::lock_guard<detail::Variable> lock(stored);
    action(stored, session);
  }
}

void dropSubscriber(NormalVariable& variable, ServerSession* session) { variable.subscribers.erase(session); }
void clearAnonymous(NormalVariable& variable, ServerSession*) { variable.flags &= ~VAR_ANON_SUBSCRIBED; }

// A set callback may refuse with "forbidden" or "internal error"; any other refusal is an
// invalid value.
int refusal(int callbackResult) {
  if (callbackResult == 0) return RES_OK;
  return callbackResult == RES_FORBIDDEN || callbackResult == RES_INTERNAL_ERROR ? callbackResult : RES_INVALID_VALUE;
}

// Notifications go to the address in "notifyAddress", so only a session may set it, and only to
// its own address: nobody makes the server connect elsewhere.
bool mayPointNotificationsAt(const std::string& value, bool inSession, const std::string& peer) {
  if (!inSession) return false;
  const std::size_t colon = value.find(':');
  return colon != std::string::npos && value.compare(0, colon, peer) == 0;
}

struct Outcome {
  int result = RES_OK;
  std::string value;
  bool hasValue = false;
  std::string sessionId;
};

using TableLock = std::unique_lock<std::mutex>;

// The table's lock is let go for the variable's: the other handling threads go on meanwhile, and
// the variable's lock is never waited for with the table held by a get or set.
class TableReleased {
 public:
  explicit TableReleased(TableLock& table) : table_(table) { table_.unlock(); }
  ~TableReleased() { table_.lock(); }
  TableReleased(const TableReleased&) = delete;
  TableReleased& operator=(const TableReleased&) = delete;

 private:
  TableLock& table_;
};

Outcome handleGet(ServerState& s, const Message& request, const ServerSession* session, TableLock& table) {
  Outcome out;
  std::string name;
  if (!request.getAttr("varName", name)) return {RES_PARSE_FAILED};
  const auto found = s.variables.find(name);
  if (found == s.variables.end()) return {RES_UNKNOWN_VARIABLE};
  detail::Variable& variable = *found->second;
  if (variable.sessionGet && session == nullptr) return {RES_FORBIDDEN};
  const TableReleased released(table);
  std::lock_guard<detail::Variable> lock(variable);
  if (variable.getType() == kVirtualVariable) {
    auto& v = static_cast<VirtualVariable&>(variable);
    if (v.getCallback == nullptr) return {RES_FORBIDDEN};
    if (!v.buffer.empty()) {
      // Cleared first: a callback that writes nothing must not hand out the last client's value.
      v.buffer[0] = '\0';
      v.getCallback(name.c_str(), v.buffer.size(), v.buffer.data(), v.getContext);
      v.buffer.back() = '\0';
      out.value = v.buffer.data();
    }
  } else {
    out.value = static_cast<NormalVariable&>(variable).value;
  }
  out.hasValue = true;
  return out;
}

Outcome handleSet(ServerState& s, const Message& request, const ServerSession* session, const std::string& peer,
                  TableLock& table) {
  std::string name;
  std::string value;
  if (!request.getAttr("varName", name)) return {RES_PARSE_FAILED};
  const auto found = s.variables.find(name);
  if (found == s.variables.end()) return {RES_UNKNOWN_VARIABLE};
  const bool hasValue = request.getContent(value);
  detail::Variable& variable = *found->second;
  // Only whether there is a session counts from here on: it may end while the table is let go.
  const bool inSession = session != nullptr;
  const TableReleased released(table);
  std::lock_guard<detail::Variable> lock(variable);
  if (variable.getType() == kVirtualVariable) {
    auto& v = static_cast<VirtualVariable&>(variable);
    if (v.setCallback == nullptr) return {RES_FORBIDDEN};
    if (!hasValue) return {RES_PARSE_FAILED};
    return {refusal(v.setCallback(name.c_str(), value.c_str(), v.setContext))};
  }
  auto& v = static_cast<NormalVariable&>(variable);
  if ((v.flags & VAR_READONLY) != 0) return {RES_FORBIDDEN};
  if ((v.flags & VAR_SESSION_SET) != 0 && !inSession) return {RES_FORBIDDEN};
  if (!hasValue) return {RES_PARSE_FAILED};
  if (name == "notifyAddress" && !mayPointNotificationsAt(value, inSession, peer)) return {RES_FORBIDDEN};
  if (v.setCallback != nullptr) {
    const int result = refusal(v.setCallback(name.c_str(), value.c_str(), v.setContext));
    if (result != RES_OK) return {result};
  }
  v.value = value;
  return {RES_OK};
}

Outcome handleSubscription(ServerState& s, const Message& request, ServerSession* session, bool subscribe) {
  std::string name;
  if (!request.getAttr("varName", name)) return {RES_PARSE_FAILED};
  const auto found = s.variables.find(name);
  if (found == s.variables.end()) return {RES_UNKNOWN_VARIABLE};
  if (found->second->getType() == kVirtualVariable) return {subscribe ? RES_FORBIDDEN : RES_NOT_SUBSCRIBED};
  auto& v = static_cast<NormalVariable&>(*found->second);
  std::lock_guard<detail::Variable> lock(v);
  if (subscribe) {
    if ((v.flags & VAR_NO_SUBSCRIBE) != 0) return {RES_FORBIDDEN};
    if (session != nullptr) return {v.subscribers.insert(session).second ? RES_OK : RES_ALREADY_SUBSCRIBED};
    if ((v.flags & VAR_ANON_SUBSCRIBED) != 0) return {RES_ALREADY_SUBSCRIBED};
    v.flags |= VAR_ANON_SUBSCRIBED;
    return {RES_OK};
  }
  if (session != nullptr) return {v.subscribers.erase(session) != 0 ? RES_OK : RES_NOT_SUBSCRIBED};
  if ((v.flags & VAR_ANON_SUBSCRIBED) == 0) return {RES_NOT_SUBSCRIBED};
  v.flags &= ~VAR_ANON_SUBSCRIBED;
  return {RES_OK};
}

// An address that keeps giving wrong names or passwords is refused for a while without a check,
// so guessing goes at a few tries a minute. Every failure is told to the program.
bool loginBlocked(ServerState& s, const std::string& peer, std::time_t now) {
  const auto found = s.loginFailures.find(peer);
  return found != s.loginFailures.end() && now < found->second.blockedUntil;
}

void loginFailed(ServerState& s, const std::string& peer, const std::string& user, std::time_t now) {
  if (s.loginFailures.size() >= detail::kMaxTrackedLoginAddresses) {
    for (auto it = s.loginFailures.begin(); it != s.loginFailures.end();)
      it = now >= it->second.blockedUntil && now - it->second.lastFailure > detail::kLoginBlockS
               ? s.loginFailures.erase(it)
               : std::next(it);
  }
  detail::LoginFailures& f = s.loginFailures[peer];
  f.lastFailure = now;
  bool blocked = false;
  if (++f.count >= detail::kLoginFailuresBeforeBlock) {
    f.count = 0;
    f.blockedUntil = now + detail::kLoginBlockS;
    blocked = true;
  }
  if (s.loginFailureCallback != nullptr)
    s.loginFailureCallback(peer.c_str(), user.c_str(), blocked ? detail::kLoginBlockS : 0, s.loginFailureContext);
}

Outcome handleLogin(ServerState& s, const Message& request, const std::string& peer) {
  std::string user;
  std::string password;
  std::string port;
  if (!request.getAttr("user", user)) return {RES_PARSE_FAILED};
  const std::time_t now = std::time(nullptr);
  if (loginBlocked(s, peer, now)) return {RES_UNKNOWN_USER};
  const auto account = std::find_if(s.accounts.begin(), s.accounts.end(), [&](const auto& a) { return a->name == user; });
  if (account == s.accounts.end() ||
      (!(*account)->password.empty() &&
       !(request.getAttr("password", password) && samePassword(password, (*account)->password)))) {
    loginFailed(s, peer, user, now);
    return {RES_UNKNOWN_USER};
  }
  s.loginFailures.erase(peer);
  detail::ClientAccount& a = **account;
  if (a.openSessions >= a.maxSessions) return {RES_SESSION_LIMIT};
  unsigned long notifyPort = 0;
  if (request.getAttr("notifyPort", port)) {
    if (!isUnsignedDecimal(port) || port.size() > 5) return {RES_PARSE_FAILED};
    notifyPort = std::stoul(port);
    if (notifyPort > 65535) return {RES_PARSE_FAILED};
  }
  auto session = std::make_unique<ServerSession>();
  session->id = newSessionId(s);
  session->tag = sessionTag(session->id);
  session->account = &a;
  session->peerAddress = peer;
  session->notifyPort = static_cast<std::uint16_t>(notifyPort);
  session->loginTime = session->lastActivity = std::time(nullptr);
  Outcome out;
  out.sessionId = session->id;
  s.sessions[session->id] = std::move(session);
  ++a.openSessions;
  return out;
}

void closeSession(ServerState& s, ServerSession* session) {
  forEachStored(s, dropSubscriber, session);
  --session->account->openSessions;
  s.sessions.erase(session->id);
}

Outcome handleLogout(ServerState& s, ServerSession* session) {
  if (session == nullptr) return {RES_PARSE_FAILED};
  closeSession(s, session);
  return {RES_OK};
}

// A session that has named no request for the idle time is closed as its logout would close it,
// so forgotten sessions do not hold their account's slots for ever.
void expireIdleSessions(ServerState& s, std::time_t now) {
  if (s.sessionIdleS <= 0) return;
  for (auto it = s.sessions.begin(); it != s.sessions.end();) {
    ServerSession* session = it->second.get();
    ++it;
    if (now - session->lastActivity > s.sessionIdleS) closeSession(s, session);
  }
}

// `tag` keeps the session's tag for the callbacks, since the session may end while they run.
Outcome carryOut(ServerState& s, const std::string& text, const std::string& peer, EncpRequestContext& context,
                 std::string& tag, TableLock& table) {
  expireIdleSessions(s, std::time(nullptr));
  Message request;
  std::string word;
  if (!request.createFromString(text) || request.rootName() != "request" || !request.getAttr("type", word))
    return {RES_PARSE_FAILED};
  const RequestType type = stringToRequestType(word);
  if (type == REQ_UNKNOWN) return {RES_UNKNOWN_REQUEST};
  ServerSession* session = nullptr;
  std::string sessionId;
  if (request.getAttr("sessionId", sessionId)) {
    const auto found = s.sessions.find(sessionId);
    if (found == s.sessions.end()) return {RES_UNKNOWN_SESSION};
    session = found->second.get();
    session->lastActivity = std::time(nullptr);
    // Accounts stay until the server is reset.
    context.user = session->account->name.c_str();
    tag = session->tag;
    context.session = tag.c_str();
  }
  switch (type) {
    case REQ_GET:
      return handleGet(s, request, session, table);
    case REQ_SET:
      return handleSet(s, request, session, peer, table);
    case REQ_SUBSCRIBE:
    case REQ_UNSUBSCRIBE:
      return handleSubscription(s, request, session, type == REQ_SUBSCRIBE);
    case REQ_UNSUBSCRIBE_ALL:
      if (session != nullptr) {
        forEachStored(s, dropSubscriber, session);
      } else {
        forEachStored(s, clearAnonymous, nullptr);
      }
      return {RES_OK};
    case REQ_LOGIN:
      return handleLogin(s, request, peer);
    case REQ_LOGOUT:
      return handleLogout(s, session);
    default:
      return {RES_UNKNOWN_REQUEST};
  }
}

std::string responseText(const Outcome& outcome) {
  Message response;
  response.create("response");
  if (!outcome.sessionId.empty()) response.setAttr("sessionId", outcome.sessionId);
  response.setAttr("resCode", std::to_string(outcome.result));
  if (outcome.result == RES_OK && outcome.hasValue) response.setContent(outcome.value);
  std::string text;
  response.dumpToString(text);
  return text;
}

void recordResult(ServerState& s, int result) {
  if (result != 0) {
    s.lastResult = result;
    encpServerSet("lastProtocolError", std::to_string(result).c_str());
  } else if (s.lastResult != 0) {
    s.lastResult = 0;
    encpServerSet("lastProtocolError", "0");
  }
}

std::string answer(ServerState& s, const ReceivedRequest& received) {
  EncpRequestContext context;
  context.peerAddress = received.peerAddress.c_str();
  context.receivedAt = received.receivedAt;
  struct Current {
    explicit Current(const EncpRequestContext* c) { detail::currentRequest = c; }
    ~Current() { detail::currentRequest = nullptr; }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;
  } current(&context);
  std::string tag;
  TableLock table(s.tableMutex);
  int result = RES_OK;
  Outcome outcome;
  if (!s.allowedPeers.empty() &&
      std::find(s.allowedPeers.begin(), s.allowedPeers.end(), received.peerAddress) == s.allowedPeers.end()) {
    // Refused peers change nothing, "lastProtocolError" included.
    if (s.refusedPeerCallback != nullptr) s.refusedPeerCallback(received.peerAddress.c_str(), s.refusedPeerContext);
    return responseText({RES_FORBIDDEN});
  }
  switch (received.status) {
    case ReceivedRequest::Status::NothingArrived:
      outcome.result = RES_CONNECTION_PROBLEM;
      break;
    case ReceivedRequest::Status::TooLarge:
      outcome.result = RES_PARSE_FAILED;
      break;
    case ReceivedRequest::Status::Complete:
      // The request text ends at the first NUL.
      outcome = carryOut(s, std::string(received.text.c_str()), received.peerAddress, context, tag, table);
      break;
  }
  result = outcome.result;
  std::string text = responseText(outcome);
  recordResult(s, result);
  return text;
}

std::unique_ptr<CompletenessCheck> newRequestEndScanner() { return std::make_unique<detail::RequestEndScanner>(); }

}  // namespace

std::string sessionTag(const std::string& sessionId) { return sessionId.substr(0, kSessionTagLength); }

int encpServerAddUser(const char* name, const char* password, std::uint32_t maxSessions) {
  if (name == nullptr) return ENCP_INVALID_ARGUMENT;
  ServerState& s = detail::state();
  for (const auto& account : s.accounts)
    if (account->name == name) return ENCP_USER_EXISTS;
  auto account = std::make_unique<detail::ClientAccount>();
  account->name = name;
  account->password = password != nullptr ? password : "";
  account->maxSessions = maxSessions;
  s.accounts.push_back(std::move(account));
  return ENCP_OK;
}

int encpSetBindAddress(const char* address) {
  if (address == nullptr) return ENCP_INVALID_ARGUMENT;
  in_addr parsed{};
  if (address[0] != '\0' && ::inet_pton(AF_INET, address, &parsed) != 1) return ENCP_INVALID_ARGUMENT;
  detail::state().bindAddress = address;
  return ENCP_OK;
}

int encpServerSetMaxRequestSize(std::size_t bytes) {
  if (bytes == 0) return ENCP_INVALID_ARGUMENT;
  detail::state().maxRequestBytes = bytes;
  return ENCP_OK;
}

int encpServerSetAllowedPeers(const std::vector<std::string>& peers) {
  in_addr parsed{};
  for (const std::string& peer : peers)
    if (::inet_pton(AF_INET, peer.c_str(), &parsed) != 1) return ENCP_INVALID_ARGUMENT;
  detail::state().allowedPeers = peers;
  return ENCP_OK;
}

int encpServerSetLoginFailureCallback(EncpLoginFailureCallback callback, void* context) {
  ServerState& s = detail::state();
  if (s.listener != nullptr) return ENCP_LISTENER_STATE;
  s.loginFailureCallback = callback;
  s.loginFailureContext = context;
  return ENCP_OK;
}

int encpServerSetSessionIdleTimeout(long seconds) {
  if (seconds < 0) return ENCP_INVALID_ARGUMENT;
  ServerState& s = detail::state();
  if (s.listener != nullptr) return ENCP_LISTENER_STATE;
  s.sessionIdleS = seconds;
  return ENCP_OK;
}

int encpServerSetHandlingThreads(std::size_t count) {
  if (count == 0 || count > kMaxHandlingThreads) return ENCP_INVALID_ARGUMENT;
  ServerState& s = detail::state();
  if (s.listener != nullptr) return ENCP_LISTENER_STATE;
  s.handlingThreads = count;
  return ENCP_OK;
}

void encpServerLetNextRequestIn() { letNextRequestIn(); }

int encpServerSetRefusedPeerCallback(EncpRefusedPeerCallback callback, void* context) {
  ServerState& s = detail::state();
  if (s.listener != nullptr) return ENCP_LISTENER_STATE;
  s.refusedPeerCallback = callback;
  s.refusedPeerContext = context;
  return ENCP_OK;
}

int encpStartServer(std::uint16_t port) {
  ServerState& s = detail::state();
  if (s.listener != nullptr) return ENCP_LISTENER_STATE;
  ServerThreadParams params;
  params.port = port;
  params.bindAddress = s.bindAddress;
  params.maxRequestBytes = s.maxRequestBytes;
  params.handler = [&s](const ReceivedRequest& received) { return answer(s, received); };
  params.isComplete = newRequestEndScanner;
  params.handlingThreads = s.handlingThreads;
  if (!s.allowedPeers.empty()) {
    params.refusePeer = [allowed = s.allowedPeers, callback = s.refusedPeerCallback,
                         context = s.refusedPeerContext](const std::string& peer) {
      if (std::find(allowed.begin(), allowed.end(), peer) != allowed.end()) return false;
      if (callback != nullptr) callback(peer.c_str(), context);
      return true;
    };
    params.refusal = responseText({RES_FORBIDDEN});
  }
  s.startFailure.clear();
  s.listener = startServer(params, &s.startFailure);
  return s.listener != nullptr ? ENCP_OK : ENCP_INTERNAL_ERROR;
}

std::string encpServerStartFailure() { return detail::state().startFailure; }

int encpStopServer() {
  ServerState& s = detail::state();
  if (s.listener == nullptr) return ENCP_LISTENER_STATE;
  Listener* listener = s.listener;
  s.listener = nullptr;
  return stopServer(listener) ? ENCP_OK : ENCP_INTERNAL_ERROR;
}

std::string encpServeRequest(const std::string& requestText, const std::string& peerAddress) {
  ReceivedRequest received;
  received.peerAddress = peerAddress;
  received.receivedAt = std::chrono::steady_clock::now();
  ServerState& s = detail::state();
  if (requestText.size() > s.maxRequestBytes) {
    received.status = ReceivedRequest::Status::TooLarge;
  } else if (requestText.empty()) {
    received.status = ReceivedRequest::Status::NothingArrived;
  } else {
    received.text = requestText;
  }
  return answer(s, received);
}

void encpServerResetForTests() {
  ServerState& s = detail::state();
  encpStopServer();
  installReservedVariables(s);
  s.sessions.clear();
  s.accounts.clear();
  s.lastResult = 0;
  {
    std::lock_guard<std::mutex> lock(s.notifyMutex);
    s.notifyHost = "127.0.0.1";
    s.notifyPort = 8081;
    s.anonymousFailures = 0;
  }
  s.bindAddress.clear();
  s.startFailure.clear();
  s.maxRequestBytes = kDefaultMaxRequestBytes;
  s.allowedPeers.clear();
  s.refusedPeerCallback = nullptr;
  s.refusedPeerContext = nullptr;
  s.loginFailureCallback = nullptr;
  s.loginFailureContext = nullptr;
  s.loginFailures.clear();
  s.sessionIdleS = detail::kDefaultSessionIdleS;
  s.handlingThreads = 1;
  s.notifier.resetForTests();
}

void SessionsGetCallback(const char*, std::size_t size, char* buffer, void*) {
  if (buffer == nullptr || size == 0) return;
  ServerState& s = detail::state();
  // Reached from a get, which has let go of the table.
  const std::lock_guard<std::mutex> table(s.tableMutex);
  const std::time_t now = std::time(nullptr);
  expireIdleSessions(s, now);
  std::string text;
  for (const auto& [id, session] : s.sessions) {
    std::tm local{};
    localtime_r(&session->loginTime, &local);
    char loginTime[32] = {};
    std::snprintf(loginTime, sizeof(loginTime), "%02d:%02d %02d.%02d.%02d", local.tm_hour, local.tm_min,
                  local.tm_mday, local.tm_mon + 1, local.tm_year % 100);
    int subscriptions = 0;
    for (const auto& [name, variable] : s.variables) {
      if (variable->getType() != kStoredVariable) continue;
      auto& stored = static_cast<NormalVariable&>(*variable);
      std::lock_guard<detail::Variable> lock(stored);
      subscriptions += static_cast<int>(stored.subscribers.count(session.get()));
    }
    text += session->account->name + ", logged in @" + loginTime + " from " + session->peerAddress + ", idle " +
            std::to_string(static_cast<long>(now - session->lastActivity)) +
            "s, subscriptions: " + std::to_string(subscriptions) + "\n";
  }
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace encp

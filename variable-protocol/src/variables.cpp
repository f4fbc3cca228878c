// The variable table: reserved variables, registration, the program's own get and set, and the
// delivery of notifications to the anonymous subscriber and to sessions. Deliveries run on the
// setting thread with the variable locked, one connection per notification, nothing read back.
#include "variable-protocol/message.h"
#include "variable-protocol/src/descriptors.h"
#include "variable-protocol/src/server-state.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>

namespace encp {

namespace detail {

namespace {

// Keeps the table of named variables and tells subscribers when a stored one is set. One state
// object, created on first use, holds the table with the reserved names; virtual variables share
// it but are refused by the get, set and subscribe calls here. encpServerSet stores the value
// under the variable's lock, then takes one of two paths: on a request thread it queues texts for
// the Notifier's own thread, elsewhere it connects and sends itself and counts failures. The
// notify address has its own mutex, which is not held during a delivery.
constexpr int kMaxConsecutiveFailures = 30;

bool deliver(const std::string& host, std::uint16_t port, const std::string& text) {
  const int socket = tcpOpenConnection(host.c_str(), port);
  // 0 is the transport's failure value, not a descriptor, so there is nothing to close.
  if (socket == 0) return false;
  const bool sent = tcpSend(socket, text.data(), text.size(), kSendTimeoutMs) >= 0;
  tcpCloseConnection(socket);
  return sent;
}

// Connecting and sending share one bound: with 250 ms, a connect that took 180 ms leaves 70 ms for
// the send.
bool deliverWithin(const std::string& host, std::uint16_t port, const std::string& text, int boundMs) {
  const auto start = std::chrono::steady_clock::now();
  const int socket = tcpOpenConnectionWithin(host.c_str(), port, boundMs);
  if (socket == 0) return false;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const int left = boundMs - static_cast<int>(spent.count());
  // The test of left must come first, because tcpSend takes a timeout of 0 or less as no limit at
  // all.
  const bool sent = left > 0 && tcpSend(socket, text.data(), text.size(), left) >= 0;
  tcpCloseConnection(socket);
  return sent;
}

// A copy of all that a delivery needs, so that no lock on the notify address is held while
// connecting.
struct Delivery {
  std::string host;
  std::uint16_t port = 0;
  std::string text;
};

// The notification for the anonymous subscriber, to the notify address of the moment.
Delivery anonymousDelivery(ServerState& s, const char* name, const char* value) {
  Delivery d;
  createNotification(d.text, name, value, std::string());
  std::lock_guard<std::mutex> notifyLock(s.notifyMutex);
  d.host = s.notifyHost;
  d.port = s.notifyPort;
  return d;
}

NormalVariable* addStored(ServerState& s, const std::string& name, const std::string& value, int flags,
                          EncpSetCallback callback) {
  auto variable = std::make_unique<NormalVariable>();
  variable->value = value;
  variable->flags = flags;
  variable->setCallback = callback;
  NormalVariable* raw = variable.get();
  // Assigning through the index replaces and destroys a variable already stored under that name.
  s.variables[name] = std::move(variable);
  return raw;
}

void addVirtual(ServerState& s, const std::string& name, std::size_t size, EncpGetCallback callback) {
  auto variable = std::make_unique<VirtualVariable>();
  variable->buffer.resize(size);
  variable->getCallback = callback;
  s.variables[name] = std::move(variable);
}

}  // namespace

// The initialiser runs once, even when several threads arrive together. The object is never
// deleted, because the detached notifier thread may still be using it while the process exits.
ServerState& state() {
  static ServerState* s = [] {
    auto* created = new ServerState;
    installReservedVariables(*created);
    return created;
  }();
  return *s;
}

// Takes the state as a parameter because it runs inside the initialiser of state(), which must not
// be entered again from here. Clearing the table destroys every variable in it, so pointers taken
// from it earlier become invalid.
void installReservedVariables(ServerState& s) {
  s.variables.clear();
  // The list text is written by hand and must be kept in step with the variables below; it leaves
  // out __varlist itself and __sessions.
  addStored(s, "__varlist", "notifyAddress, currentTime, time_t, lastProtocolError", VAR_READONLY | VAR_NO_SUBSCRIBE,
            nullptr);
  addStored(s, "notifyAddress", "127.0.0.1:8081", 0, NotifyAddressSetCallback);
  addVirtual(s, "currentTime", 64, CurrentTimeGetCallback);
  addVirtual(s, "time_t", 64, TimeTGetCallback);
  addStored(s, "lastProtocolError", "0", VAR_READONLY, nullptr);
  addVirtual(s, "__sessions", 2048, SessionsGetCallback);
  // Who is logged in from where is for those who are logged in themselves.
  s.variables.at("__sessions")->sessionGet = true;
}

bool Notifier::push(const std::string& host, std::uint16_t port, std::string text) {
  const std::string peer = host + ":" + std::to_string(port);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The index creates a zero entry for a peer not seen before. The count covers the item being
    // delivered as well as those in the queue.
    std::size_t& waiting = queuedPerPeer_[peer];
    if (waiting >= kMaxQueuedNotificationsPerPeer || queue_.size() >= kMaxQueuedNotifications) {
      // Reached with a zero count only when the whole queue is full; without the erase, each new
      // peer refused then would leave an entry behind.
      if (waiting == 0) queuedPerPeer_.erase(peer);
      ++undelivered_;
      return false;
    }
    ++waiting;
    queue_.push_back({host, port, std::move(text)});
    // Tested and set under the mutex, so that two first pushes cannot start two threads.
    if (!started_) {
      // Lives as long as the process, like the state it belongs to.
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
  }
  // Woken after the lock is released, so the thread does not wake up only to wait for the mutex.
  wake_.notify_one();
  return true;
}

// An item already taken out by run is still delivered; run copes with its peer's count being gone.
void Notifier::resetForTests() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  queuedPerPeer_.clear();
}

void Notifier::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The condition is checked again after every wake-up, which covers spurious ones and a queue
    // emptied by resetForTests.
    wake_.wait(lock, [this] { return !queue_.empty(); });
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // Released for the delivery, which may take the whole bound; otherwise push would hold up the
    // request threads for as long.
    lock.unlock();
    const bool delivered = deliverWithin(item.host, item.port, item.text, kAsyncNotificationBoundMs);
    lock.lock();
    if (!delivered) ++undelivered_;
    const auto waiting = queuedPerPeer_.find(item.host + ":" + std::to_string(item.port));
    // The entry goes with its last item, so the map holds only peers with something outstanding.
    // It may be missing already after resetForTests.
    if (waiting != queuedPerPeer_.end() && --waiting->second == 0) queuedPerPeer_.erase(waiting);
  }
}

}  // namespace detail

using detail::NormalVariable;
using detail::VirtualVariable;
using detail::kStoredVariable;

namespace {

// Newest first: after registering a and then b, the list starts "b, a, ". The value is changed
// directly, so subscribers get no notification. The at call throws if __varlist is not installed.
void prependToVarList(detail::ServerState& s, const char* name) {
  auto* list = static_cast<NormalVariable*>(s.variables.at("__varlist").get());
  list->lock();
  list->value = std::string(name) + ", " + list->value;
  list->unlock();
}

}  // namespace

int encpRegisterVar(const char* name, const char* value, int flags, EncpSetCallback setCallback, void* context) {
  if (!isGoodVarName(name) || value == nullptr) return ENCP_INVALID_ARGUMENT;
  detail::ServerState& s = detail::state();
  // The reserved names are already in the table, so they are refused here like any other
  // duplicate.
  if (s.variables.count(name) != 0) return ENCP_VAR_ALREADY_REGISTERED;
  auto variable = std::make_unique<NormalVariable>();
  variable->value = value;
  // Registering does not subscribe anyone; encpServerSubscribeAnonymous sets this flag after
  // checking VAR_NO_SUBSCRIBE.
  variable->flags = flags & ~VAR_ANON_SUBSCRIBED;
  variable->sessionGet = (flags & VAR_SESSION_GET) != 0;
  variable->setCallback = setCallback;
  variable->setContext = context;
  s.variables[name] = std::move(variable);
  prependToVarList(s, name);
  return ENCP_OK;
}

int encpRegisterVirtualVar(const char* name, std::size_t size, EncpGetCallback getCallback, void* getContext,
                           EncpSetCallback setCallback, void* setContext) {
  // One callback is enough, which allows virtual variables that can only be read or only be set.
  if (!isGoodVarName(name) || (getCallback == nullptr && setCallback == nullptr)) return ENCP_INVALID_ARGUMENT;
  detail::ServerState& s = detail::state();
  if (s.variables.count(name) != 0) return ENCP_VAR_ALREADY_REGISTERED;
  auto variable = std::make_unique<VirtualVariable>();
  variable->buffer.resize(size);
  variable->getCallback = getCallback;
  variable->getContext = getContext;
  variable->setCallback = setCallback;
  variable->setContext = setContext;
  s.variables[name] = std::move(variable);
  prependToVarList(s, name);
  return ENCP_OK;
}

int encpServerGet(const char* name, std::size_t size, char* buffer) {
  // A size of 0 would wrap size - 1 below to the largest value.
  if (name == nullptr || buffer == nullptr || size == 0) return ENCP_INVALID_ARGUMENT;
  detail::ServerState& s = detail::state();
  const auto found = s.variables.find(name);
  if (found == s.variables.end()) return ENCP_VAR_NOT_REGISTERED;
  if (found->second->getType() != kStoredVariable) return ENCP_INVALID_ARGUMENT;
  auto* variable = static_cast<NormalVariable*>(found->second.get());
  variable->lock();
  // One byte is kept for the terminator: "hello" with size 4 gives "hel" and
  // ENCP_BUFFER_TOO_SMALL, and with size 6 it fits whole.
  const std::size_t length = std::min(variable->value.size(), size - 1);
  std::memcpy(buffer, variable->value.data(), length);
  buffer[length] = '\0';
  const bool cut = variable->value.size() > size - 1;
  variable->unlock();
  return cut ? ENCP_BUFFER_TOO_SMALL : ENCP_OK;
}

// Does not run the variable's setCallback. The lock is held to the end, so notifications of one
// variable are sent or queued in the order of its sets.
int encpServerSet(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return ENCP_INVALID_ARGUMENT;
  detail::ServerState& s = detail::state();
  const auto found = s.variables.find(name);
  if (found == s.variables.end()) return ENCP_VAR_NOT_REGISTERED;
  if (found->second->getType() != kStoredVariable) return ENCP_INVALID_ARGUMENT;
  auto* variable = static_cast<NormalVariable*>(found->second.get());
  std::lock_guard<detail::Variable> lock(*variable);
  const bool unchanged = variable->value == value;
  variable->value = value;
  // Without VAR_NOTIFY_CHANGES_ONLY, setting the same value again notifies too.
  if (unchanged && (variable->flags & VAR_NOTIFY_CHANGES_ONLY) != 0) return ENCP_OK;

  if (detail::onRequestThread()) {
    // Handed to the notifier: a subscriber that is slow or gone must not hold the requests up.
    bool dropped = false;
    if ((variable->flags & VAR_ANON_SUBSCRIBED) != 0) {
      detail::Delivery d = detail::anonymousDelivery(s, name, value);
      dropped = !s.notifier.push(d.host, d.port, std::move(d.text)) || dropped;
    }
    for (detail::ServerSession* session : variable->subscribers) {
      if (session->notifyPort == 0) continue;
      std::string text;
      createNotification(text, name, value, session->id);
      // push stands before the || so that it runs for every subscriber, even after an earlier one
      // was dropped.
      dropped = !s.notifier.push(session->peerAddress, session->notifyPort, std::move(text)) || dropped;
    }
    // Tells only whether the queue took everything. A delivery that fails later shows in the
    // undelivered count, and this path touches neither the failure counts nor lastProtocolError.
    return dropped ? ENCP_CONNECTION_PROBLEM : ENCP_OK;
  }

  bool failed = false;
  if ((variable->flags & VAR_ANON_SUBSCRIBED) != 0) {
    const detail::Delivery d = detail::anonymousDelivery(s, name, value);
    const bool delivered = detail::deliver(d.host, d.port, d.text);
    std::lock_guard<std::mutex> notifyLock(s.notifyMutex);
    if (delivered) {
      s.anonymousFailures = 0;
    } else {
      failed = true;
      // The 31st failure in a row ends the subscription of this variable. The count is shared by
      // all anonymously subscribed variables, and a success on any of them clears it.
      if (++s.anonymousFailures > detail::kMaxConsecutiveFailures) {
        s.anonymousFailures = 0;
        variable->flags &= ~VAR_ANON_SUBSCRIBED;
      }
    }
  }
  for (auto it = variable->subscribers.begin(); it != variable->subscribers.end();) {
    detail::ServerSession* session = *it;
    // Advanced before the body runs, because the erase below invalidates the iterator of the
    // erased element.
    ++it;
    if (session->notifyPort == 0) {
      session->failureCount = 0;
      continue;
    }
    std::string text;
    createNotification(text, name, value, session->id);
    if (detail::deliver(session->peerAddress, session->notifyPort, text)) {
      session->failureCount = 0;
    } else {
      failed = true;
      // The count belongs to the session, so failures on different variables add up.
      if (++session->failureCount > detail::kMaxConsecutiveFailures) variable->subscribers.erase(session);
    }
  }
  if (!failed) return ENCP_OK;
  // The nested call runs with this variable still locked. The name test stops lastProtocolError
  // from calling itself again when its own notification fails.
  if (std::strcmp(name, "lastProtocolError") != 0) encpServerSet("lastProtocolError", "-7");
  return ENCP_CONNECTION_PROBLEM;
}

int encpServerSubscribeAnonymous(const char* name) {
  if (name == nullptr) return ENCP_INVALID_ARGUMENT;
  detail::ServerState& s = detail::state();
  const auto found = s.variables.find(name);
  if (found == s.variables.end()) return ENCP_VAR_NOT_REGISTERED;
  if (found->second->getType() != kStoredVariable) return ENCP_INVALID_ARGUMENT;
  auto* variable = static_cast<NormalVariable*>(found->second.get());
  std::lock_guard<detail::Variable> lock(*variable);
  if ((variable->flags & VAR_NO_SUBSCRIBE) != 0) return ENCP_OPERATION_NOT_PERMITTED;
  variable->flags |= VAR_ANON_SUBSCRIBED;
  return ENCP_OK;
}

std::uint64_t encpServerUndeliveredNotifications() { return detail::state().notifier.undelivered(); }

int encpSetNotifyAddress(const char* host, std::uint16_t port) {
  if (host == nullptr) return ENCP_INVALID_ARGUMENT;
  detail::ServerState& s = detail::state();
  {
    // The block ends the lock before encpServerSet, which may take the same non-recursive mutex to
    // build a notification. With the address stored first, that notification already goes to the
    // new one.
    std::lock_guard<std::mutex> lock(s.notifyMutex);
    s.notifyHost = host;
    s.notifyPort = port;
  }
  encpServerSet("notifyAddress", (std::string(host) + ":" + std::to_string(port)).c_str());
  return ENCP_OK;
}

// Splits at the first colon and changes the address only after both parts have passed, so a
// refused value leaves the old one in force.
int NotifyAddressSetCallback(const char*, const char* value, void*) {
  if (value == nullptr) return ENCP_INVALID_ARGUMENT;
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr) return ENCP_INVALID_ARGUMENT;
  const std::string host(value, colon);
  // Deliveries connect to the host as given; a name would make every one of them fail.
  in_addr parsed{};
  if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1) return ENCP_INVALID_ARGUMENT;
  char* end = nullptr;
  errno = 0;
  const long port = std::strtol(colon + 1, &end, 10);
  // Refuses an empty port, trailing text as in "80x", and numbers outside 0 to 65535, which the
  // cast below would cut down: 65536 would become 0.
  if (end == colon + 1 || *end != '\0' || errno != 0 || port < 0 || port > 65535) return ENCP_INVALID_ARGUMENT;
  detail::ServerState& s = detail::state();
  std::lock_guard<std::mutex> lock(s.notifyMutex);
  s.notifyHost = host;
  s.notifyPort = static_cast<std::uint16_t>(port);
  return ENCP_OK;
}

void CurrentTimeGetCallback(const char*, std::size_t size, char* buffer, void*) {
  if (buffer == nullptr || size == 0) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // strftime returns 0 when the text does not fit and leaves the buffer undefined, hence the empty
  // string. The text needs 20 bytes with its terminator.
  if (std::strftime(buffer, size, "%Y-%m-%dT%H:%M:%S", &local) == 0) buffer[0] = '\0';
}

void TimeTGetCallback(const char*, std::size_t size, char* buffer, void*) {
  if (buffer == nullptr || size == 0) return;
  std::snprintf(buffer, size, "%ld", static_cast<long>(std::time(nullptr)));
}

}  // namespace encp

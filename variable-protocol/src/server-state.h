// The server's process-wide state, shared by the variable and the request handling files.
#pragma once

#include "variable-protocol/server.h"
#include "variable-protocol/transport.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace encp::detail {

inline constexpr int kLoginFailuresBeforeBlock = 5;
inline constexpr long kLoginBlockS = 30;
inline constexpr std::size_t kMaxTrackedLoginAddresses = 1024;
inline constexpr long kDefaultSessionIdleS = 600;
inline constexpr int kAsyncNotificationBoundMs = 250;
inline constexpr std::size_t kMaxQueuedNotificationsPerPeer = 8;
inline constexpr std::size_t kMaxQueuedNotifications = 1024;

struct ClientAccount {
  std::string name;
  std::string password;
  std::uint32_t maxSessions = 0;
  std::uint32_t openSessions = 0;
};

struct ServerSession {
  std::string id;
  std::string tag;  // what logs may show of the id
  ClientAccount* account = nullptr;
  std::string peerAddress;
  std::uint16_t notifyPort = 0;
  std::time_t lastActivity = 0;
  std::time_t loginTime = 0;
  // Changed under the lock of whichever variable is being delivered, so two threads delivering
  // different variables may touch it at once.
  std::atomic<int> failureCount{0};
};

// The kinds of variable that getType answers: a value the server stores, or one that the
// program's callbacks produce and take (virtual).
inline constexpr int kStoredVariable = 0;
inline constexpr int kVirtualVariable = 1;

class Variable {
 public:
  virtual ~Variable() = default;
  virtual int getType() const = 0;
  void lock() const { mutex_.lock(); }
  void unlock() const { mutex_.unlock(); }
  bool sessionGet = false;  // remote gets only in a session

 private:
  // Recursive: callbacks run with the lock held and may set the same variable.
  mutable std::recursive_mutex mutex_;
};

class NormalVariable final : public Variable {
 public:
  int getType() const override { return kStoredVariable; }
  std::string value;
  int flags = 0;
  EncpSetCallback setCallback = nullptr;
  void* setContext = nullptr;
  std::set<ServerSession*> subscribers;
};

class VirtualVariable final : public Variable {
 public:
  int getType() const override { return kVirtualVariable; }
  std::vector<char> buffer;
  EncpGetCallback getCallback = nullptr;
  void* getContext = nullptr;
  EncpSetCallback setCallback = nullptr;
  void* setContext = nullptr;
};

struct LoginFailures {
  int count = 0;
  std::time_t lastFailure = 0;
  std::time_t blockedUntil = 0;
};

// Sends the notifications of the request thread from a thread of its own, one after the other,
// each bounded; drops what a peer does not take.
class Notifier {
 public:
  // False (and counted) when dropped.
  bool push(const std::string& host, std::uint16_t port, std::string text);
  std::uint64_t undelivered() const { return undelivered_.load(); }
  // Forgets what waits; the thread stays.
  void resetForTests();

 private:
  struct Item {
    std::string host;
    std::uint16_t port = 0;
    std::string text;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::map<std::string, std::size_t> queuedPerPeer_;
  bool started_ = false;
  std::atomic<std::uint64_t> undelivered_{0};
};

// True on a thread that is handling a remote request.
bool onRequestThread();

struct ServerState {
  std::map<std::string, std::unique_ptr<Variable>> variables;

  std::mutex notifyMutex;  // the anonymous notify address and failure count
  std::string notifyHost = "127.0.0.1";
  std::uint16_t notifyPort = 8081;
  int anonymousFailures = 0;

  // The handling threads' lock of the accounts' open counts, the sessions, the login failures and
  // the last result (requests.cpp).
  std::mutex tableMutex;
  std::vector<std::unique_ptr<ClientAccount>> accounts;
  std::map<std::string, std::unique_ptr<ServerSession>> sessions;
  int lastResult = 0;

  std::string bindAddress;
  std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
  std::vector<std::string> allowedPeers;
  EncpRefusedPeerCallback refusedPeerCallback = nullptr;
  void* refusedPeerContext = nullptr;
  EncpLoginFailureCallback loginFailureCallback = nullptr;
  void* loginFailureContext = nullptr;
  std::map<std::string, LoginFailures> loginFailures;  // by peer address; under tableMutex
  long sessionIdleS = kDefaultSessionIdleS;
  std::size_t handlingThreads = 1;
  Notifier notifier;
  Listener* listener = nullptr;
  std::string startFailure;  // of the last encpStartServer
};

ServerState& state();
void installReservedVariables(ServerState& s);

}  // namespace encp::detail

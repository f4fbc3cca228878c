// The server's process-wide state, shared by the variable and the request handling files.
#pragma once

#include "variable-protocol/server.h"
#include "variable-protocol/transport.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace encp::detail {

struct ClientAccount {
  std::string name;
  std::string password;
  std::uint32_t maxSessions = 0;
  std::uint32_t openSessions = 0;
};

struct ServerSession {
  std::string id;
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

struct ServerState {
  std::map<std::string, std::unique_ptr<Variable>> variables;

  std::mutex notifyMutex;  // the anonymous notify address and failure count
  std::string notifyHost = "127.0.0.1";
  std::uint16_t notifyPort = 8081;
  int anonymousFailures = 0;

  std::vector<std::unique_ptr<ClientAccount>> accounts;
  std::map<std::string, std::unique_ptr<ServerSession>> sessions;
  int lastResult = 0;

  std::string bindAddress;
  std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
  std::vector<std::string> allowedPeers;
  EncpRefusedPeerCallback refusedPeerCallback = nullptr;
  void* refusedPeerContext = nullptr;
  Listener* listener = nullptr;
};

ServerState& state();
void installReservedVariables(ServerState& s);

}  // namespace encp::detail

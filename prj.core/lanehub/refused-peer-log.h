// The ENCP server's refusals of peers outside the allowed list, logged as WARNINGs: one per
// address at most once a minute, so that a scanner or a misconfigured core cannot flood the log.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace tro::dispatcher {

class RefusedPeerLog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RefusedPeerLog(Clock::duration quiet = std::chrono::minutes(1)) : quiet_(quiet) {}

  // Notes a refusal of `peer`; true when it was logged.
  bool refused(const std::string& peer, Clock::time_point now = Clock::now());

  // The ENCP server's refused-peer callback; `context` is a RefusedPeerLog.
  static void callback(const char* peer, void* context);

 private:
  Clock::duration quiet_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> lastLogged_;
};

}  // namespace tro::dispatcher

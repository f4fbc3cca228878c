// The ENCP server's refusals of peers outside the allowed list, logged as WARNINGs: one per
// address at most once a minute, the next one with the count of those held back, so that a
// scanner or a misconfigured core cannot flood the log.
#pragma once

#include "mxlog/repeat-limiter.h"

#include <chrono>
#include <string>

namespace tro::dispatcher {

class RefusedPeerLog {
 public:
  using Clock = mxlog::RepeatLimiter::Clock;

  explicit RefusedPeerLog(Clock::duration quiet = std::chrono::minutes(1)) : limiter_(quiet) {}

  // Notes a refusal of `peer`; true when it was logged.
  bool refused(const std::string& peer, Clock::time_point now = Clock::now());

  // The ENCP server's refused-peer callback; `context` is a RefusedPeerLog.
  static void callback(const char* peer, void* context);

 private:
  mxlog::RepeatLimiter limiter_;
};

}  // namespace tro::dispatcher

// A state monitor that remembers every notification, for the sending service tests.
#pragma once

#include <mutex>
#include <vector>

#include "rerazud-services/sending-service-state-monitor.h"

namespace sendobject_test {

class StateSpy : public tro::sendobject::ISendingServiceStateMonitor {
 public:
  void sendingServiceStateChanged(bool working) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    heard_.push_back(working);
  }
  std::vector<bool> heard() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> heard_;
};

}  // namespace sendobject_test

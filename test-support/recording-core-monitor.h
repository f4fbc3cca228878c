// A core monitoring service that records the reports that tests look at (storage states with
// their free megabytes and arrival times, sending-service states) and ignores the others. Safe to
// call from any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "rerazud-services/core-monitoring.h"
#include "subsystem-framework/object.h"

namespace tro_test {

// One call of a storage setter. The state is kept as the enumerator's number, and the time is from
// the steady clock, so it compares only with other steady_clock readings.
struct StorageReport {
  int state;
  int freeMb;
  std::chrono::steady_clock::time_point at;
};

// One mutex guards the three lists. The getters return copies made under it, so a test can walk a
// result while other threads go on reporting; two getter calls are two separate snapshots.
class RecordingCoreMonitor : public tbf::Object, public tro::ICoreMonitoringService {
 public:
  void sendingServiceStateChanged(bool working) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    sendingStates_.push_back(working);
  }
  // Leaves the lists alone: reports from before a reset stay visible to the test.
  void resetStates() override {}
  void setPassFps(double) override {}
  void setDroppedFrames(int, int, bool, bool) override {}
  void setStorageSpace(StorageSpaceState state, int freeMb) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The clock is read with the lock held, so list order and time order agree.
    storage_.push_back({state, freeMb, std::chrono::steady_clock::now()});
  }
  void setAltStorageSpace(StorageSpaceState state, int freeMb) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    altStorage_.push_back({state, freeMb, std::chrono::steady_clock::now()});
  }
  void setShieldOverexposure(bool) override {}
  void setCameraAdjustmentOverflow(int) override {}
  void setCameraTargetAdjustmentOverflow(int) override {}
  void setLastPassInductionLoop(tro::InductionLoopActivationType) override {}
  void setShieldShift(bool, int, int, int) override {}
  void notifyRecognitionChanged(bool) override {}
  // Constant, since the overexposure and shift reports above are dropped.
  bool isShieldGood() override { return true; }

  std::vector<bool> sendingStates() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return sendingStates_;
  }
  std::vector<StorageReport> storage() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return storage_;
  }
  std::vector<StorageReport> altStorage() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return altStorage_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> sendingStates_;
  std::vector<StorageReport> storage_;
  std::vector<StorageReport> altStorage_;
};

}  // namespace tro_test

// The axis core bridge's implementation; its header is the module's own, for its tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "tro_axis_core_bridge/axis-core-bridge-shared-memory.h"
#include "tro_axis_core_bridge/axis-core-bridge.h"

namespace tro {

class AxisCoreBridgeImpl : public AxisCoreBridge {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `warningClock` times the rate limit of the lock messages (tests step it).
  explicit AxisCoreBridgeImpl(Clock warningClock = [] { return std::chrono::steady_clock::now(); });

  int init(const tbf::PSubsystemServices& ss) override;
  void publish_my_sensors(const PassDetectorSensors& sensors) override;
  BiPassDetectorSensors get_both_sensors(int frameNo) override;

  int side() const { return side_; }
  const AxisCoreBridgeDataSharedMemory* sharedMemory() const { return sharedMemory_.get(); }

 private:
  enum class Locked { Yes, TimedOut, Unrecoverable };

  AxisCoreBridgeSharedData* record() const;
  Locked lock(AxisCoreBridgeSharedData* data);
  // Takes the lock; false (after the rate-limited message) when the work must be skipped.
  bool acquire(AxisCoreBridgeSharedData* data, const char* timeoutMessage);
  // Logs at most once per warningsMinIntervalUs over all lock messages.
  void rateLimited(int priority, const char* message);

  Clock warningClock_;
  int side_ = 0;  // 0 none, 1 left, 2 right
  std::shared_ptr<AxisCoreBridgeDataSharedMemory> sharedMemory_;
  std::optional<std::chrono::steady_clock::time_point> lastLockWarningTime_;
  int lockTimeoutUs_ = 5000;
  int timeSyncThresholdUs_ = 50000;
  int64_t warningsMinIntervalUs_ = 10'000'000;
};

// The stamp of now: local wall-clock microseconds, 1970-01-01 00:00 local at kStampOfUnixEpoch.
int64_t axisCoreBridgeStampNow();

}  // namespace tro

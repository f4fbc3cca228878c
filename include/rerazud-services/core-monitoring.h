// tro::ICoreMonitoringService: the health reports of the recognition program's modules, turned
// into states of the process-wide monitor and into performance alerts by the service published
// as "core-monitoring-service". Reports come from several threads (frame, free-space, sending,
// recognition switch); an implementation must accept them concurrently. Callers skip their report
// when the look-up finds nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "rerazud-services/sending-service-state-monitor.h"

namespace tbf {
class ISubsystemServices;
}

namespace tro {

// The pass detector's verdict on the induction loop of the last pass: 0 as expected, 1 absent,
// 2 broken, 3 short.
using InductionLoopActivationType = int32_t;

class ICoreMonitoringService : public sendobject::ISendingServiceStateMonitor {
 public:
  // Free space of an output location: 0 cannot be measured, 1 sufficient, 2 low, 3 insufficient.
  using StorageSpaceState = int32_t;

  ~ICoreMonitoringService() override = default;

  virtual void resetStates() = 0;
  virtual void setPassFps(double fps) = 0;
  virtual void setDroppedFrames(int frameNo, int droppedCount, bool withinPass, bool onVehicleLeave) = 0;
  virtual void setStorageSpace(StorageSpaceState state, int freeMb) = 0;
  virtual void setAltStorageSpace(StorageSpaceState state, int freeMb) = 0;
  virtual void setShieldOverexposure(bool overexposed) = 0;
  virtual void setCameraAdjustmentOverflow(int overflow) = 0;
  virtual void setCameraTargetAdjustmentOverflow(int overflow) = 0;
  virtual void setLastPassInductionLoop(InductionLoopActivationType type) = 0;
  virtual void setShieldShift(bool found, int offsetX, int offsetY, int verticalShift) = 0;
  virtual void notifyRecognitionChanged(bool enabled) = 0;
  virtual bool isShieldGood() = 0;
};

using PCoreMonitoringService = std::shared_ptr<ICoreMonitoringService>;

inline constexpr const char* kCoreMonitoringObjectName = "core-monitoring-service";

// The registry object "core-monitoring-service", or empty, silently.
PCoreMonitoringService lookupCoreMonitoringService(const tbf::ISubsystemServices& services);

}  // namespace tro

// tro::CoreMonitoringServiceImpl: turns the modules' health reports into the states of nine
// entities of the process-wide monitor ("image", "shield_image", "fps", "loop", "shield",
// "storage_space", "alt_storage_space", "sending_service", "config") and raises the
// "BadPerformance" alerts for low pass frame rates and dropped frames. No thread of its own:
// every change happens inside a report. Only one instance per process (the monitor refuses a
// second entity of a name; a second instance then throws std::logic_error).
//
// Settings (below core.monitoring): "average-alpha" (1/3600), "single-low-fps-alert-threshold"
// (20), "average-low-fps-alert-threshold" (30), "fps-average-count" (5), "fps-low-threshold" (25),
// "fps-too-low-threshold" (15), "dropped-frames-alert-threshold" (20),
// "dropped-frames-on-exit-alert-threshold" (40), "dropped-frames-within-pass-alert-threshold" (3),
// "loop-average-count" (50), "loop-warning-threshold" (0.85), "shield-shift-threshold" (15),
// "shield-not-found-duration-threshold-s" (60), "shield-overexposed-duration-threshold-s" (60),
// "wheel-roi-y-bottom-margin" (5); root "core.corrected-frame-height" (required) and
// "core.wheel-roi-y-bottom" for the configuration check. A value of the wrong form raises the
// property tree's error out of init.
//
// Durations (shield not found, shield overexposed, filter ages) run on the monotonic clock, so
// the end of daylight saving cannot silence the alarms for an hour; the messages show the local
// time. Threads: reports of different kinds come from different threads; each field is written by
// one report's caller only, the entities lock themselves, and the flag shared between the
// recognition switch and the shield report is atomic. Logger "CoreMonitoringService".
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "monitoring/monitoring.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud/delay-weighted-mean-filter.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro {

// The two clocks of the service; tests inject their own.
struct MonitoringClock {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<boost::posix_time::ptime()> local;  // empty: the local wall clock
};

class CoreMonitoringServiceImpl : public tbf::AbstractSubsystem, public ICoreMonitoringService {
 public:
  // The entities go into `monitor`, the process-wide one when null.
  explicit CoreMonitoringServiceImpl(MonitoringClock clock = {}, monitoring::IMonitor* monitor = nullptr);
  ~CoreMonitoringServiceImpl() override = default;

  int init(const tbf::PSubsystemServices& services) override;

  void resetStates() override;
  void setPassFps(double fps) override;
  void setDroppedFrames(int frameNo, int droppedCount, bool withinPass, bool onVehicleLeave) override;
  void setStorageSpace(StorageSpaceState state, int freeMb) override;
  void setAltStorageSpace(StorageSpaceState state, int freeMb) override;
  void setShieldOverexposure(bool overexposed) override;
  void setCameraAdjustmentOverflow(int overflow) override;
  void setCameraTargetAdjustmentOverflow(int overflow) override;
  void setLastPassInductionLoop(InductionLoopActivationType type) override;
  void setShieldShift(bool found, int offsetX, int offsetY, int verticalShift) override;
  void notifyRecognitionChanged(bool enabled) override;
  void sendingServiceStateChanged(bool working) override;
  bool isShieldGood() override;

 private:
  using Steady = std::chrono::steady_clock;


  monitoring::IEntity* createEntity(const char* name);
  void checkConfig();
  bool coreIsActive() const;
  void sendAlert(const char* name, const std::string& text, time_t* lastAlertTime);
  boost::posix_time::ptime localNow() const;
  void setStorage(monitoring::IEntity* entity, const char* what, StorageSpaceState state, int freeMb);

  MonitoringClock clock_;
  monitoring::IMonitor* monitor_;

  monitoring::IEntity* image_;
  monitoring::IEntity* shieldImage_;
  monitoring::IEntity* fps_;
  monitoring::IEntity* loop_;
  monitoring::IEntity* shield_;
  monitoring::IEntity* storage_;
  monitoring::IEntity* altStorage_;
  monitoring::IEntity* sending_;
  monitoring::IEntity* config_;

  monitoring::state_t imageUnder_, imageOver_, imageUnderInactive_, imageOverInactive_;
  monitoring::state_t shieldImageOver_, shieldImageOverInactive_;
  monitoring::state_t fpsLow_, fpsTooLow_;
  monitoring::state_t loopOccasionallyBad_, loopBad_;
  monitoring::state_t shieldShifted_, shieldNotFound_, shieldNotFoundInactive_;
  monitoring::state_t storageLow_, storageInsufficient_, storageCantMeasure_;
  monitoring::state_t altStorageLow_, altStorageInsufficient_, altStorageCantMeasure_;
  monitoring::state_t sendingFailed_;
  monitoring::state_t configSuspicious_;

  int lastAdjustmentOverflow_ = 0;
  int lastTargetAdjustmentOverflow_ = 0;

  Steady::time_point lastNormalExposure_;
  boost::posix_time::ptime lastNormalExposureLocal_;
  Steady::duration overexposureThreshold_ = std::chrono::seconds(60);

  double singleFpsAlertThreshold_ = 20.0;
  double averageFpsAlertThreshold_ = 30.0;
  double fpsLowThreshold_ = 25.0;
  double fpsTooLowThreshold_ = 15.0;
  int fpsAverageCount_ = 5;
  DelayWeightedMeanFilter fpsFilter_;
  time_t lastAverageFpsAlert_ = 0;

  DelayWeightedMeanFilter loopFilter_;
  int loopAverageCount_ = 50;
  double loopWarningThreshold_ = 0.85;

  int shieldShiftThreshold_ = 15;
  std::atomic<bool> notFoundWhenSwitchedOff_{false};
  Steady::time_point lastShieldFound_;
  boost::posix_time::ptime lastShieldFoundLocal_;
  Steady::duration notFoundThreshold_ = std::chrono::seconds(60);

  int droppedAlertThreshold_ = 20;
  int droppedWithinPassThreshold_ = 3;
  int droppedOnLeaveThreshold_ = 40;

  int wheelRoiBottomMargin_ = 5;
};

}  // namespace tro

#include "rerazud-output/period-writer-set.h"

#include <ctime>

#include "rerazud-services/alerts.h"

namespace tro {

void PeriodWriterSet::create(bool signals, bool vehicles) {
  if (signals) {
    sensors_ = std::make_shared<BiPassDetectorSensorsWriter>();
    loop_ = std::make_shared<InductionLoopWriter>();
    height_ = std::make_shared<HeightMeterSignalWriter>();
    shield_ = std::make_shared<ShieldControllerSignalWriter>();
    camera_ = std::make_shared<CameraControllerLogWriter>();
  }
  if (vehicles) vehicles_ = std::make_shared<VehicleLogBuilder>();
}

void PeriodWriterSet::begin(const std::string& prefix, bool vehiclesCarried) {
  if (loop_) loop_->begin(prefix);
  if (height_) height_->begin(prefix);
  if (shield_) shield_->begin(prefix);
  if (camera_) camera_->begin(prefix);
  if (vehicles_) {
    if (vehiclesCarried) {
      vehicles_->restart(prefix);
    } else {
      vehicles_->begin(prefix);
    }
  }
  if (sensors_) {
    sensors_->begin(prefix);
    sensors_->writeVersionInfo();
  }
}

void PeriodWriterSet::restart(const std::string& prefix) {
  if (loop_) loop_->restart(prefix);
  if (height_) height_->restart(prefix);
  if (shield_) shield_->restart(prefix);
  if (camera_) camera_->restart(prefix);
  if (vehicles_) vehicles_->restart(prefix);
  if (sensors_) {
    sensors_->restart(prefix);
    sensors_->writeVersionInfo();
  }
}

void PeriodWriterSet::end(bool keepVehicles) {
  if (sensors_) sensors_->fflush();
  if (loop_) loop_->fflush();
  if (height_) height_->fflush();
  if (shield_) shield_->fflush();
  if (camera_) camera_->fflush();
  if (!keepVehicles) endVehicles();
}

void PeriodWriterSet::endVehicles() {
  if (vehicles_) vehicles_->fflush();
}

void PeriodWriterSet::reportVehicleLogFailures(const tbf::PSubsystemServices& services) {
  if (!vehicles_ || !services) return;
  vehicles_->setFailureHandler([services, lastAlert = std::time_t(0), failures = 0](const std::string& reason) mutable {
    services->getMyData().set(kVehicleLogFailuresKey, ++failures);
    sendCoreAlert(*services, "VehicleLogFailure", "Passes not written to the vehicle log: " + reason, &lastAlert);
  });
}

void PeriodWriterSet::pushVehicles(const tbf::FramePart& frame, int n) {
  if (vehicles_) vehicles_->push(frame.getMetadata(), n);
}

void PeriodWriterSet::push(const tbf::FramePart& frame, int n) {
  if (loop_) loop_->push(frame.getInductionLoop(), n);
  if (sensors_) sensors_->push(frame.getPassSensors(), n, false);
  if (vehicles_) vehicles_->push(frame.getMetadata(), n);
  if (height_) height_->push(frame.getHeightMeterPoint(), n);
  if (shield_) shield_->push(frame.getShieldPoint(), n);
  if (camera_) camera_->push(frame.getCameraControllerState(), n);
}

}  // namespace tro

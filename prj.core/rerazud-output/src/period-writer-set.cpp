/*
 * Drives the log writers of an output period as one group. A period starts with name, which picks
 * a free number, and begin or restart, which hands the result to the writers; push then feeds them
 * frame by frame until end closes them. Writers that create did not make are null and are skipped
 * everywhere. The vehicle log can outlive a period: end(true) leaves it running, and begin with
 * vehiclesCarried moves it to the new name by restart.
 */
#include "rerazud-output/period-writer-set.h"

#include <ctime>
#include <initializer_list>

#include <boost/filesystem/operations.hpp>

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

// All files of a period share one number, so it must be free for every suffix at once. After a
// period with the same prefix the search starts one above its number, even if that period left no
// files. If last_ has number 1 and only the shield file with number 2 exists, the answer is 3.
// Nothing is reserved here: last_ moves on in begin or restart.
PeriodName PeriodWriterSet::name(const std::string& prefix, const std::vector<std::string>& otherSuffixes) const {
  std::vector<std::string> suffixes = otherSuffixes;
  if (sensors_) suffixes.emplace_back(BiPassDetectorSensorsWriter::kSuffix);
  if (vehicles_) suffixes.emplace_back(VehicleLogBuilder::kSuffix);
  for (const SignalWriterBase* writer :
       std::initializer_list<const SignalWriterBase*>{loop_.get(), height_.get(), shield_.get(), camera_.get()})
    if (writer != nullptr) suffixes.emplace_back(writer->suffix());

  PeriodName period(prefix, prefix == last_.prefix ? last_.number + 1 : 1);
  const auto taken = [&period, &suffixes] {
    boost::system::error_code error;
    // With the error argument, exists answers false instead of throwing, so a failed look-up
    // counts as a free name.
    for (const std::string& suffix : suffixes)
      if (boost::filesystem::exists(period.file(suffix), error)) return true;
    return false;
  };
  while (taken()) ++period.number;
  return period;
}

void PeriodWriterSet::begin(const PeriodName& period, bool vehiclesCarried) {
  last_ = period;
  if (loop_) loop_->begin(period);
  if (height_) height_->begin(period);
  if (shield_) shield_->begin(period);
  if (camera_) camera_->begin(period);
  if (vehicles_) {
    if (vehiclesCarried) {
      vehicles_->restart(period);
    } else {
      vehicles_->begin(period);
    }
  }
  if (sensors_) {
    sensors_->begin(period);
    // Must follow begin, since the version record is dropped while the writer is not active.
    sensors_->writeVersionInfo();
  }
}

void PeriodWriterSet::restart(const PeriodName& period) {
  last_ = period;
  if (loop_) loop_->restart(period);
  if (height_) height_->restart(period);
  if (shield_) shield_->restart(period);
  if (camera_) camera_->restart(period);
  if (vehicles_) vehicles_->restart(period);
  if (sensors_) {
    sensors_->restart(period);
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
  // The handler is mutable because it carries the failure total and the time of the last alert
  // from call to call. The total is published at each failure, and lastAlert is handed to
  // sendCoreAlert by address. A new handler starts both again from zero.
  vehicles_->setFailureHandler([services, lastAlert = std::time_t(0), failures = 0](const std::string& reason) mutable {
    services->getMyData().set(kVehicleLogFailuresKey, ++failures);
    sendCoreAlert(*services, "VehicleLogFailure", "Passes not written to the vehicle log: " + reason, &lastAlert);
  });
}

// Feeds the vehicle log alone, with the same call that push makes for it.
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

// The per-period writers a recorder keeps: the five signal writers (only when the director records
// pass signals) and the vehicle log builder. Every operation skips the writers that are absent,
// and none throws: a log that cannot be written costs that log only.
//
// Each period has files of its own: `name` gives a period that starts under the prefix of the last
// one begun (two periods in one second), or under a prefix whose files are already on disk (an
// earlier run's), the next number whose files are all free, for every file of the period alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rerazud-output/pass-sensors-writer.h"
#include "rerazud-output/signal-writers.h"
#include "rerazud-output/vehiclelog-builder.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro {

// The recorder's data value that counts failed writes of its vehicle log.
inline constexpr const char* kVehicleLogFailuresKey = "vehicle-log-failures";

class PeriodWriterSet {
 public:
  // Replaces the writers: the five signal writers when `signals`, the vehicle log builder when
  // `vehicles`.
  void create(bool signals, bool vehicles);

  // The name of a new period under `prefix`: number 1, or past the last period begun under the
  // same prefix, and then the first number for which no file of the period exists, the writers'
  // and those with `otherSuffixes` (the recorder's video).
  PeriodName name(const std::string& prefix, const std::vector<std::string>& otherSuffixes = {}) const;

  // Starts `period`, the pass-sensor log with its version record first. With `vehiclesCarried`
  // the vehicle log builder, whose period was kept open by `end(true)`, is restarted instead: it
  // saves the old period's log and carries the passes still open.
  void begin(const PeriodName& period, bool vehiclesCarried = false);
  // Ends the period and starts `period`; the vehicle log builder carries the passes still open
  // into the new period.
  void restart(const PeriodName& period);
  // Ends the period; the vehicle log builder saves the period's log unless `keepVehicles`.
  void end(bool keepVehicles = false);
  // Ends the vehicle log builder's period alone (after an `end(true)`).
  void endVehicles();

  // Makes every failed write of the vehicle log visible beyond the log: the core's alert
  // "VehicleLogFailure" (at most one per the alerts' period) and the count in `services`' data
  // value kVehicleLogFailuresKey, which the program's exit status reads.
  void reportVehicleLogFailures(const tbf::PSubsystemServices& services);

  // The frame's states, each with the recorder's frame number `n`.
  void push(const tbf::FramePart& frame, int n);
  // The vehicle log builder's part of `push` alone: a recorder that records nothing else while its
  // output location refuses writes still tries to list the passes, so that a lost one is reported.
  void pushVehicles(const tbf::FramePart& frame, int n);

  bool hasSignals() const { return loop_ != nullptr; }

 private:
  std::shared_ptr<BiPassDetectorSensorsWriter> sensors_;
  std::shared_ptr<VehicleLogBuilder> vehicles_;
  std::shared_ptr<InductionLoopWriter> loop_;
  std::shared_ptr<HeightMeterSignalWriter> height_;
  std::shared_ptr<ShieldControllerSignalWriter> shield_;
  std::shared_ptr<CameraControllerLogWriter> camera_;
  // The last period begun; a period under its prefix takes a higher number.
  PeriodName last_;
};

}  // namespace tro

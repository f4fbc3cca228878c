// The six writers a recording period keeps beside its video, driven together the way the output
// side drives them: begun, restarted and flushed as one.
#pragma once

#include <array>
#include <string>

#include "rerazud-output/pass-sensors-writer.h"
#include "rerazud-output/signal-writers.h"
#include "rerazud-output/vehiclelog-builder.h"

namespace tro_test {

struct PeriodWriters {
  tro::InductionLoopWriter loop;
  tro::HeightMeterSignalWriter height;
  tro::ShieldControllerSignalWriter shield;
  tro::CameraControllerLogWriter camera;
  tro::BiPassDetectorSensorsWriter sensors;
  tro::VehicleLogBuilder vehicles;

  std::array<tro::IBufferedInfoSaver*, 6> all() { return {&loop, &height, &shield, &camera, &sensors, &vehicles}; }
};

}  // namespace tro_test

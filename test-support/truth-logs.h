// Truth to logs: a lane movie's ground truth written as the recorded logs that offline runs
// replay, "<prefix>_induction.log" and "<prefix>_sensors.ldj", with the recorder's own writers (one
// period, frames numbered from `firstFrame`). The pass sensors of the movie's side are taken from
// the truth: loop = the loop's state, shield = a shield cell hidden, pass = a vehicle visible,
// cor and link = a vehicle over the loop; the movie shows one side, so the other side is absent.
// Returns each frame's states as written, frame by frame, for the tests that replay them.
#pragma once

#include <string>
#include <vector>

#include "lane-scene/lane-world.h"
#include "rerazud-services/pass-detector-sensors.h"

namespace tro_test {

struct TruthFrameStates {
  int frame = 0;  // the recorder's frame number
  bool loop = false;
  tro::BiPassDetectorSensors sensors;
};

std::vector<TruthFrameStates> writeTruthLogs(const lane_scene::LaneWorld& world, const std::string& prefix,
                                             int firstFrame = 0);

}  // namespace tro_test

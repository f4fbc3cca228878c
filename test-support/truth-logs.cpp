/*
 * Walks the movie once and hands each frame's states, under the same frame number, to both log
 * writers and to the returned vector.
 */
#include "test-support/truth-logs.h"

#include <algorithm>

#include "rerazud-output/pass-sensors-writer.h"
#include "rerazud-output/signal-writers.h"

namespace tro_test {

std::vector<TruthFrameStates> writeTruthLogs(const lane_scene::LaneWorld& world, const std::string& prefix,
                                             int firstFrame) {
  tro::InductionLoopWriter loop;
  tro::BiPassDetectorSensorsWriter sensors;
  loop.begin(prefix);
  sensors.begin(prefix);
  sensors.writeVersionInfo();
  std::vector<TruthFrameStates> states;
  for (int k = 0; k < world.frameCount(); ++k) {
    const lane_scene::FrameTruth truth = world.frame(k);
    // With no vehicles in the frame, any_of yields false, so visible and overLoop both stay false.
    const bool visible = std::any_of(truth.vehicles.begin(), truth.vehicles.end(),
                                     [](const lane_scene::PlacedVehicle& v) { return v.visible; });
    const bool overLoop = std::any_of(truth.vehicles.begin(), truth.vehicles.end(),
                                      [](const lane_scene::PlacedVehicle& v) { return v.onLoop; });
    TruthFrameStates s;
    // Only the logged number is shifted: with firstFrame 100, movie frame 2 is recorded as 102.
    s.frame = firstFrame + k;
    s.loop = truth.loop;
    // Filled by position, so the order matters: overLoop goes in twice and visible last.
    s.sensors.left = tro::PassDetectorSensors{truth.loop, !truth.hiddenCells.empty(), overLoop, overLoop, visible};
    loop.push(s.loop, s.frame);
    sensors.push(s.sensors, s.frame, false);
    states.push_back(s);
  }
  loop.fflush();
  sensors.fflush();
  return states;
}

}  // namespace tro_test

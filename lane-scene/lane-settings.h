// laneSettings: the settings of the recognition program that match a lane world, so that a stage
// under test places its zones where the scene has them: the shield's four vertices (rounded to
// pixels) and topology, the wheel rows and the corrected frame's width.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lane-scene/lane-world.h"

namespace lane_scene {

// Full keys below the configuration root, with their texts:
//   core.shield-controller.shield-top-left-vertex, ...-top-right-, ...-bottom-right-,
//   ...-bottom-left-vertex: "x y";
//   core.shield-controller.topology: the rows, top first, separated by blanks;
//   core.wheel-roi-y-top: the ground row less the tallest wheel of the scenario (1.2 m without
//   vehicles) and 10 pixels; core.wheel-roi-y-bottom: the ground row; both inside the frame;
//   core.corrected-frame-width: the frame width.
std::vector<std::pair<std::string, std::string>> laneSettings(const LaneWorld& world);

}  // namespace lane_scene

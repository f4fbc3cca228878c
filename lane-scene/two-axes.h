// One scene for the two cameras of a lane: the named scenarios, the post camera downstream of the
// pre camera, and the recognition program's settings that describe what each camera sees.
//
// The post camera looks at the lane `postDistanceM` metres beyond the pre camera's view: it films
// the same vehicles (same ids, same speed laws), each reaching it when its own law has carried it
// that much further. Traffic keeps its gaps over the whole road from the pre camera's entering edge
// to the post camera's far edge, so the post camera never sees vehicles run into each other.
//
// The named scenarios, at 752x480, 40 fps, 80 px a metre, the ground at row 420, the shield of
// config/shields/demo-lane-shield.xml and light noise, the first vehicle 2 s in:
// - "demo": cars, vans, motorbikes and trucks with trailers (semitrailers and drawbar trailers),
//   and now and then a bus, a two-axle or a three-axle truck (one vehicle in seven of these), at
//   constant speeds of 20 to 45 km/h, gaps of 8 to 25 m, constant light; 60 vehicles by default;
// - "hard": the same kinds, half of them stopping and going again, speeds of 8 to 40 km/h, one in
//   four tailgating at 0.3 m, the light ramping up over the first half and stepping down at three
//   quarters; 40 vehicles by default;
// - "weather": heavy traffic in changing light, what loses tyres: at least two vehicles in five
//   (in each pair one) of three or more counted axles, among them every heavy kind and the lifted
//   axles; speeds of 5 to 50 km/h, one vehicle in five stopping and going again, gaps of 4 to 20 m
//   and one in four tailgating at 2 to 3 m; every vehicle with its kind's under-body parts and a
//   tyre look of its own; the light presets in a seeded order, 6 to 8 vehicles each (40 vehicles
//   see all five), two in five on a wet road, changing between vehicles over 20 frames at most;
//   40 vehicles by default.
// Unless told otherwise a scene lasts until the last vehicle has left the post camera's view, and
// a second more.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "lane-scene/lane-world.h"
#include "lane-scene/scenario.h"

namespace lane_scene {

using SettingPairs = std::vector<std::pair<std::string, std::string>>;

constexpr double kPostDistanceM = 20.0;

// "demo", "hard", "weather".
const std::vector<std::string>& scenarioNames();
bool isScenarioName(const std::string& name);

// The named scenario with its vehicles (`vehicles` < 0: the scenario's default count), lasting
// until the road is empty `beyondM` past the view. ScenarioError for an unknown name.
Scenario namedScenario(const std::string& name, std::uint64_t seed, int vehicles, double beyondM = kPostDistanceM);

// The frames until every vehicle has left the view and `beyondM` metres more, and a second more.
int framesUntilEmpty(const Scenario& scenario, double beyondM);

// The scene as the camera of `axis` ("pre" or "post") sees it. std::invalid_argument for another axis.
Scenario axisScenario(Scenario scenario, const std::string& axis, double postDistanceM = kPostDistanceM);

// The settings of the recognition program for the camera of the world, over those of the base
// settings file: the axis, the frame size, the movie, one second of set-up mode, the induction
// loop in the pass detection, the median wheel filter instead of the Hough XY filter, the side-view
// geometry for heights in metres with the wheel row at the tyres' bottoms, the integrator's, the
// height meter's and the pass detection's settings of the generated lane, the shield file `shieldId` and the class table `classTableId`.
SettingPairs rerazudSettings(const LaneWorld& world, const std::string& axis, const std::string& moviePath,
                             const std::string& shieldId, const std::string& classTableId);

// Writes the base settings file with `settings` set over it to `outPath`, all keys in one
// properties block. The lens and shield are named by "core.lens-id" and "core.shield-id" (the
// program loads them from its configuration directory): std::runtime_error when the shield
// file (`configDir`/shields/<id>.xml) does not describe the world's shield (its four vertices and
// topology), or when the lens file is not distortion free, or when a file does not read or write.
void writeRerazudSettings(const LaneWorld& world, const std::string& configDir, const std::string& basePath,
                          const SettingPairs& settings, const std::string& outPath);

}  // namespace lane_scene

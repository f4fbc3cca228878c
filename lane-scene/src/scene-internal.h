// What the scenario reader and the traffic generator share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lane-scene/scenario.h"

namespace lane_scene {

// A body colour of the palette for vehicle `index` of a scenario seeded with `seed`.
Rgb paletteColour(std::uint64_t seed, std::size_t index);

// The earliest entry time of `follower` from which the distance between the rear of `leader`
// and its own front stays at least `gapM` while the leader is on the road (the frame and
// `beyondM` past its far edge); both travel in the same direction. ScenarioError when no such
// time is found.
double enterBehind(const VehicleDescription& leader, const VehicleDescription& follower, double gapM,
                   const Scenario& scene, double beyondM = 0);

// The same entry found exactly: `enterBehind` moves the follower on by the gap's shortfall at the
// follower's own speed, so behind a faster leader it waits far longer than it needs (the scenes
// made with it keep that). For a follower that never reverses.
double earliestEnterBehind(const VehicleDescription& leader, const VehicleDescription& follower, double gapM,
                           const Scenario& scene, double beyondM = 0);

// The first time at or after the vehicle's entry from which it is off the road for good: its rear
// `beyondM` beyond the far edge, or (reversing) its front back behind the entering edge; its entry
// time and `horizonS` when neither happens by then.
double leavesRoadAt(const VehicleDescription& v, const Scenario& scene, double horizonS, double beyondM = 0);

// The "weather" scene's vehicles and light schedule (two-axes.h) added to a scene of the lane:
// `count` vehicles whose gaps hold `beyondM` past the view.
void addWeatherTraffic(Scenario& s, int count, double beyondM);

// The varied tyre look of vehicle `index` of a scene seeded with `seed`.
TyreLook sceneTyreLook(std::uint64_t seed, std::size_t index);

// The light t of the way (0 .. 1) from `a` to `b`: levels, contrast, veil, gain and shadow factors
// linearly, a side without a sun counted as a shadow that keeps all the light; the name, the
// glare and the rest from the nearer side.
LightPreset blendLight(const LightPreset& a, const LightPreset& b, double t);

}  // namespace lane_scene

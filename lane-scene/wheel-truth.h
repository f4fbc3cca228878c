// The wheels of a lane world as the wheel and axle tests read them: per frame every wheel of every
// vehicle with its place, and per vehicle its axles, direction, entry and exit and the frames at
// which its axles cross a column. All from the motion laws, never from pixels; frame k is at time
// k / fps, pixel centres on integers (see lane-world.h).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "lane-scene/lane-world.h"

namespace lane_scene {

struct WheelTruth {
  int vehicle = 0;       // index in the scenario's vehicles
  int axle = 0;          // 0 = the front axle
  double x = 0, y = 0;   // centre, pixels
  double diameterPx = 0;
  bool whole = false;    // the whole disc lies in the frame
};

struct VehicleWheelTruth {
  int vehicle = 0;
  int axles = 0;
  int direction = 1;             // +1 towards larger x, -1 towards smaller x (the lane direction)
  int enterFrame = -1;           // the first and last frames on which it is visible (-1: never)
  int exitFrame = -1;
  std::vector<int> crossingFrames;  // per axle: the first frame at or past the column, -1: none
  double firstAxleDistancePx = -1;  // -1 with one axle
};

// The wheels of the vehicles visible on frame k, vehicle by vehicle, front axle first; a wheel
// wholly outside the frame is left out.
std::vector<WheelTruth> wheelTruth(const LaneWorld& world, int k);

// Vehicle `index`; an axle crosses `column` on the first frame of the movie whose centre is on the
// far side of it, or on it, in the direction of travel while the frame before was not (a stop on
// the column counts once; a reversal back over it does not count again).
VehicleWheelTruth vehicleWheelTruth(const LaneWorld& world, std::size_t index, double column);

// The wheel geometry settings that match the world, full keys below the configuration root:
//   core.corrected-frame-width, core.corrected-frame-height: the frame's size;
//   core.wheel-roi-y-top: the ground row less twice the largest wheel diameter (at least 0), and
//   core.wheel-roi-y-bottom: the frame's height, so that the wheels sit well inside the band and
//   the edge filters, which drop the band's margins, see all of every tyre (laneSettings gives a
//   band that ends at the road);
//   core.min-wheel-bottom-y: the ground row less 20 pixels;
//   core.world-3d-geometry.height-calibration-y-horizon: 0, so that a wheel's size grows with its
//   bottom row as (bottom row / ground row);
//   core.vesko-wheel-detector.closest-wheel-min-size and ...-max-size: the smallest and largest
//   wheel diameter of the scenario's vehicles (0.5 to 1.2 m without vehicles) carried to the
//   frame's bottom row by that rule, less and more 20 %, rounded down and up.
std::vector<std::pair<std::string, std::string>> wheelSettings(const LaneWorld& world);

}  // namespace lane_scene

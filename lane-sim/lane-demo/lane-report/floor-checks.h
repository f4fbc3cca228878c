// FloorCheck and judgeFloors: the floors the recognition must hold over a run (or the sum of a
// run's seeds), each a named check with its figure and verdict:
//   axles right                                 >= 99% of the reported passes
//   classes right                               >= 98% of the reported passes
//   vehicles of 3+ axles right (axles and class) >= 98% of their reported passes
//   vehicles of 3+ axles in class 1             = 0
//   top heights within 10 cm                    >= 95% of the reported passes
//   first-axle heights within 10 cm             >= 95% of the reported passes
// A check with nothing to judge (no reported pass, or none of three or more axles) has no figure
// and is missed: a floor is met only where a run shows it. Plain values, no threads.
#pragma once

#include "lane-report/lane-tally.h"

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

namespace lane_demo {

struct FloorCheck {
  std::string name;
  bool percent = true;  // the figure is a share of passes in percent; else a count
  bool atMost = false;  // the floor bounds the figure from above
  double floor = 0;
  std::optional<double> figure;  // nothing: nothing to judge
  bool met = false;
};

std::vector<FloorCheck> judgeFloors(const Tally& tally);

bool allMet(const std::vector<FloorCheck>& checks);

// [{"name", "figure" (null with nothing to judge), "floor", "compare" (">=" or "<="), "unit" ("%"
// or "passes"), "verdict" ("met" or "missed")}], in the order of judgeFloors.
Json::Value floorsJson(const std::vector<FloorCheck>& checks);

}  // namespace lane_demo

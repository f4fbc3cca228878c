/*
 * Judges a tally of passes against fixed floors and turns the results into JSON. Shares must reach
 * a minimum percentage, while one check wants a count of zero. A check with nothing to judge has
 * no figure and counts as missed, not as met.
 */
#include "lane-report/floor-checks.h"

#include <algorithm>

namespace lane_demo {

namespace {

FloorCheck atLeast(const std::string& name, double floorPercent, long part, long whole) {
  FloorCheck check{name, true, false, floorPercent, percentOf(part, whole), false};
  // percentOf gives no value for an empty whole, and met then stays false. With a floor of 99, 198
  // of 200 gives 99.0 and is met; 197 gives 98.5 and is missed.
  check.met = check.figure && *check.figure >= floorPercent;
  return check;
}

FloorCheck none(const std::string& name, long count, long judged) {
  FloorCheck check{name, false, true, 0, std::nullopt, false};
  // The count becomes a figure only when something was judged, so a zero from an empty group is
  // not taken for a success.
  if (judged > 0) check.figure = static_cast<double>(count);
  check.met = check.figure && *check.figure <= 0;
  return check;
}

}  // namespace

std::vector<FloorCheck> judgeFloors(const Tally& tally) {
  const GroupCounts& all = tally.all;
  const HeightTally& heights = tally.heights;
  return {
      atLeast("axles right", 99, all.axlesRight, all.reported()),
      atLeast("classes right", 98, all.classRight, all.reported()),
      atLeast("vehicles of 3+ axles right (axles and class)", 98, all.heavyRight, all.heavyReported),
      none("vehicles of 3+ axles in class 1", all.heavyInLowestClass, all.heavyReported),
      atLeast("top heights within 10 cm", 95, heights.top.within, heights.passes),
      atLeast("first-axle heights within 10 cm", 95, heights.firstAxle.within, heights.passes),
  };
}

bool allMet(const std::vector<FloorCheck>& checks) {
  return std::all_of(checks.begin(), checks.end(), [](const FloorCheck& c) { return c.met; });
}

Json::Value floorsJson(const std::vector<FloorCheck>& checks) {
  Json::Value out = Json::arrayValue;
  for (const FloorCheck& c : checks) {
    Json::Value check;
    check["name"] = c.name;
    check["figure"] = c.figure ? Json::Value(*c.figure) : Json::Value();
    check["floor"] = c.floor;
    check["compare"] = c.atMost ? "<=" : ">=";
    check["unit"] = c.percent ? "%" : "passes";
    check["verdict"] = c.met ? "met" : "missed";
    out.append(check);
  }
  return out;
}

}  // namespace lane_demo

/*
 * Counts passes per axis from both ends: newVehicle sets from the cameras, and PassInfo requests
 * in the lane controller's log, split by whether they carry an aborted parameter. Cameras on the
 * same axis add into one entry.
 */
#include "lane-report/lane-passes.h"

#include "lane-sim/json-lines.h"

#include <json/json.h>

namespace lane_demo {

long reportedPasses(const std::vector<EncpSet>& sets) {
  long passes = 0;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (sets[i].name.rfind("newVehicle", 0) != 0) continue;
    // A failed set followed directly by one of the same name was tried again, so fail, fail,
    // success counts once. The last try counts even if it failed.
    const bool sentAgain = sets[i].failed && i + 1 < sets.size() && sets[i + 1].name == sets[i].name;
    passes += !sentAgain;
  }
  return passes;
}

std::map<std::string, AxisPasses> lanePasses(const std::vector<CameraSets>& cameras,
                                             const std::vector<Json::Value>& laneControllerLog) {
  std::map<std::string, AxisPasses> axes;
  for (const CameraSets& camera : cameras) axes[camera.axis].reported += reportedPasses(camera.sets);
  for (const Json::Value& request : laneControllerLog) {
    if (request["op"].asString() != "PassInfo") continue;
    const std::string query = request["query"].asString();
    AxisPasses& axis = axes[lane_sim::queryParameter(query, "where")];
    if (lane_sim::queryParameter(query, "aborted").empty())
      ++axis.received;
    else
      ++axis.closedAborted;
  }
  return axes;
}

}  // namespace lane_demo

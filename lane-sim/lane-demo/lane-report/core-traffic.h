// CoreTraffic and tallyCoreTraffic: what became of the passes a simulated core was asked to send
// through the dispatcher, from the core's report log (one JSON line per report, "variable",
// "startNs", "ns", "resCode": null when no answer was read) and the PassInfos of its axis at the
// lane controller ("in_ns", "out_ns"), in the order they arrived. A pass ends at the core with its
// result report (newVehicle...), the last of its three. At the end of a run a pass is
//   forwarded  its PassInfo reached the lane controller;
//   queued     still in the core's queue: neither its result report ended nor its PassInfo came
//              (the run stopped waiting before the core had worked it off);
//   lost       the core reported it (answered or failed) and it never reached the lane controller.
// The added latency of a pass is the core's wait for the dispatcher's answer less the lane
// controller's own time on the PassInfo: the passes of an axis reach the lane controller in the
// order the core sent them, so the k-th answered result report pairs with the k-th PassInfo.
// Plain values, no threads.
#pragma once

#include <json/value.h>

#include <vector>

namespace lane_demo {

struct CoreTraffic {
  long sent = 0;          // passes the core was asked to send
  long reported = 0;      // result reports ended, answered or failed
  long acknowledged = 0;  // of those, answered with resCode 0
  long forwarded = 0;     // PassInfos of the axis at the lane controller
  long lost = 0;
  long queued = 0;
  std::vector<double> addedMs;  // per forwarded pass whose report was answered
};

CoreTraffic tallyCoreTraffic(long sent, const std::vector<Json::Value>& coreReports,
                             const std::vector<const Json::Value*>& passInfos);

// Whether a line of a core's report log is a pass's result report.
bool isResultReport(const Json::Value& report);

}  // namespace lane_demo

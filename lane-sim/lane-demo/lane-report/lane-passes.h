// A lane's passes in a capacity run (lane-demo --capacity): per axis, the passes its cameras
// reported to lanehub, read from their ENCP clients' log lines, against the PassInfos its lane
// controller received (lc-sim's log: a JSON object a request, with "op" and "query"). A reported
// pass that never arrived is lost. Plain values.
#pragma once

#include "lane-report/report-time.h"

#include <json/value.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lane_demo {

// One set of a vehicle event (enter, exit, result) as rerazud's ENCP client logged it: the set
// when it is sent, and a failure when the dispatcher did not acknowledge it. `time` is the instant
// of the log line in the report's form (empty, and `at` nothing, for a line without a local time).
struct EncpSet {
  std::string name, time;
  bool failed = false;
  std::optional<WallTime> at;
};

// A camera of the lane: its axis and its sets in the order it sent them.
struct CameraSets {
  std::string axis;
  std::vector<EncpSet> sets;
};

struct AxisPasses {
  long reported = 0;  // vehicle results (phantoms too) the axis's cameras reported, each once
  long received = 0;  // the axis's PassInfos at the lane controller, lanehub's closings apart
  // PassInfos lanehub sent on its own to close a pass its core never finished ("aborted").
  long closedAborted = 0;
  long lost() const { return reported > received ? reported - received : 0; }
};

// The vehicle results among a camera's sets, each pass once. The client sends an event again, before
// any other, until the dispatcher takes it: a failed set followed by one of the same name is that
// pass again. One that failed and was not sent again (the run ended first, or the dispatcher
// refused it for good) never reached the lane and counts all the same.
long reportedPasses(const std::vector<EncpSet>& sets);

// Per axis ("pre", "post") that has a camera or a PassInfo.
std::map<std::string, AxisPasses> lanePasses(const std::vector<CameraSets>& cameras,
                                             const std::vector<Json::Value>& laneControllerLog);

}  // namespace lane_demo

// The passes of rerazud's vehicle logs, as the lane's report reckons its latency and judges its
// heights from them.
#pragma once

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace lane_demo {

// The frames on which rerazud decided a pass's enter and exit. Those are the pass detector's own
// frame numbers, "abs-in" and "abs-out", the numbers of the frame times: "out" is the frame on
// which the result was recorded, which comes after the exit frame's work (a frame or more later
// when that work outlasts a frame period). Logs without the absolute numbers give "in" and "out".
// The measured heights, in metres: the top ("height-m") and the outline over the first axle
// ("fa-height-m"); rerazud leaves out one it could not measure, read as NaN. What the pass told the
// lane: its class ("type") and wheels (-1 when missing); a pass of no class and no direction is a
// phantom, which the lane controller is told to forget.
struct LoggedPass {
  int in = -1, out = -1;
  int stream = 0;  // a reconnected camera starts rerazud's frame numbers, and a new file, again
  double heightM = std::numeric_limits<double>::quiet_NaN();
  double faHeightM = std::numeric_limits<double>::quiet_NaN();
  int vehicleClass = -1, wheels = -1;
  bool phantom = false;
  // When rerazud decided the exit, local time as it writes it ("2026-12-17T12:42:57.637474");
  // empty when missing.
  std::string leaveTime;
};

// The passes of the vehicle log files, given in the order they were written, sorted by stream and
// exit frame. A file that does not read adds nothing.
std::vector<LoggedPass> loggedPasses(const std::vector<std::filesystem::path>& files);

}  // namespace lane_demo

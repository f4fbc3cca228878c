// splitLatency: one reported pass's latency taken apart. Its times, on one clock (ns): the capture
// of the vehicle's exit frame (the truth's exit), the capture of the frame rerazud decided its exit
// on (the exit decision), that frame's time on rerazud's frame road (the exit step) and the
// PassInfo's arrival at the lane controller. The parts:
//   latency                     exit frame to PassInfo
//   exit rule's wait            exit frame to the exit decision: the frames the pass detector waits
//                               before it calls the exit (the exit delay)
//   exit decision to PassInfo   the latency less the rule's wait: the decided frame's wait for the
//                               pipeline, the exit step and the dispatcher's share
//   exit step, dispatcher's share   the decided frame's time on the road, through the end of the
//                               pass's exit work where the exit worker finished it after that frame
//                               (a camera's exits: the frame only closes the pass), and what is left
//                               after the rule's wait and the step
// A part whose times are missing is left out (nothing): a vehicle whose exit frame the camera never
// took has no latency and no rule's wait, a pass whose decided frame has no capture time nothing
// but the latency, one whose frame is not in the frame road no step. Plain values.
#pragma once

#include <cstdint>
#include <optional>

namespace lane_demo {

struct PassTimes {
  std::optional<std::int64_t> exitNs, decidedNs, exitStepNs;
  std::int64_t passInfoNs = 0;
  // The decided frame's start on the road and the end of the exit worker's part, where it had one.
  std::optional<std::int64_t> exitFrameStartNs, exitWorkEndNs;
};

struct LatencySplit {
  std::optional<double> latencyMs, ruleWaitMs, decisionToInfoMs, exitStepMs, dispatcherMs;
};

LatencySplit splitLatency(const PassTimes& times);

}  // namespace lane_demo

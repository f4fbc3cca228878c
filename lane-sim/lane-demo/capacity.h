// lane-demo --capacity: how many cameras one machine serves. For each K of a list (default 1, 2,
// 4, 8) it runs K real rerazud, each on its own camera stand-in in real time at 40 fps filming a
// generated 752x480 lane movie (looped), as a lane runs them: ENCP on, every four cameras the cores
// of a lane (pre/left, post/left, pre/right, post/right) with its lanehub and an lc-sim as its lane
// controller (lane-peers.h). lanehub keeps the left core of an axis active and the right one in
// standby (filming, recognition off: it reports nothing); a right core starts so, once the left one
// of its axis is ready.
// After a number of seconds (default 60) the cameras are stopped, then the lanes. It reports per
// camera its seat, the processed frames per second, the dropped frames (missed by the grab thread:
// gaps in the stand-in's frame log; dropped by rerazud's own stream: gaps in its frame numbers)
// with their cause, the mean, p99 and longest time per frame, the p99 and longest time of the
// frames passes were decided on (the exit step: each camera's vehicle log goes to its own folder)
// and its ENCP sets (sent = acknowledged + failed); per lane and axis the passes its cameras
// reported against the PassInfos its lane controller received, and those lost
// (lane-report/lane-passes.h); then the largest K without a dropped frame
// (lane-report/capacity-figures.h). The processes run under the caller's CPU affinity
// (scripts/bench runs it under taskset).
//
//   lane-demo --capacity [--cameras 1,2,4,8] [--seconds S] [--dir DIR] [--movie AVI]
//
// --movie films that movie (752x480, best 40 fps) instead of generating one. The runs' files stay in
// DIR (default "lane-capacity-run"), with the figures in DIR/capacity.json. Exit status 0 when every
// run came up, every process (rerazud, lanehub, lc-sim) ended with 0 and no pass was lost (dropped
// frames are a result, not a failure), 1 when not, 2 on bad options (named on standard error as
// `program`'s).
#pragma once

#include "trostart/command-line.h"

namespace lane_demo {

// argv[0] is "--capacity". --help and --version are answered as `program`'s (lane-demo's).
int runCapacity(int argc, char** argv, const tro::command_line::Program& program);

}  // namespace lane_demo

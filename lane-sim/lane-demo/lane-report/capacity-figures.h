// cameraFigures: one camera's figures of a capacity run (lane-demo --capacity) over a stretch of
// time, from what the camera stand-in and rerazud write: the stand-in's frame log (a line per frame
// it took: its number, the movie frame, the capture on the monotonic clock in ns), rerazud's frame
// road times (a line per frame processed: rerazud's frame number, the start in monotonic ns, the
// time on the road in ns) and the frames its vehicle log says it decided passes on (abs-out).
//   processed        the road's frames that started within the stretch, and their rate
//   frame time       mean, p99 and max of their times on the road
//   exit step        p99 and max of the road times of the frames passes were decided on: with a
//                    camera that frame closes the pass and the exit worker does the rest beside
//                    the frames, so this is the part that can hold the next frame up
//   dropped frames   numbers skipped between consecutive lines within the stretch: by the grab
//                    thread (the stand-in's numbers: the frames it took that rerazud did not wait
//                    for, the one cause the stand-in gives) and by rerazud's stream (its numbers:
//                    frames replaced while the road was still on an earlier one). A stream gap is
//                    put down to what the road did before it: a pass's exit step, another frame
//                    longer than the camera's period, or, after a short frame, a wait of more than
//                    a period before the next one started (the road's thread away from the frames:
//                    held off its core, or at work outside the frame road); else none given
// Percentiles by nearest rank (percentile.h). Plain values.
#pragma once

#include <array>
#include <set>
#include <vector>

namespace lane_demo {

// A line of three whole numbers of either file.
using FrameRow = std::array<long long, 3>;

struct DropCauses {
  long long lateGrab = 0;   // the grab thread came late to the camera
  long long exitStep = 0;   // the road was on a pass's exit step
  long long longFrame = 0;  // the road was on another frame longer than a period
  long long roadAway = 0;   // the road's thread was away for more than a period between frames
  long long noneGiven = 0;
};

struct CameraFigures {
  double processedFps = 0;
  long long processed = 0;
  long long cameraDropped = 0;    // taken by the camera, missed by rerazud's grab thread
  long long pipelineDropped = 0;  // taken, dropped by rerazud's own stream
  double meanMs = 0, p99Ms = 0, maxMs = 0;
  long long exitSteps = 0;  // passes decided within the stretch
  double exitStepP99Ms = 0, exitStepMaxMs = 0;
  DropCauses causes;
  int exitStatus = 0;
};

CameraFigures cameraFigures(const std::vector<FrameRow>& cameraLog, const std::vector<FrameRow>& road,
                            const std::set<long long>& exitFrames, long long fromNs, long long toNs, long long periodNs);

}  // namespace lane_demo

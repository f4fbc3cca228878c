// Whether the host was late when the lane dropped a camera frame. A virtual machine's host can
// hold every process of the lane at once, and a loaded machine keeps the lane's threads waiting for
// a core: no code of the lane can keep its frames then. Beside the cameras a reference clock (a
// thread that wakes at every frame period, on the cores the lane runs on) records for each of its
// ticks when it was due, when it woke, and how long each thread of each camera's rerazud has waited
// so far on a run queue (runnable, held off a core by the host). Dropped frames come in gaps: the
// frames between two the lane took. A dropped frame is the host's when
//   - a tick of the clock woke more than one frame period after it was due, and that stretch (from
//     its due time to its waking) meets the frame's window, one frame period either side of its
//     due time: the host held everything, the clock too; or
//   - over its gap, one thread of the camera's rerazud waited on a run queue for more than one frame
//     period in all: the host kept the camera's work off its cores for longer than a frame lasts
//     while the lane was missing frames. The gap runs to the capture of the frame taken after it,
//     and from one frame period before the capture of the frame taken before it: a frame is taken
//     up to a period after it was due or not at all, and the waits that made it late made the next
//     ones late too. Measured between the ticks around that stretch.
// Any other dropped frame the lane dropped while the host was on time (a thread slow, asleep or
// blocked in our own code): that is the lane's own fault. Plain functions over times on one
// monotonic clock.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace lane_demo {

struct ReferenceTick {
  std::int64_t dueNs = 0, wokeNs = 0;
  // Per thread of the camera's rerazud (its id) the time it had waited on a run queue by the
  // tick; empty while the process is not known.
  std::vector<std::pair<int, std::int64_t>> runQueueNs;
  std::int64_t latenessNs() const { return wokeNs - dueNs; }
};

// The rule's figures: late past `thresholdNs`, and a frame's window for the clock reaches `windowNs`
// either side of its due time; both one frame period.
struct LatenessRule {
  std::int64_t thresholdNs = 0, windowNs = 0;
  static LatenessRule ofPeriod(std::int64_t periodNs) { return {periodNs, periodNs}; }
};

struct DropJudgement {
  long long dropped = 0;
  long long hostLate = 0;  // the host's: late within the frame's window
  long long onTime = 0;    // the lane's own: the host kept time over the frame's window
  // Of the frames the host's: the clock's greatest lateness, and the longest a thread of the camera
  // waited on a run queue over a frame's gap (0: none).
  std::int64_t worstLatenessNs = 0, worstRunQueueNs = 0;
  // The due times of the lane's own, to find them in the logs, and the longest a thread of the
  // camera waited on a run queue over each one's gap.
  std::vector<std::int64_t> onTimeDueNs, onTimeRunQueueNs;
  // The movie frames of the host's and of the lane's own, in the order of the gaps, where the gaps
  // name them: a pass is judged by the frames of its vehicle that were lost.
  std::vector<int> hostLateFrames, onTimeFrames;
};

// The frames dropped between two the lane took (captured at `fromNs` and `toNs`): their due times,
// and the movie frames they would have shown, alike in order (-1, or none past the end of the list:
// not known).
struct DropGap {
  std::int64_t fromNs = 0, toNs = 0;
  std::vector<std::int64_t> droppedDueNs;
  std::vector<int> droppedFrames;
};

// Judges each dropped frame against the reference clock's ticks, in the order they were due. A
// frame whose window or gap the ticks do not cover (the clock ran before it or ended after it) is
// judged on time: lateness nobody measured excuses nothing.
DropJudgement judgeDrops(const std::vector<DropGap>& gaps, const std::vector<ReferenceTick>& ticks,
                         const LatenessRule& rule);

// The reference clock's own figures: its ticks, those late past the threshold, and its lateness
// at the 99th percentile and at most.
struct ClockFigures {
  long long ticks = 0, lateTicks = 0;
  std::int64_t p99Ns = 0, maxNs = 0;
};
ClockFigures clockFigures(const std::vector<ReferenceTick>& ticks, const LatenessRule& rule);

}  // namespace lane_demo

/*
 * Turns a camera's log and its frame road into the figures of one time window: frames dropped at
 * the camera and in the pipeline, the latter split by cause, and the processing times. Both logs
 * are cut to the window first, so a gap counts only when the lines on both sides of it lie inside.
 */
#include "lane-report/capacity-figures.h"

#include "lane-report/percentile.h"

namespace lane_demo {

namespace {

// The two logs differ in layout: column 2 is the capture time in the camera log but the duration
// in the road.
constexpr int kNumber = 0, kCaptureNs = 2, kStartNs = 1, kDurationNs = 2;

double ms(long long ns) { return static_cast<double>(ns) * 1e-6; }

// The lines whose time (column `timeColumn`) lies in [from, to].
std::vector<const FrameRow*> within(const std::vector<FrameRow>& rows, long long from, long long to, int timeColumn) {
  // The pointers point into `rows`, which must outlive them.
  std::vector<const FrameRow*> out;
  for (const FrameRow& row : rows)
    if (row[timeColumn] >= from && row[timeColumn] <= to) out.push_back(&row);
  return out;
}

// Numbers skipped between consecutive lines.
long long skipped(const FrameRow& before, const FrameRow& after) {
  // Numbers 7 then 10 give 2; a repeated or falling number gives 0, never a negative count.
  return after[kNumber] > before[kNumber] + 1 ? after[kNumber] - before[kNumber] - 1 : 0;
}

}  // namespace

CameraFigures cameraFigures(const std::vector<FrameRow>& cameraLog, const std::vector<FrameRow>& road,
                            const std::set<long long>& exitFrames, long long fromNs, long long toNs, long long periodNs) {
  CameraFigures f;
  const std::vector<const FrameRow*> taken = within(cameraLog, fromNs, toNs, kCaptureNs);
  for (std::size_t i = 1; i < taken.size(); ++i) f.cameraDropped += skipped(*taken[i - 1], *taken[i]);
  f.causes.lateGrab = f.cameraDropped;

  const std::vector<const FrameRow*> processed = within(road, fromNs, toNs, kStartNs);
  for (std::size_t i = 1; i < processed.size(); ++i) {
    const FrameRow& before = *processed[i - 1];
    const FrameRow& after = *processed[i];
    const long long gap = skipped(before, after);
    f.pipelineDropped += gap;
    if (gap == 0) continue;
    // The first matching cause takes the whole gap, so a long exit frame counts as an exit step,
    // not a long frame. The last test measures idle time: with a 25 ms period, a 10 ms frame
    // followed by a start 60 ms after its own leaves 50 ms, so the road was away.
    if (exitFrames.count(before[kNumber]) > 0) f.causes.exitStep += gap;
    else if (before[kDurationNs] > periodNs) f.causes.longFrame += gap;
    else if (after[kStartNs] - before[kStartNs] - before[kDurationNs] > periodNs) f.causes.roadAway += gap;
    else f.causes.noneGiven += gap;
  }

  std::vector<double> frameMs, exitMs;
  double sum = 0;
  for (const FrameRow* row : processed) {
    frameMs.push_back(ms((*row)[kDurationNs]));
    sum += frameMs.back();
    if (exitFrames.count((*row)[kNumber]) > 0) exitMs.push_back(frameMs.back());
  }
  f.processed = static_cast<long long>(processed.size());
  f.processedFps = toNs > fromNs ? static_cast<double>(f.processed) / (static_cast<double>(toNs - fromNs) * 1e-9) : 0;
  f.meanMs = frameMs.empty() ? 0 : sum / static_cast<double>(frameMs.size());
  f.p99Ms = percentile(frameMs, 0.99);
  f.maxMs = percentile(frameMs, 1.0);
  f.exitSteps = static_cast<long long>(exitMs.size());
  f.exitStepP99Ms = percentile(exitMs, 0.99);
  f.exitStepMaxMs = percentile(exitMs, 1.0);
  return f;
}

}  // namespace lane_demo

/*
 * Reads heights out of a signal at wheel crossing frames or over frame ranges, and decides from
 * shield activations and crossings whether a pass holds a tailgater. Activations go through the
 * merge before the verdict, which expects gaps already closed. A smaller yTop means a higher
 * point.
 */
#include "rovadezazada/exit-measurements.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "mxlog/mxlog.h"

namespace tro {

namespace {

constexpr const char* kMeasurementsLogger = "rovadezazada";

}  // namespace

// The zero top fails the exit measurement's check for a found axle, which needs at least 1.
HeightMeterPoint emptyHeightPoint() { return HeightMeterPoint{0, 0, true, true}; }

// Takes the first point at or after the frame, or the last point when the frame lies past the end.
// With points at 10 and 20, frames 12 and 25 both give the one at 20.
HeightMeterPoint pointAtFrame(const HeightMeterSignal& signal, int frame) {
  if (signal.points.empty()) return emptyHeightPoint();
  const auto found = signal.points.lower_bound(frame);
  return found == signal.points.end() ? std::prev(found)->second : found->second;
}

// Both ends are inclusive, and equal tops keep the earliest frame.
RangeTop minimumTop(const HeightMeterSignal& signal, int from, int to) {
  RangeTop best;
  if (from > to) return best;
  for (auto it = signal.points.lower_bound(from); it != signal.points.end() && it->first <= to; ++it) {
    const HeightMeterPoint& point = it->second;
    if (best.frame < 0 || point.yTop < best.top) {
      best.frame = it->first;
      best.top = point.yTop;
    }
    // One point marked over flags the whole range, even if another point supplies the top.
    best.over = best.over || point.yTopOver;
  }
  return best;
}

std::string describeCrossings(const HeightMeterSignal& signal, const std::vector<int>& frames) {
  std::string text;
  for (const int frame : frames) {
    const HeightMeterPoint point = pointAtFrame(signal, frame);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, " (%d, {t:%d, y:%d%s%s})", frame, point.frameNo, point.yTop,
                  point.yTopOver ? "+" : "", point.yTopUnder ? "-" : "");
    text += buffer;
  }
  return text;
}

AxleCrossing findFirstAxleWheelTrackIntersection(const HeightMeterSignal& signal, const std::vector<int>& frames,
                                                 const std::string& label) {
  if (frames.empty()) {
    MXLOG(mxlog::DEBUG, kMeasurementsLogger, "Not found track intersections for %s", label.c_str());
    return {-1, emptyHeightPoint()};
  }
  MXLOG(mxlog::DEBUG, kMeasurementsLogger, "Track intersections for %s:%s", label.c_str(),
        describeCrossings(signal, frames).c_str());
  return {frames.front(), pointAtFrame(signal, frames.front())};
}

AxleCrossing findPenultimateAxleWheelTrackIntersection(const HeightMeterSignal& signal,
                                                       const std::vector<int>& frames, const std::string& label) {
  if (frames.size() <= 1) {
    MXLOG(mxlog::DEBUG, kMeasurementsLogger, "Track intersections count <= 1 for label %s", label.c_str());
    return {-1, emptyHeightPoint()};
  }
  // Crossings 100, 130, 150 give 130.
  const int frame = frames[frames.size() - 2];
  const HeightMeterPoint point = pointAtFrame(signal, frame);
  MXLOG(mxlog::DEBUG, kMeasurementsLogger, "PenultimateWheelHeight = %d on frame %d", point.yTop, frame);
  return {frame, point};
}

void mergeShieldActivations(passdetector::ShieldActivations& activations, int border) {
  for (auto current = activations.begin(); current != activations.end(); ++current) {
    auto next = std::next(current);
    // The gap is measured from the already extended end, so merges chain. With border 5, (10,20)
    // and (23,30) become (10,30), and the next start is compared with 30.
    while (next != activations.end() && next->first - current->second < border) {
      current->second = next->second;
      next = activations.erase(next);
      // erase on a deque invalidates every iterator: find the current pair again by position.
      current = std::prev(next);
    }
  }
}

TailgaterVerdict judgeTailgater(const passdetector::ShieldActivations& merged, const std::vector<int>& w,
                                int exitFrameNo, bool enabled, bool postAxis, int minWheelCount) {
  TailgaterVerdict verdict{exitFrameNo, false};
  const auto n = merged.size();
  const auto count = static_cast<int>(w.size());
  // Three crossings are the least the indexing below can take; on this return the border stays at
  // the exit frame.
  if (!enabled || !postAxis || n < 2 || count < std::max(minWheelCount, 3)) return verdict;
  const int w3 = w[count - 3];
  const int w2 = w[count - 2];
  const int w1 = w[count - 1];
  // Two thirds of the way from w3 to w2: 100 and 130 give 120. This border is returned even when
  // no tailgater is detected.
  verdict.border = (w3 + 2 * w2) / 3;
  const auto& last = merged.back();
  // With w1 at 150, 4 * 20 = 80, so the last activation must end before frame 200.
  if (4 * (w1 - w2) > last.second - verdict.border) {
    // Some earlier activation must end strictly between w3 and w2.
    const bool gapBetween = std::any_of(merged.begin(), std::prev(merged.end()), [&](const std::pair<int, int>& p) {
      return w3 < p.second && p.second < w2;
    });
    verdict.detected = gapBetween && last.first < w1 && last.second > w2;
  }
  return verdict;
}

}  // namespace tro

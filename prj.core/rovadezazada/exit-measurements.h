// The searches behind the pass exit's height and axle measurements: points and minimum tops of a
// height signal, the crossings of the wheel tracks with the signal's column, the merging of the
// shield's activation intervals and the tailgater test, and ExitMeasurements, what the measurement
// sequence hands to pass classification. Plain functions over values; the crossing searches log
// at DEBUG under the logger "rovadezazada".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "height-meter/height-meter-signal.h"
#include "pass-detector/ipass-detector-assembly.h"

namespace tro {

// {frame 0, yTop 0, yTopOver true, yTopUnder true}.
HeightMeterPoint emptyHeightPoint();

// The point of the first stored frame not before `frame`; the last point when all are earlier;
// the empty point for an empty signal.
HeightMeterPoint pointAtFrame(const HeightMeterSignal& signal, int frame);

// The smallest yTop over the points in [from, to] (the earliest frame on ties) and whether any of
// them has yTopOver set; frame and top -1 and the flag false when no point lies in the range.
struct RangeTop {
  std::int32_t frame = -1;
  std::int32_t top = -1;
  bool over = false;
};
RangeTop minimumTop(const HeightMeterSignal& signal, int from, int to);

// A crossing of a wheel track with the signal's column: (frame, point of the signal there).
using AxleCrossing = std::pair<std::int32_t, HeightMeterPoint>;

// The first crossing, (-1, empty point) without any; logs the crossings at DEBUG.
AxleCrossing findFirstAxleWheelTrackIntersection(const HeightMeterSignal& signal, const std::vector<int>& frames,
                                                 const std::string& label);
// The second-to-last crossing, (-1, empty point) with fewer than two.
AxleCrossing findPenultimateAxleWheelTrackIntersection(const HeightMeterSignal& signal,
                                                       const std::vector<int>& frames, const std::string& label);
// " (120, {t:121, y:45+})" for each crossing: frame, then the signal's point there.
std::string describeCrossings(const HeightMeterSignal& signal, const std::vector<int>& frames);

// Joins each activation with the following ones that start less than `border` frames after it ends.
void mergeShieldActivations(passdetector::ShieldActivations& activations, int border);

struct TailgaterVerdict {
  std::int32_t border = 0;  // the frame splitting the pass; the exit frame when none was computed
  bool detected = false;
};
// The border and test over merged activations and the crossings w. Runs only when enabled, on the
// "post" axis, with two activations or more and at least max(minWheelCount, 3) crossings (the
// test reads the third-to-last crossing).
TailgaterVerdict judgeTailgater(const passdetector::ShieldActivations& merged, const std::vector<int>& w,
                                int exitFrameNo, bool enabled, bool postAxis, int minWheelCount);

// What the exit's measurements hand to pass classification; -1 stands for none.
struct ExitMeasurements {
  std::int32_t scYTop = -1;
  std::int32_t scTopFrame = -1;
  std::int32_t hmYTop = -1;
  std::int32_t firstPartTop = -1;
  std::int32_t hmFirstPartTop = -1;
  std::int32_t secondPartTop = -1;
  std::int32_t hmSecondPartTop = -1;
  std::int32_t yShieldFirstAxleTop = -1;
  std::int32_t yHmFirstAxleTop = -1;
  std::int32_t firstAxleFrame = -1;
  std::int32_t penultimateAxleTop = -1;
  bool tailgaterDetected = false;
  std::int32_t tgBorder = -1;
  std::vector<int> scCrossings;
};

}  // namespace tro

// HeightMeterSignal: the height profile of one pass, the measured top of the object per frame,
// as a height meter or the shield tracker keeps it. Points are ordered by frame number and the
// key always equals the point's frameNo. A plain value, used on the frame thread only.
#pragma once

#include <cstdint>
#include <map>

#include "rerazud-services/height-meter-point.h"

class HeightMeterSignal {
 public:
  std::map<std::int32_t, HeightMeterPoint> points;
  // The frame column of the control zone's centre where the signal was measured.
  std::int32_t zoneCenterX = 0;
  // The bound on the number of points; 0 or less: none.
  std::int32_t maxSize = -1;

  // Stores (frameNo, yTop) with both flags false, overwriting a point of the same frame. At the
  // bound the point of the lowest frame is dropped first, also when frameNo is already present.
  void put(int frameNo, int yTop);

  // The point of the highest frame; for an empty signal frame 0, yTop 0 and both flags set, so
  // that a reader sees the top as out of range.
  HeightMeterPoint getLast() const;

  // Replaces every yTop, in frame order, by the median of the unfiltered tops at most n positions
  // before and after it (the window is cut at both ends). An even count gives the mean of the two
  // middle values truncated toward zero; a negative n gives 0 everywhere. Frame numbers and flags
  // stay.
  void medianFilterYTop(int n);
};

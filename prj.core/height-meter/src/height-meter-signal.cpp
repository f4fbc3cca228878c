// The median filter reads only the unfiltered copy of the tops, so the result does not depend on
// the order of the updates. Window bounds are computed in 64 bits so that any n is safe, and the
// two middle values of an even count are added in 64 bits, where two tops cannot overflow.
#include "height-meter/height-meter-signal.h"

#include <algorithm>
#include <vector>

void HeightMeterSignal::put(int frameNo, int yTop) {
  if (maxSize > 0 && points.size() >= static_cast<std::size_t>(maxSize)) points.erase(points.begin());
  points[frameNo] = HeightMeterPoint{frameNo, yTop, false, false};
}

HeightMeterPoint HeightMeterSignal::getLast() const {
  if (points.empty()) return HeightMeterPoint{0, 0, true, true};
  return points.rbegin()->second;
}

void HeightMeterSignal::medianFilterYTop(int n) {
  std::vector<std::int32_t> tops;
  tops.reserve(points.size());
  for (const auto& entry : points) tops.push_back(entry.second.yTop);

  const auto count = static_cast<std::int64_t>(tops.size());
  std::vector<std::int32_t> window;
  std::int64_t position = 0;
  for (auto& entry : points) {
    const std::int64_t lo = std::max<std::int64_t>(position - n, 0);
    const std::int64_t hi = std::min<std::int64_t>(position + n, count - 1);
    ++position;
    if (lo > hi) {
      entry.second.yTop = 0;
      continue;
    }
    window.assign(tops.begin() + lo, tops.begin() + hi + 1);
    const auto middle = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
    std::nth_element(window.begin(), middle, window.end());
    if (window.size() % 2 == 1) {
      entry.second.yTop = *middle;
      continue;
    }
    // Below the upper middle lie the smaller half, whose largest is the lower middle.
    const std::int32_t lower = *std::max_element(window.begin(), middle);
    const double mean = static_cast<double>(static_cast<std::int64_t>(lower) + *middle) * 0.5;
    entry.second.yTop = static_cast<std::int32_t>(mean);
  }
}

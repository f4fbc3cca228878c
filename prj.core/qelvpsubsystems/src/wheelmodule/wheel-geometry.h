// Wheel boxes and the mapping between frame pixels and the tracker's scaled wheel band. Products
// and quotients are taken in double and truncated toward zero; results beyond int32 saturate, so a
// wheel far outside stays far outside instead of wrapping round.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "geometry/geometry.h"
#include "rerazud-services/wheel-records.h"

namespace tro::wheelmodule {

inline std::int32_t truncToInt(double value) {
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), kLow, kHigh));
}

// Frame pixels into the band scaled by s.
inline void toTrackerScale(Wheel& wheel, const ruvo::TRect<int>& region, double s) {
  wheel.x = truncToInt((static_cast<double>(wheel.x) - region.x) * s);
  wheel.y = truncToInt((static_cast<double>(wheel.y) - region.y) * s);
  wheel.size = truncToInt(wheel.size * s);
}

// The band scaled by s back into frame pixels.
inline void toFrame(Wheel& wheel, const ruvo::TRect<int>& region, double s) {
  wheel.x = truncToInt(wheel.x / s + region.x);
  wheel.y = truncToInt(wheel.y / s + region.y);
  wheel.size = truncToInt(wheel.size / s);
}

// The area shared by two wheels' square boxes (left and top edge at the centre minus size/2).
inline std::int64_t boxOverlapArea(const Wheel& a, const Wheel& b) {
  const auto overlap = [](std::int64_t centreA, std::int64_t sizeA, std::int64_t centreB, std::int64_t sizeB) {
    const std::int64_t beginA = centreA - sizeA / 2, beginB = centreB - sizeB / 2;
    return std::max<std::int64_t>(0, std::min(beginA + sizeA, beginB + sizeB) - std::max(beginA, beginB));
  };
  return overlap(a.x, a.size, b.x, b.size) * overlap(a.y, a.size, b.y, b.size);
}

// Whether the closed box of `rep` (half side size/2) holds the centre of `wheel`.
inline bool boxHoldsCentre(const Wheel& rep, const Wheel& wheel) {
  const std::int64_t h = rep.size / 2;
  return std::int64_t{rep.x} - h <= wheel.x && wheel.x <= std::int64_t{rep.x} + h && std::int64_t{rep.y} - h <= wheel.y &&
         wheel.y <= std::int64_t{rep.y} + h;
}

}  // namespace tro::wheelmodule

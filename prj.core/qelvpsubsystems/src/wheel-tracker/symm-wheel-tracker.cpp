// The symmetric tracker kind: visibility at the search rectangle's border, the symmetry map of the
// rectangle and the choice of its centre. Only the part of each frame image inside the search
// rectangle is used, through views.
#include "qelvpsubsystems/symm-wheel-tracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "ruvoimgprc/structure-tensor.h"

namespace tro {
namespace {

// Follows a wheel by looking for the point of strongest symmetry near its last position. For each
// wheel the base class passes in a search rectangle, trackWheel checks how much of the box is
// still visible, has ruvo compute a symmetry map, and lets locateSymmetryCentre pick a column and
// row from it. A size of 0 reports a lost wheel, while a negative status stops the frame.
float& mapAt(const DizImg* map, int x, int y) { return reinterpret_cast<float*>(GetDizImageLine(map, y))[x]; }

}  // namespace

int SymmWheelTracker::init(const tbf::PSubsystemServices& ss) {
  // The base init must run first: it sets deltaX_ and deltaY_, which are reduced below, and sets
  // initialized, which refuseSetting clears again.
  QEL_LOGGED_GUARDED_CALL_AS(kWheelTrackerLogger, WheelTracker::init(ss));
  const mxprops::PTree::ConstRef config = ss->getMyConfig();
  sigmaX_ = config.get("sigmaX", 3.0);
  sigmaY_ = config.get("sigmaY", 3.0);
  threshold_ = static_cast<float>(config.get("threshold", 0.01));
  step_ = config.get("step", 3);
  sigma_ = config.get("sigma", 3.0);
  minConfidence_ = config.get("min-confidence", 0.01);
  minOverlapFramePercentage_ = config.get("min-overlap-frame-percentage", 60.0);
  // A zero step failed every frame that tracked a wheel; a zero sigma gave 0/0 weights.
  if (step_ < 1) return refuseSetting("step", "at least 1");
  if (!std::isfinite(sigma_) || sigma_ <= 0) return refuseSetting("sigma", "a finite number above 0");
  // With the base default of 1.5 the margin becomes 1.0, so a wheel of size 40 is searched 40
  // pixels beyond its box on each side instead of 60.
  deltaX_ = std::max(0.0, deltaX_ - 0.5);
  deltaY_ = std::max(0.0, deltaY_ - 0.5);
  return 0;
}

// The column comes from the map's highest value, the row from that column alone after a Gaussian
// weight favours rows near centreRow. With sigma 3, a row 3 away keeps about 0.61 of its value.
// Ties keep the first hit. The chosen column is overwritten with weighted values, so the map can't
// be searched twice.
bool SymmWheelTracker::locateSymmetryCentre(const DizImg* map, int centreRow, double sigma, double minConfidence,
                                            int& column, int& row) {
  float best = 0.0f;
  column = 0;
  for (int y = 0; y < map->height; ++y) {
    for (int x = 0; x < map->width; ++x) {
      const float value = mapAt(map, x, y);
      if (value > best) {
        best = value;
        column = x;
      }
    }
  }
  if (static_cast<double>(best) < minConfidence) return false;
  float bestWeighted = 0.0f;
  row = 0;
  for (int y = 0; y < map->height; ++y) {
    const double d = static_cast<double>(centreRow - y);
    const auto weight = static_cast<float>(std::exp(-(d * d) / (2.0 * sigma * sigma)));
    float& value = mapAt(map, column, y);
    value *= weight;
    if (value > bestWeighted) {
      bestWeighted = value;
      row = y;
    }
  }
  return true;
}

int SymmWheelTracker::trackWheel(Wheel& wheel, const ruvo::TRect<int>& rect) {
  const std::int64_t h = wheel.size / 2;
  const std::int64_t oy = overlapLength(wheel.y - h, wheel.size, rect.y, rect.height);
  const std::int64_t ox = overlapLength(wheel.x - h, wheel.size, rect.x, rect.width);
  // The box must lie fully inside horizontally but may be cut vertically. At 60 percent, a wheel
  // of size 50 stays with 30 visible rows (3000 > 3000 is false) and is lost with 29.
  if (static_cast<double>(wheel.size) * minOverlapFramePercentage_ > 100.0 * static_cast<double>(oy) ||
      wheel.size > ox) {
    wheel.size = 0;
    return 0;
  }
  std::array<DizImg, kFrameImageCount> views{};
  for (int i = 0; i < kFrameImageCount; ++i) {
    const int status = GetDizImageRegion(&views[static_cast<std::size_t>(i)], frameImage(i), rect.x, rect.y,
                                         rect.width, rect.height);
    if (status < 0) return status;
  }
  // Six views serve as buffers and the seventh receives the map, so kFrameImageCount must be at
  // least 7.
  const DizImg* buffers[6] = {&views[0], &views[1], &views[2], &views[3], &views[4], &views[5]};
  const int status = ruvo::DizImageSymmCenter(&views[6], &views[kCurrentFrameImage], sigmaX_, sigmaY_, step_,
                                              threshold_, buffers);
  if (status < 0) return status;
  int column = 0;
  int row = 0;
  if (!locateSymmetryCentre(&views[6], wheel.y - rect.y, sigma_, minConfidence_, column, row)) {
    wheel.size = 0;
    return 0;
  }
  // Map positions count from the rectangle's corner: column 60 with rect.x 40 gives x 100. The
  // size is kept.
  wheel.x = rect.x + column;
  wheel.y = rect.y + row;
  return 0;
}

}  // namespace tro

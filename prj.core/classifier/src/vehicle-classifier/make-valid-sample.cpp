// Fitting a vehicle's measurements to a class: one of the class's rows is picked at random and each
// value outside that row's ranges is drawn into them; values inside stay. The draws come from the
// table's own generator under the table's lock (the network thread and the frame thread both
// draw). Range widths are taken in 64 bits: an axle range may span more than 2^31.
//
// Only rows that a vehicle can satisfy take part: a range must not be empty, and a fa height
// range must start below the height range's upper bound, since the fa height is never above the
// height. A drawn height that leaves its range through rounding or a bound of its own (a draw on
// the excluded upper bound, an upper bound below the fixed draw width, a negative lower bound) is
// put back: below the range on its lower bound, at or above it on the next smaller double than
// its upper bound. When capping the fa height at the height leaves the fa height below its range,
// the height is raised instead.
#include "classifier/vehicle-classifier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rerazud-services/subsystem-status.h"

namespace tro {

namespace {

using Row = VehicleClassifier::VehicleClassSpec;

bool fittable(const Row& row) {
  if (row.axles.present && !(row.axles.to > row.axles.from)) return false;
  if (row.height.present && !(row.height.to > row.height.from)) return false;
  if (row.faHeight.present && !(row.faHeight.to > row.faHeight.from)) return false;
  return !(row.height.present && row.faHeight.present && !(row.faHeight.from < row.height.to));
}

// Brings a value that left an on range back inside it (a NaN goes to the lower bound).
double intoRange(const VehicleClassifier::HeightRange& range, double value) {
  if (!range.present) return value;
  if (!(value >= range.from)) return range.from;
  if (!(value < range.to)) return std::nextafter(range.to, -HUGE_VAL);
  return value;
}

}  // namespace

double VehicleClassifier::drawUnit() const {
  // 53 random bits over 2^53 - 1: both ends can be drawn.
  return static_cast<double>(sampleGenerator_() >> 11) / 9007199254740991.0;
}

std::int64_t VehicleClassifier::drawBelow(std::int64_t count) const {
  return static_cast<std::int64_t>(sampleGenerator_() % static_cast<std::uint64_t>(count));
}

void VehicleClassifier::fitAxles(const Row& row, int& axles) const {
  if (!row.axles.present) {
    if (axles <= 0) axles = 2;
    return;
  }
  const std::int64_t from = row.axles.from, to = row.axles.to;
  const bool open = to == kNoAxleBound;
  std::int64_t a = axles;
  if (from <= a && a < to && a > 0) return;
  // A first candidate.
  if (from <= a && a < to) {
    a = 2;
  } else if (from <= 0) {
    if (!open) a = to - 1;
    if (a <= 0) a = 2;
  } else {
    a = open ? from : from + drawBelow(to - from);
  }
  // Fitted into the range.
  if (from <= a && a < to) {
    // stays
  } else if (a >= to && from <= 0) {
    if (!open) a = to - 1;
  } else {
    a = open ? from + drawBelow(3) : from + drawBelow(to - from);
  }
  axles = static_cast<int>(a);
}

int VehicleClassifier::makeValidSample(int& axles, double& height, double& faHeight, int vehicleClass) const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::int64_t candidates = 0;
  for (const Row& row : rows_) candidates += row.classId == vehicleClass && fittable(row);
  if (candidates == 0) return kStatusBadArgument;
  std::int64_t pick = drawBelow(candidates);
  const Row* chosen = nullptr;
  for (const Row& row : rows_) {
    if (row.classId == vehicleClass && fittable(row) && pick-- == 0) {
      chosen = &row;
      break;
    }
  }
  const Row& row = *chosen;
  fitAxles(row, axles);

  double h = height;
  if (!std::isfinite(h)) h = 1.4 + 1.1 * drawUnit();
  if (row.height.present && !(row.height.from <= h && h < row.height.to)) {
    if (row.height.from > 0) {
      h = row.height.to == kNoHeightBound ? row.height.from + drawUnit()
                                          : row.height.from + drawUnit() * (row.height.to - row.height.from);
    } else if (row.height.to != kNoHeightBound) {
      h = row.height.to - 0.5 * drawUnit();
    }
    h = intoRange(row.height, h);
  }

  double f = faHeight;
  if (!std::isfinite(f)) f = 0.6 + 1.4 * drawUnit();
  if (row.faHeight.present && !(row.faHeight.from <= f && f < row.faHeight.to)) {
    if (row.faHeight.from > 0) {
      f = row.faHeight.to == kNoHeightBound ? row.faHeight.from + 0.5 * drawUnit()
                                            : row.faHeight.from + drawUnit() * (row.faHeight.to - row.faHeight.from);
    } else if (row.faHeight.to != kNoHeightBound) {
      f = row.faHeight.to - 0.2 * drawUnit();
    }
    f = intoRange(row.faHeight, f);
  }

  if (f > h) {
    if (!row.faHeight.present || h >= row.faHeight.from) {
      f = h;
    } else {
      // Lowering the fa height would leave its range: the height goes up to it (or to the fa
      // range's start when the fa height lies above the height range), which the height range
      // admits since the row is fittable.
      h = (!row.height.present || f < row.height.to) ? f : row.faHeight.from;
      f = std::min(h, f);
    }
  }
  height = h;
  faHeight = f;
  return 0;
}

}  // namespace tro

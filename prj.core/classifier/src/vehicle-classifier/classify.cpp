// Matching a pass against the class table: the first row whose criteria all hold gives the class;
// near a bound of that row its marginal class is reported too. Comparisons with a NaN are false,
// so a NaN height meets no height criterion and is near no bound. The walk holds the table's lock
// and allocates nothing; the TRACE line is written after the lock is let go.
#include "classifier/vehicle-classifier.h"

#include <cmath>
#include <cstdlib>

#include "mxlog/mxlog.h"

namespace tro {

namespace {

using Row = VehicleClassifier::VehicleClassSpec;

template <class Range, class Value>
bool holds(const Range& range, Value value) {
  return !range.present || (range.from <= value && value < range.to);
}

bool holds(const VehicleClassifier::SignCriterion& sign, int value) { return !sign.present || sign.value == value; }

bool matches(const Row& row, int axleNumber, double height, double faHeight, int faShieldLevelSign,
             int shieldLevelSign) {
  return holds(row.axles, axleNumber) && holds(row.height, height) && holds(row.faHeight, faHeight) &&
         holds(row.faShieldLevelSign, faShieldLevelSign) && holds(row.shieldLevelSign, shieldLevelSign);
}

// The pixel distance in 64 bits: rows far apart must not wrap into "near".
bool near(int yPx, int yBoundaryPx, int marginPx) {
  return std::llabs(static_cast<long long>(yPx) - yBoundaryPx) <= marginPx;
}

bool nearBound(const VehicleClassifier::HeightRange& range, double value, double bound, double marginM) {
  return range.present && std::fabs(value - bound) <= marginM;
}

struct Marginal {
  int marginalClass = -1;
  bool faTop = false;
  bool top = false;
};

// The four tests in their order; a later hit overwrites the class, so the over-marginal id wins.
Marginal marginalOf(const Row& row, double height, double faHeight, bool faTopNear, bool topNear, double marginM) {
  Marginal result;
  auto hit = [&result](bool& flag, int marginalClass) {
    flag = true;
    result.marginalClass = marginalClass;
  };
  const bool faSignPlus = row.faShieldLevelSign.present && row.faShieldLevelSign.value == 1;
  const bool faSignMinus = row.faShieldLevelSign.present && row.faShieldLevelSign.value == -1;
  const bool signPlus = row.shieldLevelSign.present && row.shieldLevelSign.value == 1;
  const bool signMinus = row.shieldLevelSign.present && row.shieldLevelSign.value == -1;
  if (row.underMarginalId >= 0) {
    if ((faSignPlus && faTopNear) || nearBound(row.faHeight, faHeight, row.faHeight.from, marginM))
      hit(result.faTop, row.underMarginalId);
    if ((signPlus && topNear) || nearBound(row.height, height, row.height.from, marginM))
      hit(result.top, row.underMarginalId);
  }
  if (row.overMarginalId >= 0) {
    if ((faSignMinus && faTopNear) || nearBound(row.faHeight, faHeight, row.faHeight.to, marginM))
      hit(result.faTop, row.overMarginalId);
    if ((signMinus && topNear) || nearBound(row.height, height, row.height.to, marginM))
      hit(result.top, row.overMarginalId);
  }
  return result;
}

}  // namespace

int VehicleClassifier::classify(int& vehicleClass, int& marginalClass, bool& faTopBoundMarginal,
                                bool& topBoundMarginal, int axleNumber, double height, double faHeight,
                                int faShieldLevelSign, int shieldLevelSign, int yFaTopPx, int yTopPx, int marginPx,
                                int yBoundaryPx, double marginM) const {
  int matchedRule = -1;
  {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    vehicleClass = unspecifiedClass_;
    marginalClass = -1;
    faTopBoundMarginal = false;
    topBoundMarginal = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const Row& row = rows_[i];
      if (!matches(row, axleNumber, height, faHeight, faShieldLevelSign, shieldLevelSign)) continue;
      matchedRule = static_cast<int>(i);
      vehicleClass = row.classId;
      const Marginal marginal = marginalOf(row, height, faHeight, near(yFaTopPx, yBoundaryPx, marginPx),
                                           near(yTopPx, yBoundaryPx, marginPx), marginM);
      marginalClass = marginal.marginalClass;
      faTopBoundMarginal = marginal.faTop;
      topBoundMarginal = marginal.top;
      break;
    }
  }
  try {
    MXLOG(mxlog::TRACE, "VehicleClassifier",
          "classify(axleNumber=%d, height=%.3f, faHeight=%.3f, faShieldLevelSign=%d, shieldLevelSign=%d) => %d; "
          "matched rule %d",
          axleNumber, height, faHeight, faShieldLevelSign, shieldLevelSign, vehicleClass, matchedRule);
  } catch (...) {
    // A throwing log listener must not take the pass down with it: the answer stands.
  }
  return 0;
}

}  // namespace tro

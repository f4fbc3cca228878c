// tro::SymmWheelTracker: the tracker kind that finds a wheel again by the radial symmetry of its
// rim. In the search rectangle it computes a map of symmetry-centre votes of the current frame
// (frame image 6, from image 7 with images 0 to 5 as work images), takes the column of the
// strongest vote and, in that column, the row whose vote weighted by a Gaussian around the
// wheel's previous centre row is largest. Size and score are kept.
//
// Settings (subtree "symm-wheel-tracker", besides the base's; absent or unparsable: default):
//   "sigmaX", "sigmaY"                 3.0  Gaussian scales of the structure tensor
//   "threshold"                        0.01 vote threshold of the symmetry map
//   "step"                             3    sample step of the vote; at least 1 (else init -31)
//   "sigma"                            3.0  px, pull toward the previous row; finite above 0 (else -31)
//   "min-confidence"                   0.01 smallest accepted map maximum
//   "min-overlap-frame-percentage"     60.0 rows of the box, in % of its size, that must lie in the
//                                           search rectangle; any column outside loses the wheel
// The base's "delta-x"/"delta-y" are narrowed by 0.5 (not below 0): with the defaults the search
// reaches one wheel size beyond the box. Logger "WheelTracker".
#pragma once

#include "qelvpsubsystems/wheel-tracker.h"

namespace tro {

class SymmWheelTracker : public WheelTracker {
 public:
  ~SymmWheelTracker() override = default;

  int init(const tbf::PSubsystemServices& ss) override;

  // On a symmetry map: the column of the first strict maximum in row order (from 0.0 at column 0);
  // false when that maximum is below minConfidence. Otherwise every row of that column is weighted
  // in place by exp(-d^2 / (2 sigma^2)), d = centreRow - row, and the row of the first strict
  // maximum (from 0.0 at row 0) is chosen.
  static bool locateSymmetryCentre(const DizImg* map, int centreRow, double sigma, double minConfidence, int& column,
                                   int& row);

 protected:
  int trackWheel(Wheel& wheel, const ruvo::TRect<int>& searchRect) override;

  double sigmaX_ = 3.0;
  double sigmaY_ = 3.0;
  int step_ = 3;
  float threshold_ = 0.01f;
  double sigma_ = 3.0;
  double minConfidence_ = 0.01;
  double minOverlapFramePercentage_ = 60.0;
};

}  // namespace tro

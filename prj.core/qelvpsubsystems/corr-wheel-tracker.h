// The correlation tracker kinds: a wheel is found again by matching an image of it (the template)
// against its search rectangle in the current frame with the zero-mean normalised
// cross-correlation (ruvo::findMaxCorrelation), on frames reduced by "scale". Wheel coordinates and
// search rectangles stay in the base's unscaled pixels; only the matching works on scaled images.
// After a match the wheel's score is the correlation and its size follows the template, so a
// template clipped at a border shrinks the wheel from then on.
//
// tro::PreviousFrameCorrWheelTracker cuts the template at tracking time from the previous frame at
// the wheel's box there (clipped to the search rectangle). tro::FirstFrameCorrWheelTracker keeps a
// reference image per wheel, cut from the current frame at every addWheel of that wheel; the
// reference leaves with its wheel (lost, jumping, removed, reset).
//
// Settings (subtree "corr-wheel-tracker", besides the base's; absent or unparsable: default):
//   "scale"      1.0  frame reduction; finite and above 0 (else init -31)
//   "threshold"  0.5  smallest accepted correlation (a score equal to it is accepted)
//   "x-step", "y-step"  2  steps of the template positions in scaled pixels; at least 1 (else -31)
// A template of less than one scaled pixel, or a first-frame wheel whose reference could not be
// cut, loses the wheel at its next tracking step. Logger "WheelTracker".
#pragma once

#include <memory>
#include <unordered_map>

#include "qelvpsubsystems/wheel-tracker.h"
#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/frame-part.h"

namespace tro {

class CorrWheelTracker : public WheelTracker {
 public:
  ~CorrWheelTracker() override = default;

  int init(const tbf::PSubsystemServices& ss) override;

 protected:
  int prepareImagesForCurrentFrame() override;
  // Matches templ in the scaled search rectangle: sets the wheel's centre, size and score, or size
  // 0 when it is lost. 0 or the negative status of the view or the search.
  int corrTrackWheel(Wheel& wheel, const ruvo::TRect<int>& searchRect, const DizImg* templ);
  // Each value of the rectangle multiplied by the scale and truncated.
  ruvo::TRect<int> scaled(const ruvo::TRect<int>& rect) const;

  ruvo::ImgScaler currentFrameScaler;
  double scale_ = 1.0;
  float threshold_ = 0.5f;
  int xStep_ = 2;
  int yStep_ = 2;
};

class PreviousFrameCorrWheelTracker : public CorrWheelTracker {
 public:
  ~PreviousFrameCorrWheelTracker() override = default;

  int init(const tbf::PSubsystemServices& ss) override;

 protected:
  int prepareImagesForNextFrame() override;
  int trackWheel(Wheel& wheel, const ruvo::TRect<int>& searchRect) override;

  ruvo::ImgScaler previousFrameScaler;
};

class FirstFrameCorrWheelTracker : public CorrWheelTracker {
 public:
  ~FirstFrameCorrWheelTracker() override = default;

  // kStatusFailed before the first frame; kStatusBadArgument (nothing added) for a box entirely
  // outside the frame; else 0.
  int addWheel(const Wheel& wheel) override;
  int removeWheel(const int& id) override;
  void reset() override;

  // The wheel's reference image; empty for an unknown id or a reference that could not be cut.
  tbf::PFramePart referenceOf(int id) const;

 protected:
  WheelTable::iterator eraseWheel(WheelTable::iterator it) override;
  int trackWheel(Wheel& wheel, const ruvo::TRect<int>& searchRect) override;

  std::unordered_map<int, tbf::PFramePart> references_;
};

}  // namespace tro

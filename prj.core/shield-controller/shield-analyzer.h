// tro::shieldcontroller::ShieldAnalyzer: the shield's debounced verdict "definitely visible" from
// the features of a frame. A feature weighs (y - ymin) / (ymax - ymin) * weight-asymmetry + 1 by
// the y of its dark cell's centre, so the lowest count 1 + weight-asymmetry times the highest;
// when all share one y each weighs 1. v = the weight of the features whose value is below 0 over
// the whole weight (0 for no features). A visible shield turns not visible at v >= hi or when
// the shield's bottom is definitely covered; a not visible one turns visible at v < lo. Every
// change is logged at TRACE ("definitelyVisible toggled, now TRUE|FALSE") and a raw frame is
// saved with that text as "raw-frame" (takeRawFrameSnapshot).
//
// Settings (own subtree, "shield-analyzer" below the shield controller): "definite-visibility-lo-
// threshold" (0.08), "definite-visibility-hi-threshold" (0.12), "weight-asymmetry" (10.0). A
// second init is refused with -4, the first settings kept. Logger "ShieldAnalyzer". Frame thread
// only, no locks.
#pragma once

#include "rerazud-services/shield-feature.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::shieldcontroller {

class ShieldAnalyzer : public tbf::AbstractSubsystem {
 public:
  int init(const tbf::PSubsystemServices& services) override;
  // Visible again.
  void reset();
  // The weighted share (0 .. 1) of the features that are not visible.
  double computeWeightedValue(const FeatureVector& features) const;
  // Updates the verdict. 0.
  int pushSignal(const FeatureVector& features, bool shieldBottomIsDefinitelyCovered);
  bool isDefinitelyVisible() const { return definitelyVisible; }

 private:
  double loThreshold = 0.08;
  double hiThreshold = 0.12;
  bool definitelyVisible = true;
  double weightAsymmetry = 10.0;
};

}  // namespace tro::shieldcontroller

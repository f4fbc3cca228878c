// tro::shieldcontroller::UnderShieldZoneCorrEstimator: judges the zone right under the shield,
// centred under the hull of the shield's vertices and beginning at its bottom edge, by the
// correlation of its current picture with a slowly learnt background. The zone is cut out of the
// frame, scaled by "scale" (nearest pixel / box mean) and taken as reals in 0 .. 1; the background
// averages those pictures over frame numbers with b = (1 - alpha)^(frame gap). A verdict compares
// the current picture with the background: with SA, SB the sums of squared deviations of both and
// SAB the sum of their co-deviations (single precision), and both pictures textured (min > 0.05,
// max > 0.1), r = 1 - |SAB| / sqrt(SA SB); zoneState 2 (clear) when r < corr-coeff-threshold,
// else 1 (covered); without texture, or with more overexposed pixels (>= 250) than allowed, 0.
//
// Settings: the shield's vertices (mandatory, below the root: "core.shield-controller.shield-*-
// vertex", mxprops::PropsError out of init when one is missing); own subtree
// ("under-shield-zone-estimator"): "roi-width" (40) and "roi-height" (40), each at least 1;
// "non-overexposed-points-quantile" (1.0); "background-filter-alpha" (0.3); "corr-coeff-threshold"
// (0.7); "scale" (0.5), above 0, and leaving the scaled zone at least 1 x 1.
//
// Statuses: 0; -4 a failed step (logged as a guarded call at CRITICAL), a zone not inside the
// frame (nothing read outside it), a call before init, a second init; -31 a bad zone size or
// scaled size. The zoneState of a failed call is unchanged. Logger "UnderShieldZoneCorrEstimator".
// Frame thread only, no locks.
#pragma once

#include <cstdint>
#include <limits>

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/image-stack.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::shieldcontroller {

class UnderShieldZoneCorrEstimator : public tbf::AbstractSubsystem {
 public:
  enum ZoneState : std::uint8_t {
    kUndetermined = 0,
    kCovered = 1,  // textured, but no longer like its background
    kClear = 2,
  };

  UnderShieldZoneCorrEstimator();

  int init(const tbf::PSubsystemServices& services) override;
  // frame: the corrected frame, 8-bit with one channel.
  int updateBg(const DizImg* frame, int frameNo);
  int estimateContrast(const DizImg* frame, int frameNo);
  // Forgets the background; zoneState 0. The status of freeing the background (0).
  int reset();

  ZoneState getZoneState() const { return zoneState; }
  const ruvo::TRect<int>& getRoi() const { return roi; }
  // r of the last verdict that reached the correlation; NaN before one.
  double getCorrDistance() const { return corrDistance; }
  // The background and the current zone picture (reals), for inspection.
  const DizImg* getBackground() const { return bgFilter.getValue(); }
  const DizImg* getCurrentZone() const { return bgConverter.getValue(); }

 private:
  // 0, -1 (zone outside the frame), -4 or -31 (before init).
  int prepareFrameRoi(const DizImg* frame);
  double estimateOverexposure() const;
  bool hasBackground() const { return bgFilter.getValue()->data != nullptr; }

  ruvo::ImgExpFilter bgFilter;
  ruvo::ImgConverter8uTo32f bgConverter;
  ruvo::InterFramesCorEstimator corrEstimator;
  double nonOverexposedPointsQuantile = 1.0;
  double corrCoeffThreshold = 0.7;
  ruvo::ImgScaler scaler;
  ruvo::TRect<int> roi{0, 0, -1, -1};
  ZoneState zoneState = kUndetermined;
  double corrDistance = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace tro::shieldcontroller

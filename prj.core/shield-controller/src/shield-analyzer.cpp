/*
 * Decides with hysteresis whether the shield is visible, from the weighted share of features with
 * a negative value. pushSignal compares that share with a threshold chosen by the previous
 * verdict, stores the new verdict and, on a change, logs it and requests a raw frame snapshot.
 */
#include "shield-controller/shield-analyzer.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "mxlog/mxlog.h"
#include "shield-controller/raw-frame-snapshot.h"

namespace tro::shieldcontroller {

namespace {
constexpr const char* kLogger = "ShieldAnalyzer";
}

int ShieldAnalyzer::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef config = services().getMyConfig();
  loThreshold = config.get<double>("definite-visibility-lo-threshold", 0.08);
  hiThreshold = config.get<double>("definite-visibility-hi-threshold", 0.12);
  weightAsymmetry = config.get<double>("weight-asymmetry", 10.0);
  initialized = true;
  return 0;
}

void ShieldAnalyzer::reset() { definitelyVisible = true; }

double ShieldAnalyzer::computeWeightedValue(const FeatureVector& features) const {
  // No features count as nothing hidden; this also avoids dividing by a zero total.
  if (features.empty()) return 0;
  const auto [low, high] = std::minmax_element(features.begin(), features.end(), [](const Feature& a, const Feature& b) {
    return a.blackPoint.y < b.blackPoint.y;
  });
  const int yMin = low->blackPoint.y;
  // In 64 bits: the span of any two ints fits.
  const std::int64_t span = std::int64_t{high->blackPoint.y} - yMin;
  double hidden = 0, total = 0;
  for (const Feature& f : features) {
    // One row of features has no span to grade by: each then weighs 1, the plain share.
    const double w = span == 0 ? 1.0
                               : static_cast<double>(std::int64_t{f.blackPoint.y} - yMin) / static_cast<double>(span) *
                                         weightAsymmetry +
                                     1;
    // With weightAsymmetry 10 and black points at y 100, 150 and 200 the weights are 1, 6 and 11.
    // If just the lowest is negative, the share is 11/18, about 0.61.
    total += w;
    if (f.value < 0) hidden += w;
  }
  return hidden / total;
}

int ShieldAnalyzer::pushSignal(const FeatureVector& features, bool shieldBottomIsDefinitelyCovered) {
  const bool old = definitelyVisible;
  if (shieldBottomIsDefinitelyCovered) {
    definitelyVisible = false;
  } else {
    const double v = computeWeightedValue(features);
    // With the defaults a visible shield stays visible until the share reaches 0.12 and returns
    // below 0.08; a share of 0.10 keeps either verdict.
    definitelyVisible = old ? v < hiThreshold : v < loThreshold;
  }
  if (definitelyVisible != old) {
    const std::string message = std::string("definitelyVisible toggled, now ") + (definitelyVisible ? "TRUE" : "FALSE");
    MXLOG(mxlog::TRACE, kLogger, "%s", message.c_str());
    if (services_) takeRawFrameSnapshot(services(), message, "");
  }
  return 0;
}

}  // namespace tro::shieldcontroller

// The correlation step shared by both correlation kinds, their settings and the current-frame
// scaler.
#include "qelvpsubsystems/corr-wheel-tracker.h"

#include <algorithm>
#include <cmath>

#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "ruvoimgprc/image-correlation.h"

namespace tro {

int CorrWheelTracker::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kWheelTrackerLogger, WheelTracker::init(ss));
  const mxprops::PTree::ConstRef config = ss->getMyConfig();
  const double newScale = config.get("scale", 1.0);
  threshold_ = static_cast<float>(config.get("threshold", 0.5));
  xStep_ = config.get("x-step", 2);
  yStep_ = config.get("y-step", 2);
  // A refused scale used to leave matching on unscaled frames without a word, and a step below 1
  // failed every frame that tracked a wheel.
  if (!std::isfinite(newScale) || newScale <= 0) return refuseSetting("scale", "a finite number above 0");
  if (xStep_ < 1) return refuseSetting("x-step", "at least 1");
  if (yStep_ < 1) return refuseSetting("y-step", "at least 1");
  if (currentFrameScaler.init(newScale) < 0) return refuseSetting("scale", "a finite number above 0");
  scale_ = newScale;
  return 0;
}

int CorrWheelTracker::prepareImagesForCurrentFrame() {
  const int status = currentFrameScaler.pushFrame(frameImage(kCurrentFrameImage));
  return status < 0 ? status : 0;
}

ruvo::TRect<int> CorrWheelTracker::scaled(const ruvo::TRect<int>& rect) const {
  const auto scale = [this](int value) { return static_cast<int>(std::trunc(value * scale_)); };
  return {scale(rect.x), scale(rect.y), scale(rect.width), scale(rect.height)};
}

int CorrWheelTracker::corrTrackWheel(Wheel& wheel, const ruvo::TRect<int>& rect, const DizImg* templ) {
  const ruvo::TRect<int> area = scaled(rect);
  // A template of less than one pixel has nothing to match; one larger than the view cannot fit.
  if (templ == nullptr || templ->data == nullptr || templ->width < 1 || templ->height < 1 ||
      templ->width > area.width || templ->height > area.height) {
    wheel.size = 0;
    return 0;
  }
  DizImg view{};
  int status = GetDizImageRegion(&view, currentFrameScaler.getValue(), area.x, area.y, area.width, area.height);
  if (status < 0) return status;
  ruvo::TPoint<int> offset;
  float score = 0.0f;
  status = ruvo::findMaxCorrelation(offset, score, &view, templ, xStep_, yStep_);
  if (status < 0) return status;
  if (score < threshold_) {
    wheel.size = 0;
    return 0;
  }
  const int size = std::min(static_cast<int>(std::trunc(templ->width / scale_)),
                            static_cast<int>(std::trunc(templ->height / scale_)));
  wheel.score = score;
  wheel.x = static_cast<int>(std::trunc((offset.x + area.x) / scale_)) + size / 2;
  wheel.y = static_cast<int>(std::trunc((offset.y + area.y) / scale_)) + size / 2;
  wheel.size = size;
  return 0;
}

}  // namespace tro

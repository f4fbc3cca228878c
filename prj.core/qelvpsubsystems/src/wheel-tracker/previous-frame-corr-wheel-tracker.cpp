// The previous-frame correlation kind: the template is the wheel's box in the previous frame,
// clipped to the search rectangle, cut at tracking time.
#include <algorithm>
#include <cstdint>

#include "mxlog/mxlog.h"
#include "qelvpsubsystems/corr-wheel-tracker.h"
#include "rerazud-services/subsystem-status.h"

namespace tro {

int PreviousFrameCorrWheelTracker::init(const tbf::PSubsystemServices& ss) {
  const int status = CorrWheelTracker::init(ss);
  // A refused setting keeps its own status, so the caller learns which key to mend.
  if (status == kStatusBadConfig) return status;
  if (status < 0) {
    MXLOG(mxlog::CRITICAL, kWheelTrackerLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d", "CorrWheelTracker::init(ss)",
          status);
    return kStatusFailed;
  }
  return previousFrameScaler.init(scale_) < 0 ? refuseSetting("scale", "a finite number above 0") : 0;
}

int PreviousFrameCorrWheelTracker::prepareImagesForNextFrame() {
  const int status = previousFrameScaler.pushFrame(frameImage(kCurrentFrameImage));
  return status < 0 ? status : 0;
}

int PreviousFrameCorrWheelTracker::trackWheel(Wheel& wheel, const ruvo::TRect<int>& rect) {
  const std::int64_t h = wheel.size / 2;
  const std::int64_t left = std::max<std::int64_t>(wheel.x - h, rect.x);
  const std::int64_t top = std::max<std::int64_t>(wheel.y - h, rect.y);
  const std::int64_t width = overlapLength(wheel.x - h, wheel.size, rect.x, rect.width);
  const std::int64_t height = overlapLength(wheel.y - h, wheel.size, rect.y, rect.height);
  if (width <= 0 || height <= 0) {
    wheel.size = 0;
    return 0;
  }
  const ruvo::TRect<int> scaledPrediction = scaled(
      {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)});
  if (scaledPrediction.width < 1 || scaledPrediction.height < 1) {
    wheel.size = 0;
    return 0;
  }
  DizImg wheelImage{};
  QEL_LOGGED_GUARDED_CALL_AS(kWheelTrackerLogger,
                             GetDizImageRegion(&wheelImage, previousFrameScaler.getValue(), scaledPrediction.x,
                                               scaledPrediction.y, scaledPrediction.width, scaledPrediction.height));
  return corrTrackWheel(wheel, rect, &wheelImage);
}

}  // namespace tro

// The frame step: binding to the camera, the first frame, brightness measurement and the wheel
// step. Means are rounded as (sum + n / 2) / n in integer arithmetic. Regions that cannot be
// measured (the zone or the margins' region empty or outside the frame) are reported once at the
// first frame and replaced by the whole frame, so a bad setting never fails every frame.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "camera-controller/camera-controller.h"
#include "dd/dd.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/subsystem-status.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "videosources/dd-video-source.h"

namespace tro {

namespace {

constexpr const char* kLogger = "CameraController";

// The sum of a row of 8-bit pixels. The image mean runs over nearly the whole frame on every
// frame, where a byte-at-a-time loop took a quarter of an empty frame's time; the vector sums of
// absolute differences against zero give the same integer sum 32 pixels at a time.
uint64_t rowSum(const uint8_t* row, int width) {
  __m256i sums = _mm256_setzero_si256();
  int x = 0;
  // Only whole blocks of 32 bytes are loaded, so nothing past the end of the row is read. A width
  // of 100 takes three blocks, 96 pixels, and the byte loop at the end adds the other 4.
  for (; x + 32 <= width; x += 32) {
    // The unaligned load is needed because a region may start at any column of the frame.
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    // Each 64-bit lane gains the sum of 8 pixels, at most 8 * 255 = 2040 a step, so no int width
    // can overflow it.
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(pixels, _mm256_setzero_si256()));
  }
  alignas(32) uint64_t slots[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(slots), sums);
  uint64_t sum = slots[0] + slots[1] + slots[2] + slots[3];
  for (; x < width; ++x) sum += row[x];
  return sum;
}

// The rounded mean of an 8-bit one-channel region.
int roundedMean(const DizImg& region) {
  // This count is the divisor below, so the region must not be empty; updateImageSum() and
  // updateZoneSum() check that before they call. The cast comes first so that the product is
  // formed in 64 bits.
  const int64_t n = static_cast<int64_t>(region.width) * region.height;
  uint64_t sum = 0;
  for (int y = 0; y < region.height; ++y) {
    sum += rowSum(region.data + static_cast<ptrdiff_t>(y) * region.stride, region.width);
  }
  // Adding half the count rounds halves up: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3,
  // where plain division would give 2.
  return static_cast<int>((static_cast<int64_t>(sum) + n / 2) / n);
}

// The right and bottom edges are tested by subtraction because x + width could overflow int with
// large settings. In a frame 200 pixels wide, a width of 50 allows x from 0 to 150. An empty
// rectangle fails.
bool insideFrame(const ruvo::TRect<int>& r, const DizImg& frame) {
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x <= frame.width - r.width &&
         r.y <= frame.height - r.height;
}

}  // namespace

// pushFrame() calls this ahead of its other work, so the handle follows the source. A source
// without a usable camera type clears settings_.enabled yet returns 0, which lets the brightness
// measurement go on without camera control.
int CameraController::updateCamId(IVideoSource* source) {
  auto* device = dynamic_cast<DDVideoSource*>(source);
  if (device == nullptr) {
    // The warning depends on the flag that it then clears, so an offline source is reported once
    // and not at every frame. A null source also ends here, since dynamic_cast of null gives null.
    if (settings_.enabled) {
      MXLOG(mxlog::WARNING, kLogger, "IVideoSource is not DDVideoSource. CameraController will be disabled");
      settings_.enabled = false;
    }
    return 0;
  }
  ddType type = DD_NULL_DEVICE;
  if (ddGetDeviceType(device->getDevice(), &type) != 0) return kStatusBadArgument;
  if (type != DD_UEYE_CAMERA) {
    MXLOG(mxlog::ERROR, kLogger, "ddType is not ddUEyeCamera but %s. CameraController will be disabled permanently",
          ddTypeToString(type));
    settings_.enabled = false;
    return 0;
  }
  void* data = nullptr;
  if (ddGetPrivateData(device->getDevice(), &data) != 0 || data == nullptr) {
    MXLOG(mxlog::ERROR, kLogger, "ddGetPrivateData() failed. CameraController willbe disabled permanently");
    settings_.enabled = false;
    return kStatusBadArgument;
  }
  cameraHandle_ = *static_cast<const uint32_t*>(data);
  return 0;
}

// Fixes the zone and margins that later frames are measured with. A frame of the wrong format
// returns before firstFrameDone_ is set, so pushFrame() comes back here with the next frame, by
// then with camera control off.
int CameraController::firstFrame(const DizImg* frame) {
  if (frame == nullptr || frame->element_type != TYP_UINT8 || frame->channels != 1) {
    MXLOG(mxlog::ERROR, kLogger, "Frame format is wrong. CameraController will be disabled permanently");
    settings_.enabled = false;
    return kStatusBadArgument;
  }
  const ruvo::TRect<int>& zone = settings_.zone;
  zoneRect_ = zone;
  // A negative number anywhere in the zone selects the whole frame without an error: "0 0 -5 10"
  // on a 120x110 frame becomes 0, 0, 120, 110. A zero size goes to the error branch instead.
  if (zone.x < 0 || zone.y < 0 || zone.width < 0 || zone.height < 0) {
    zoneRect_ = {0, 0, frame->width, frame->height};
  } else if (!insideFrame(zone, *frame)) {
    MXLOG(mxlog::ERROR, kLogger,
          "SUK_ZONE x=%d y=%d w=%d h=%d is empty or not inside the %dx%d frame; the whole frame is measured", zone.x,
          zone.y, zone.width, zone.height, frame->width, frame->height);
    zoneRect_ = {0, 0, frame->width, frame->height};
  }
  // Margins come off both sides: 20 and 10 on a 200x160 frame leave 160x140 at (20, 10). A
  // negative margin, or one of half the frame or more, fails the test below.
  const ruvo::TRect<int> inner{settings_.imageXMargin, settings_.imageYMargin,
                               frame->width - 2 * settings_.imageXMargin, frame->height - 2 * settings_.imageYMargin};
  imageXMargin_ = inner.x;
  imageYMargin_ = inner.y;
  if (!insideFrame(inner, *frame)) {
    MXLOG(mxlog::ERROR, kLogger,
          "Image region x=%d y=%d w=%d h=%d (image_x_margin, image_y_margin) is empty or not inside the %dx%d frame; "
          "the whole frame is measured",
          inner.x, inner.y, inner.width, inner.height, frame->width, frame->height);
    imageXMargin_ = 0;
    imageYMargin_ = 0;
  }
  MXLOG(mxlog::TRACE, kLogger, "SUK_ZONE: x=%d y=%d w=%d h=%d", zoneRect_.x, zoneRect_.y, zoneRect_.width,
        zoneRect_.height);
  if (settings_.enabled) cameraInit();
  // Set even when control is disabled, because measuring needs the rectangles chosen above but not
  // the camera.
  firstFrameDone_ = true;
  return 0;
}

// The order matters here: measure() fills the means that the blocking rule and the target shift
// read. The frame handed to firstFrame() is not measured, and later frames are measured even when
// they lead to no adjustment.
int CameraController::pushFrame(IVideoSource* source, const DizImg* frame, int frameNo) {
  if (!initialized) return kStatusFailed;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, updateCamId(source));
  currentFrame_ = frame;
  bool exitFrame = false;
  if (passInProgress_) {
    if (!firstFrameDone_) return firstFrame(frame);
    prevPassInProgress_ = true;
  } else {
    sendStateEventIfDue(frame);
    if (!firstFrameDone_) return firstFrame(frame);
    // The flag is cleared right after it is read, so exitFrame holds for just one frame, the first
    // one outside a pass.
    exitFrame = prevPassInProgress_;
    prevPassInProgress_ = false;
  }
  const bool passInProgress = passInProgress_;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, measure(frame, passInProgress, exitFrame));
  publishMeasurement();

  if (imageSum_ < settings_.imageLowerVal) {
    raiseAlert(TooDark, "Image too dark");
    // Once set, this lasts for the rest of the pass even if the brightness recovers, so the pass
    // does not block adjustments again. The next frame outside a pass clears it.
    if (passInProgress) tooDarkInPass_ = true;
  }
  if (!passInProgress) tooDarkInPass_ = false;
  blockedByPass_ = passInProgress && !setupMode_ && settings_.blockByPass && !tooDarkInPass_;
  // A blocked controller must not leave the iris moving, so it is stopped here, before the frame
  // counter can end the step. A movement under shieldDecision_ is left alone.
  if (blockedByPass_ && irisMoving_ && settings_.enabled && !shieldDecision_) stopIris();

  // After a frame that goes on, the next everyFrame frames only count up: with 5, one frame in six
  // passes, and with 0 each frame does. The measurement and alerts above are not thinned out.
  if (everyFrameCounter_ < settings_.everyFrame) {
    ++everyFrameCounter_;
    return 0;
  }
  everyFrameCounter_ = 0;
  if (!settings_.enabled) return 0;
  // While calibration attempts remain, calibration takes the frame, and neither the targets nor
  // the normal adjustment run.
  if (settings_.calibrateAttempts > 0) return doPushCalibrationFrame(frame, frameNo);

  // The targets follow the mean of the whole pass. By now measure() has cleared the pass sums but
  // kept both pass means for this use, and the shift comes before adjustCamera() runs.
  if (exitFrame) {
    if (settings_.useWheels) {
      const int wheelPassMean = wheelPassMean_;
      const int wheel_lower_val = settings_.wheelLowerVal;
      const int wheel_upper_val = settings_.wheelUpperVal;
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, adjustTargets(wheelPassMean, wheel_lower_val, wheel_upper_val));
    } else {
      const int zoneSumPassMean = zoneSumPassMean_;
      const int pass_lower_val = settings_.passLowerVal;
      const int pass_upper_val = settings_.passUpperVal;
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, adjustTargets(zoneSumPassMean, pass_lower_val, pass_upper_val));
    }
  }
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, adjustCamera());
  publishAdjustment();
  // A value set by adjustOnWheels() therefore lasts until the next frame that gets this far.
  wheelMean_ = -1;
  return 0;
}

// Despite its name, imageSum_ receives a rounded mean from 0 to 255, taken inside the margins.
int CameraController::updateImageSum(const DizImg* frame) {
  DizImg roi{};
  const int image_x_margin = imageXMargin_;
  const int image_y_margin = imageYMargin_;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&roi, frame, image_x_margin, image_y_margin,
                                                        frame->width - 2 * image_x_margin,
                                                        frame->height - 2 * image_y_margin));
  if (roi.width <= 0 || roi.height <= 0) return kStatusBadArgument;
  imageSum_ = roundedMean(roi);
  return 0;
}

int CameraController::updateZoneSum(const DizImg* frame) {
  DizImg roi{};
  const ruvo::TRect<int>& SUK_ZONE = zoneRect_;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger,
                             GetDizImageRegion(&roi, frame, SUK_ZONE.x, SUK_ZONE.y, SUK_ZONE.width, SUK_ZONE.height));
  if (roi.width <= 0 || roi.height <= 0) return kStatusBadArgument;
  // The old value moves over only once the region is known to be usable, so a failed frame leaves
  // both values as they were.
  prevZoneSum_ = zoneSum_;
  zoneSum_ = roundedMean(roi);
  return 0;
}

int CameraController::updateShieldVals(const DizImg* frame, const ruvo::TRect<int>& shieldRect) {
  DizImg roi{};
  const double shield_height_factor = settings_.shieldHeightFactor;
  // The height is cut to a whole number exactly as in the check in measure(). Both must keep the
  // same expression, or the region read would differ from the one checked. A height of 60 at
  // factor 0.75 gives 45 rows.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&roi, frame, shieldRect.x, shieldRect.y, shieldRect.width,
                                                        static_cast<int>(shieldRect.height * shield_height_factor)));
  int hist[256] = {};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ruvo::computeImageHistogram8u1(hist, &roi));
  int64_t total = 0;
  for (const int count : hist) total += count;
  // Returns the first level whose running count exceeds the limit. With 1000 pixels and a quantile
  // of 0.05 the limit is 50, so the level holding the 51st darkest pixel is returned. At quantile
  // 1.0 nothing exceeds the limit and the result is 255.
  const auto quantileLevel = [&](double quantile) {
    const auto limit = static_cast<int64_t>(static_cast<double>(total) * quantile);
    int64_t running = 0;
    for (int level = 0; level < 256; ++level) {
      running += hist[level];
      if (running > limit) return level;
    }
    return 255;
  };
  shieldDarkVal_ = quantileLevel(settings_.shieldDarkQuantile);
  shieldBrightVal_ = quantileLevel(settings_.shieldBrightQuantile);
  shieldDarkValid_ = true;
  shieldBrightValid_ = true;
  return 0;
}

int CameraController::measure(const DizImg* frame, bool passInProgress, bool exitFrame) {
  if (frame == nullptr) return kStatusBadArgument;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, updateImageSum(frame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, updateZoneSum(frame));

  // Cleared first, so that a frame without a usable rectangle does not pass off the previous
  // shield levels as current.
  shieldDarkValid_ = false;
  shieldBrightValid_ = false;
  const mxprops::PTree::Ref& data = services().getRootData();
  // The property tree's rectangle form: four integers separated by white space, nothing else.
  const boost::optional<ruvo::TRect<int>> shieldRect =
      data.getOptional<ruvo::TRect<int>>("vp.shield-controller.current-shield-rect");
  // A rectangle that leaves the frame, or whose measured part is empty, is not measured this frame.
  if (shieldRect && insideFrame({shieldRect->x, shieldRect->y, shieldRect->width,
                                 static_cast<int>(shieldRect->height * settings_.shieldHeightFactor)},
                                *frame)) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, updateShieldVals(frame, *shieldRect));
  }

  if (passInProgress) {
    passZoneSum_ += zoneSum_;
    ++passZoneCount_;
    zoneSumPassMean_ = passZoneSum_ / passZoneCount_;
    // No wheel measured in this pass: -1, which no target shift follows.
    wheelPassMean_ = passWheelCount_ > 0 ? passWheelSum_ / passWheelCount_ : -1;
    // Frames in a pass stop here, so shieldCorrectionMode_ keeps its state until the pass is over.
    return 0;
  }
  if (exitFrame) {
    passZoneSum_ = passZoneCount_ = passWheelSum_ = passWheelCount_ = 0;
  }
  const int overexposure = data.getOptional<int>("vp.shield-controller.overexposure-value").value_or(0);
  // The two limits form a hysteresis. With a guard of 10 and an upper value of 20, a reading of 21
  // turns correction on, 15 leaves it as it was, and 9 turns it off. A missing value counts as 0.
  if (overexposure < settings_.shieldBlackGuardVal) shieldCorrectionMode_ = false;
  const bool overexposed = overexposure > settings_.shieldBlackUpperVal;
  if (const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services())) {
    monitoring->setShieldOverexposure(overexposed);
  }
  if (overexposed) {
    raiseAlert(ShieldOverexposure, "Shield overexposure detected");
    shieldCorrectionMode_ = true;
  }
  return 0;
}

int CameraController::adjustOnWheels(const PWheelPack& wheels, const DizImg* frame) {
  if (!passInProgress_) return 0;
  if (const int status = AssureDizImageIsValid(frame); status < 0) return status;
  if (!wheels) return kStatusBadArgument;
  std::vector<Wheel> sorted;
  for (const Wheel& wheel : wheels->wheels) {
    if (!wheel.rejected) sorted.push_back(wheel);
  }
  // Sorting by x lets the loop below compare each wheel with the last group only.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Wheel& a, const Wheel& b) { return a.x < b.x; });
  std::vector<ruvo::TRect<int>> groups;
  for (const Wheel& wheel : sorted) {
    const int half = wheel.size / 2;
    const ruvo::TRect<int> square{wheel.x - half, wheel.y - half, wheel.size, wheel.size};
    if (!groups.empty()) {
      ruvo::TRect<int>& g = groups.back();
      // A wheel joins when its centre lies in the group's box, which then grows to hold its
      // square. Wheels of size 40 at x 50 and 60 give 30..70, then 30..80; one at 150 starts a new
      // group.
      if (g.x <= wheel.x && wheel.x < g.x + g.width && g.y <= wheel.y && wheel.y < g.y + g.height) {
        const int right = std::max(g.x + g.width, square.x + square.width);
        const int bottom = std::max(g.y + g.height, square.y + square.height);
        g.x = std::min(g.x, square.x);
        g.y = std::min(g.y, square.y);
        g.width = right - g.x;
        g.height = bottom - g.y;
        continue;
      }
    }
    groups.push_back(square);
  }
  double total = 0.0;
  int counted = 0;
  for (const ruvo::TRect<int>& g : groups) {
    const int left = std::max(g.x, 0);
    const int top = std::max(g.y, 0);
    const int right = std::min(g.x + g.width, frame->width);
    const int bottom = std::min(g.y + g.height, frame->height);
    // A group wholly outside the frame would give a negative size, so it is raised to 0 and
    // skipped below.
    const ruvo::TRect<int> comp{left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
    // A group clipped to nothing has no brightness.
    if (comp.width == 0 || comp.height == 0) continue;
    double avg = 0.0;
    using ruvo::averageImageRegion;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, averageImageRegion(frame, &comp, &avg));
    total += avg;
    ++counted;
  }
  // With nothing measured, wheelMean_ and the pass sums stay untouched, and the division below
  // never sees zero.
  if (counted == 0) return 0;
  wheelMean_ = static_cast<int>(total / counted);
  // The sum of the group means is stored with the group count, so each group weighs the same in
  // the pass mean whatever its area. Groups of 40 and 160 add 200 and 2, which gives 100.
  passWheelSum_ += static_cast<int>(total);
  passWheelCount_ += counted;
  return 0;
}

}  // namespace tro

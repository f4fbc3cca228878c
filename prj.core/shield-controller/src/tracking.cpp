// The per-frame tracking of the shield and the search for its offset.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "camera-controller/camera-controller.h"
#include "mxlog/mxlog.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/subsystem-status.h"
#include "shield-controller/shield-controller.h"
#include "stopwatch/dizstopwatch.h"

DizStopwatch gsw_ShieldController("gsw_ShieldController", __FILE__, __LINE__, "ShieldController::pushFrame");
DizStopwatch gsw_ShieldFindBestOffset("gsw_ShieldFindBestOffset", __FILE__, __LINE__,
                                      "ShieldController::findBestOffset");

namespace tro::shieldcontroller {

namespace {
constexpr const char* kTrackLogger = "ShieldController";

// The task search is background work whose result is taken whenever it arrives, while a frame has
// a budget: on a core that both want, the search must give way to the frame loop at once instead
// of taking its share of the core (it costs many frames' worth of work). The lowest priority does
// that; where it cannot be set, the search runs as before.
void yieldToFrames() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19); }

// The offsets of the search without a recogniser: what shifting a copy of the features, reading
// their pixels and estimating the contrast give, computed from the unshifted features in place.
// An offset that puts a point outside the frame is skipped, as the shift skips it. Used only where
// that path cannot fail otherwise: a recogniser, an empty feature list, a frame that is not one
// 8-bit channel or a feature already outside the frame unshifted keep the general path.
class PlainOffsetSearch {
 public:
  PlainOffsetSearch(const FeaturesNN* recogniser, const FeatureVector& features, const DizImg* frame,
                    double minFeatureContrast, bool trustNnRecognizer)
      : features_(features), frame_(frame), minFeatureContrast_(minFeatureContrast), trustNnRecognizer_(trustNnRecognizer) {
    if (recogniser != nullptr || features.empty() || frame == nullptr || frame->data == nullptr ||
        AssureDizImageFits(frame, TYP_UINT8, 1) != 0)
      return;
    minX_ = minY_ = std::numeric_limits<int>::max();
    maxX_ = maxY_ = std::numeric_limits<int>::min();
    pixelOffsets_.reserve(2 * features.size());
    for (const Feature& f : features) {
      for (const ruvo::TPoint<int>& p : {f.whitePoint, f.blackPoint}) {
        if (p.x < 0 || p.y < 0 || p.x >= frame->width || p.y >= frame->height) return;
        minX_ = std::min(minX_, p.x);
        maxX_ = std::max(maxX_, p.x);
        minY_ = std::min(minY_, p.y);
        maxY_ = std::max(maxY_, p.y);
        pixelOffsets_.push_back(std::int64_t{p.y} * frame->stride + p.x);
      }
    }
    usable_ = true;
    // The usual settings: no recogniser's verdicts and a contrast bound at or below zero, so a
    // feature is visible exactly where its bright cell reads brighter.
    brighterIsVisible_ = minFeatureContrast <= 0 &&
                         std::none_of(features.begin(), features.end(), [](const Feature& f) { return f.nnRecognized; });
  }

  bool usable() const { return usable_; }

  // The visible fraction at (dx, dy): 1, or 0 when a point falls outside the frame.
  int fractionAt(double& fraction, int dx, int dy) const {
    if (std::int64_t{minX_} + dx < 0 || std::int64_t{minY_} + dy < 0 || std::int64_t{maxX_} + dx >= frame_->width ||
        std::int64_t{maxY_} + dy >= frame_->height)
      return 0;
    const std::uint8_t* pixels = shifted(dx, dy);
    int visible = 0;
    if (brighterIsVisible_) {
      for (std::size_t i = 0; i < features_.size(); ++i)
        visible += pixels[pixelOffsets_[2 * i]] > pixels[pixelOffsets_[2 * i + 1]] ? 1 : 0;
    } else {
      for (std::size_t i = 0; i < features_.size(); ++i)
        if (!covered(features_[i], pixels[pixelOffsets_[2 * i]], pixels[pixelOffsets_[2 * i + 1]])) ++visible;
    }
    fraction = static_cast<double>(visible) / static_cast<double>(features_.size());
    return 1;
  }

  // The mean contrast at (dx, dy), an offset fractionAt took.
  double contrastAt(int dx, int dy) const {
    const std::uint8_t* pixels = shifted(dx, dy);
    double sum = 0;
    int counted = 0;
    for (std::size_t i = 0; i < features_.size(); ++i) {
      const Feature& f = features_[i];
      const std::uint8_t white = pixels[pixelOffsets_[2 * i]], black = pixels[pixelOffsets_[2 * i + 1]];
      if (covered(f, white, black) && !trustNnRecognizer_) continue;
      sum += f.nnRecognized ? f.nnVisibleProbability : contrastOf(white, black);
      ++counted;
    }
    return counted == 0 ? 0.0 : sum / counted;
  }

 private:
  const std::uint8_t* shifted(int dx, int dy) const {
    return static_cast<const std::uint8_t*>(frame_->data) + std::int64_t{dy} * frame_->stride + dx;
  }
  static double contrastOf(std::uint8_t white, std::uint8_t black) {
    const double w = white, b = black;
    return white != black ? std::abs(w - b) / (w + b) : 0.0;
  }
  bool covered(const Feature& f, std::uint8_t white, std::uint8_t black) const {
    if (f.nnRecognized) return f.nnCovered;
    if (white <= black) return true;
    // With white > black the contrast is above zero, so a bound at or below zero needs no division.
    return !(minFeatureContrast_ < 0) && !(contrastOf(white, black) > minFeatureContrast_);
  }

  const FeatureVector& features_;
  const DizImg* frame_;
  double minFeatureContrast_;
  bool trustNnRecognizer_;
  bool usable_ = false;
  bool brighterIsVisible_ = false;
  int minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
  std::vector<std::int64_t> pixelOffsets_;  // white, black of each feature, unshifted
};
}  // namespace

int ShieldController::pushFrame(const DizImg* frame, int t, bool passInProgress) {
  DizStopwatchControl timing(gsw_ShieldController);
  const int fits = AssureDizImageFits(frame, TYP_UINT8, 1);
  if (fits < 0) return fits;
  if (fits != 0) return kStatusBadArgument;
  if (origFeatures.empty()) return 0;
  if (!geometryInitialized) {
    MXLOG(mxlog::ERROR, kTrackLogger, "Geometry not initialized");
    return kStatusBadConfig;
  }
  if (!topologyInitialized) {
    MXLOG(mxlog::ERROR, kTrackLogger, "Topology not initialized");
    return kStatusBadConfig;
  }
  smoothOverexposure(t, passInProgress);
  // In 64 bits: a frame number near the int32 limit plus the period must not wrap around.
  if (!passInProgress && searchTask && searchTask->finished) {
    // A task search has ended: its result counts from this frame on, like a search made here.
    const std::unique_ptr<SearchTask> task = std::move(searchTask);
    if (task->thread.joinable()) task->thread.join();
    QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, task->status);
    const int previousDx = dxOpt, previousDy = dyOpt;
    dxOpt = task->dx;
    dyOpt = task->dy;
    nyOpt = task->ny;
    QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, applySearchOutcome(previousDx, previousDy, task->fraction, &task->frame));
  }
  if (!passInProgress && cfg.searchPeriod > 0 &&
      (std::int64_t{t} >= std::int64_t{lastSearchFrame} + cfg.searchPeriod || t < lastSearchFrame)) {
    if (!searchRecognizer) {
      QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, searchOffset(frame, t));
    } else if (!searchTask) {
      QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, startOffsetSearch(frame, t));
    }
  }
  return trackFrame(frame, t, passInProgress);
}

ShieldController::~ShieldController() { waitForOffsetSearch(); }

void ShieldController::waitForOffsetSearch() {
  if (searchTask && searchTask->thread.joinable()) searchTask->thread.join();
}

int ShieldController::startOffsetSearch(const DizImg* frame, int t) {
  auto task = std::make_unique<SearchTask>();
  task->pixels.resize(static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height));
  for (int y = 0; y < frame->height; ++y)
    std::memcpy(task->pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame->width),
                static_cast<const std::uint8_t*>(frame->data) + static_cast<std::int64_t>(y) * frame->stride,
                static_cast<std::size_t>(frame->width));
  if (WrapSolidBufferWithDizImage(&task->frame, task->pixels.data(), frame->width, frame->height, 1, TYP_UINT8) !=
      NO_ERRORS)
    return kStatusBadArgument;
  task->dx = dxOpt;
  task->dy = dyOpt;
  task->features = origFeatures;
  const int cellHeight = services().getMyData().get<int>("cell-height", 0);
  lastSearchFrame = t;
  SearchTask* running = task.get();
  running->thread = std::thread([this, running, cellHeight] {
    yieldToFrames();
    running->status = findBestOffsetWith(searchRecognizer.get(), cellHeight, running->dx, running->dy, running->fraction,
                                         running->ny, running->features, &running->frame, cfg.searchDx, cfg.searchDy);
    running->finished = true;
  });
  searchTask = std::move(task);
  ++searchesStarted;
  return 0;
}

void ShieldController::smoothOverexposure(int t, bool passInProgress) {
  const int v = overexposureValue;
  if (passInProgress) {
    if (!passStartHandled) {
      overexposureFilter = OverexposureFilter{0.001, 0, 0, false};
      passStartHandled = true;
    }
    return;
  }
  if (passStartHandled) {
    passStartHandled = false;
    return;
  }
  OverexposureFilter& f = overexposureFilter;
  if (!f.initialised) {
    f = {f.alpha, static_cast<double>(t), static_cast<double>(v), true};
    overexposureValueFiltered = v;
  } else {
    const double k = std::pow(1 - f.alpha, t - f.lastFrame);
    f.lastFrame = t;
    f.value = k * f.value + (1 - k) * v;
    // Beyond int's range the truncation is undefined; such a value is out of bounds anyway.
    overexposureValueFiltered = std::isfinite(f.value) && std::abs(f.value) < 1e9 ? static_cast<int>(f.value) : -1;
    if (overexposureValueFiltered < 0 || overexposureValueFiltered > 255) {
      MXLOG(mxlog::ERROR, kTrackLogger, "overexposureValueFiltered=%d out of bounds, resetting to overexposureValue=%d",
            overexposureValueFiltered, v);
      f = {f.alpha, static_cast<double>(t), static_cast<double>(v), true};
      overexposureValueFiltered = v;
    }
  }
  const mxprops::PTree::Ref data = services().getMyData();
  data.set("overexposure-value-filtered", overexposureValueFiltered);
  data.set("is-overexposed-filtered", cfg.overexposureThreshold < overexposureValueFiltered);
}

int ShieldController::searchOffset(const DizImg* frame, int t) {
  nyOpt = 0;
  const int previousDx = dxOpt, previousDy = dyOpt;
  double fractionOpt = 0;
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger,
                             findBestOffset(dxOpt, dyOpt, fractionOpt, nyOpt, origFeatures, frame, cfg.searchDx, cfg.searchDy));
  lastSearchFrame = t;
  return applySearchOutcome(previousDx, previousDy, fractionOpt, frame);
}

int ShieldController::applySearchOutcome(int previousDx, int previousDy, double fractionOpt, const DizImg* frame) {
  if (fractionOpt > cfg.successfulSearchVisibleFractionThreshold) {
    const int changeX = dxOpt - previousDx, changeY = dyOpt - previousDy;
    const int shift = std::max(std::abs(changeX), std::abs(changeY));
    if (shift >= cfg.logOffset)
      MXLOG(mxlog::TRACE, kTrackLogger, "Shield shifted (%d, %d) relative to previous position", changeX, changeY);
    if (shift >= cfg.alertOffset)
      tro::sendBadImageCoreAlert(services(), "Shield shifted by " + std::to_string(shift), frame, &lastShiftAlertTime);
    publishShieldPlace();
    reportShieldShift(true);
  } else {
    dxOpt = previousDx;
    dyOpt = previousDy;
    MXLOG(mxlog::WARNING, kTrackLogger, "Shield search unsuccessful: fractionOpt=%.3f < threshold=%.3f", fractionOpt,
          cfg.successfulSearchVisibleFractionThreshold);
    reportShieldShift(false);
  }
  if (featuresNNRecognizer) QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, featuresNNRecognizer->prepareShieldTransform(dxOpt, dyOpt));
  return 0;
}

void ShieldController::reportShieldShift(bool found) const {
  if (const PCoreMonitoringService monitor = lookupCoreMonitoringService(services()))
    monitor->setShieldShift(found, dxOpt, dyOpt, nyOpt);
}

int ShieldController::trackFrame(const DizImg* frame, int t, bool passInProgress) {
  currentFeatures = origFeatures;
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, shiftFeatures(currentFeatures, frame, dxOpt, dyOpt));
  heightSignal.zoneCenterX = getShieldCenterX();
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, evalFeatures(currentFeatures, frame));
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, updateFeatures(currentFeatures));
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, updateFeaturesGraph(currentFeatures));
  if (cfg.filterShieldFeaturesContrastEnabled)
    QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, filterShieldFeaturesContrast(passInProgress));
  if (cfg.featuresDilatationEnabled) dilateShieldFeatures(currentFeatures);
  if (cfg.removeNonConnectedCoveredFeatures) removeNonConnectedComponents(currentFeatures);
  if (cfg.estimateOverexposedFeatures) filterOverexposedFeatures(currentFeatures);

  const mxprops::PTree::Ref data = services().getMyData();
  int yTop = -1;
  bool yTopOver = false, yTopUnder = false;
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, computeYTopFiltered(currentFeatures, yTop, yTopOver, yTopUnder));
  data.set("is-shield-over", yTopOver);
  heightSignal.put(t, yTop);
  HeightMeterPoint& point = heightSignal.points[t];
  point.yTopOver = yTopOver;
  point.yTopUnder = yTopUnder;

  double overexposure = 0;
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, estimateOverexposure(overexposure, currentFeatures));
  overexposureValue = static_cast<int>(overexposure);
  data.set("overexposure-value", overexposureValue);
  data.set("is-overexposed", cfg.overexposureThreshold < overexposureValue);

  bool shieldBottomIsDefinitelyCovered = false;
  if (underShieldZoneEstimator) {
    if (isBottomFeaturesCoveredOrOverexposed(currentFeatures)) {
      QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, underShieldZoneEstimator->estimateContrast(frame, t));
      shieldBottomIsDefinitelyCovered = underShieldZoneEstimator->getZoneState() == UnderShieldZoneCorrEstimator::kCovered;
    } else if (!passInProgress) {
      QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, underShieldZoneEstimator->updateBg(frame, t));
    }
  }
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, shieldAnalyzer.pushSignal(currentFeatures, shieldBottomIsDefinitelyCovered));
  const bool visible = shieldAnalyzer.isDefinitelyVisible();
  data.set("is-definitely-visible", visible);

  double coveredOverexposedRate = 0;
  if (!visible)
    QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, estimateCoveredFeaturesOveresposure(coveredOverexposedRate, currentFeatures));
  data.set("is-covered-part-overexposed", cfg.coveredFeaturesOverexposureRateThreshold > 0 &&
                                              coveredOverexposedRate > cfg.coveredFeaturesOverexposureRateThreshold);

  int duration = 0;
  if (visible && wasDefinitelyVisible) {
    duration = t - visibleSince;
  } else if (visible) {
    visibleSince = t;
  }
  wasDefinitelyVisible = visible;
  if (duration > cfg.monitoringMinVisibleDurationF) reportShieldShift(true);
  return 0;
}

int ShieldController::findBestOffset(int& dxBest, int& dyBest, double& fractionOpt, int& nyBest,
                                     const FeatureVector& features, const DizImg* frame, int searchDx, int searchDy) {
  return findBestOffsetWith(featuresNNRecognizer.get(), services().getMyData().get<int>("cell-height", 0), dxBest, dyBest,
                            fractionOpt, nyBest, features, frame, searchDx, searchDy);
}

int ShieldController::findBestOffsetWith(FeaturesNN* recogniser, int cellHeight, int& dxBest, int& dyBest,
                                         double& fractionOpt, int& nyBest, const FeatureVector& features,
                                         const DizImg* frame, int searchDx, int searchDy) const {
  DizStopwatchControl timing(gsw_ShieldFindBestOffset);
  fractionOpt = 0;
  nyBest = 0;
  double contrastAtZero = 0, fractionAll = 0, contrastAll = 0;
  // Without a recogniser an offset is only the pixel pairs it reads: they are read in place,
  // without a shifted copy of the features per offset (a search tries some 18,000 offsets on the
  // frame thread).
  const PlainOffsetSearch plain(recogniser, features, frame, cfg.minFeatureContrast, cfg.trustNnRecognizer);
  const int n = cfg.searchAdditionalCellsN;
  for (int ny = -n; ny <= n; ++ny) {
    for (int dx = -searchDx; dx <= searchDx; ++dx) {
      const int centreDy = 2 * cellHeight * ny;
      for (int dy = centreDy - searchDy; dy <= centreDy + searchDy; ++dy) {
        double contrast = 0, fraction = 0;
        if (plain.usable()) {
          if (plain.fractionAt(fraction, dx, dy) == 0) continue;
          // An offset below both best fractions changes nothing: its contrast is not needed.
          if ((ny != 0 || fraction < fractionOpt) && fraction < fractionAll) continue;
          contrast = plain.contrastAt(dx, dy);
        } else {
          const int r = tryAnOffsetWith(recogniser, contrast, fraction, features, frame, dx, dy);
          QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, r);
          if (r == 0) continue;
        }
        if (ny == 0 && (fraction > fractionOpt || (fraction == fractionOpt && contrast > contrastAtZero))) {
          dxBest = dx;
          dyBest = dy;
          fractionOpt = fraction;
          contrastAtZero = contrast;
        }
        if (fraction > fractionAll || (fraction == fractionAll && contrast > contrastAll)) {
          fractionAll = fraction;
          contrastAll = contrast;
          nyBest = ny;
        }
      }
    }
  }
  return 0;
}

int ShieldController::tryAnOffset(double& contrast, double& fraction, const FeatureVector& features, const DizImg* frame,
                                  int dx, int dy) {
  return tryAnOffsetWith(featuresNNRecognizer.get(), contrast, fraction, features, frame, dx, dy);
}

int ShieldController::tryAnOffsetWith(FeaturesNN* recogniser, double& contrast, double& fraction,
                                      const FeatureVector& features, const DizImg* frame, int dx, int dy) const {
  FeatureVector copy = features;
  if (recogniser && recogniser->prepareShieldTransform(dx, dy) < 0) return 0;
  if (shiftFeaturesWith(recogniser, copy, frame, dx, dy) < 0) return 0;
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, evalFeaturesWith(recogniser, copy, frame));
  QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, estimateContrast(contrast, fraction, copy));
  return 1;
}

}  // namespace tro::shieldcontroller

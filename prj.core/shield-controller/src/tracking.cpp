// The per-frame tracking of the shield and the search for its offset.
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera-controller/camera-controller.h"
#include "mxlog/mxlog.h"
#include "rerazud-services/core-monitoring.h"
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
}  // namespace

int ShieldController::pushFrame(const DizImg* frame, int t, bool passInProgress) {
  DizStopwatchControl timing(gsw_ShieldController);
  const int fits = AssureDizImageFits(frame, TYP_UINT8, 1);
  if (fits < 0) return fits;
  if (fits != 0) return -1;
  if (origFeatures.empty()) return 0;
  if (!geometryInitialized) {
    MXLOG(mxlog::ERROR, kTrackLogger, "Geometry not initialized");
    return -31;
  }
  if (!topologyInitialized) {
    MXLOG(mxlog::ERROR, kTrackLogger, "Topology not initialized");
    return -31;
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
    return -1;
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
  const int n = cfg.searchAdditionalCellsN;
  for (int ny = -n; ny <= n; ++ny) {
    for (int dx = -searchDx; dx <= searchDx; ++dx) {
      const int centreDy = 2 * cellHeight * ny;
      for (int dy = centreDy - searchDy; dy <= centreDy + searchDy; ++dy) {
        double contrast = 0, fraction = 0;
        const int r = tryAnOffsetWith(recogniser, contrast, fraction, features, frame, dx, dy);
        QEL_LOGGED_GUARDED_CALL_AS(kTrackLogger, r);
        if (r == 0) continue;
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

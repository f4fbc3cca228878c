/*
 * Detects an object by comparing each cell of a grid with that cell's learnt background. init
 * places the grid around the shield's right side and builds the cells; pushFrame scales and
 * converts the region, feeds the cells and condenses their statistics into one presence value.
 * That value feeds back twice: it is the fallback for doubtful cells in the next frame, and the
 * flag derived from it selects the target weight with which the backgrounds learn.
 */
#include "pass-detector/celled-corr-obj-detector.h"

#include "mxlog/mxlog.h"
#include "nyrimgprc/scale.h"
#include "pass-detector/pass-detector-records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

namespace tro::passdetector {

namespace {

constexpr const char* kLogger = "CelledCorrObjDetector";
// 251/255 in single precision: a current pixel at or above it counts as overexposed.
constexpr float kOverexposedLevel = 251.0f / 255.0f;
// Frame pixels that every cell needs in each direction.
constexpr int kMinCellPixels = 30;

}  // namespace

// Rates a cell by its decorrelation from the background, or by a substitute where the correlation
// would mean little. G is the enter threshold and P the previous presence. The flag in the result
// tells the two kinds apart, since aggregateCellStats leaves substitutes out of the presence
// value.
CellValue cellValue(const CellStats& s, double G, double P) {
  const float mx = std::max(s.bgEnergy, s.curEnergy);
  const float mn = std::min(s.bgEnergy, s.curEnergy);
  const float d = std::fabs(s.bgMean - s.curMean);
  // With more than a fifth of the pixels overexposed, the cell gives no new evidence and repeats
  // the previous presence.
  if (s.unsaturatedFraction < 0.8) return {P, false};
  // Both images are nearly flat, so the means decide alone: a difference under 0.1 reads as no
  // object, one over 0.3 as active, and anything between keeps the previous presence.
  if (mx < 0.05) return {d < 0.1 ? 0.0 : d > 0.3 ? G : P, false};
  // One image is practically flat. Leaving here also keeps the divisor below away from zero, as
  // both energies are then at least 0.001.
  if (mn < 0.001) return {mx < 0.1 && d < 0.1 ? 0.0 : d > 0.3 ? G : P, false};
  if (mn < 0.025 && d < 0.1 && mx < 0.1) return {P, false};
  // Energies 0.04 and 0.09 with covariance 0.03 give 1 - 0.03 / 0.06 = 0.5. The absolute value
  // makes an inverted pattern count as correlated.
  const float h = 1.0f - std::fabs(s.covariance) / std::sqrt(s.bgEnergy * s.curEnergy);
  return {h, true};
}

// Takes the second largest decorrelation, so among several measured cells a single outlier cannot
// raise the presence: 0.9, 0.6 and 0.2 give 0.6. One measured cell is averaged with the previous
// presence, so 0.2 and 0.8 give 0.5, and without a measured cell the previous value stands.
CelledAggregate aggregateCellStats(const std::vector<CellStats>& stats, double enterThreshold, double previousPresence) {
  CelledAggregate result;
  result.presenceValue = previousPresence;
  double overexposedSum = 0;
  std::vector<double> decorrelations;
  decorrelations.reserve(stats.size());
  for (const CellStats& s : stats) {
    const CellValue h = cellValue(s, enterThreshold, previousPresence);
    if (h.decorrelation) decorrelations.push_back(h.value);
    // Substitutes count here as well: a cell rated G sits exactly on the threshold and is active.
    if (h.value >= enterThreshold) {
      ++result.activeCells;
      overexposedSum += s.overexposedFraction;
    }
  }
  std::sort(decorrelations.begin(), decorrelations.end(), std::greater<>());
  result.overexposedMean = result.activeCells > 0 ? overexposedSum / result.activeCells : 0.0;
  if (decorrelations.size() == 1)
    result.presenceValue = (previousPresence + decorrelations[0]) * 0.5;
  else if (decorrelations.size() >= 2)
    result.presenceValue = decorrelations[1];
  return result;
}

CelledCorrObjDetector::CelledCorrObjDetector() {
  corAlpha = objCorAlpha = corBeta = objCorBeta = -1.0;
  enterThreshold = exitThreshold = 1.0;
}

CorObjDetectorCell::CorObjDetectorCell(const ruvo::TRect<int>& cellRoi, const BgFilterParams& params) : roi(cellRoi) {
  bgFilter.beta = params.corBeta;
  bgFilter.alpha = params.corAlpha;
  bgFilter.betaObject = params.objCorBeta;
}

// The filter is fed before the estimator reads its value, so the frame is compared with the
// background as it stands after this push. The frame must hold single-precision values, since the
// rows are read as float below.
int CorObjDetectorCell::pushFrame(const DizImg* frame, int /*frameNo*/, bool updateBgModel) {
  DizImg frame_roi{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&frame_roi, frame, roi.x, roi.y, roi.width, roi.height));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, bgFilter.pushFrame(&frame_roi, updateBgModel));
  // The estimator's own status is not examined: its statistics of a failed push stay as they were.
  (void)corEstimator.push(bgFilter.getValue(), &frame_roi);
  const ruvo::InterFramesCorEstimator::Corr& c = corEstimator.corr;
  stats.bgEnergy = c.sumSqDev1;
  stats.curEnergy = c.sumSqDev2;
  stats.bgMean = c.mean1;
  stats.curMean = c.mean2;
  stats.covariance = c.sumCoDev;
  stats.unsaturatedFraction = c.nonOverexposedFraction;
  std::int64_t overexposed = 0;
  for (int y = 0; y < frame_roi.height; ++y) {
    const auto* row = reinterpret_cast<const float*>(frame_roi.data + static_cast<std::ptrdiff_t>(y) * frame_roi.stride);
    for (int x = 0; x < frame_roi.width; ++x) overexposed += row[x] >= kOverexposedLevel ? 1 : 0;
  }
  // Turns the count into a share of the cell's area: 30 bright pixels in a cell of 15 x 20 give
  // 0.1.
  stats.overexposedFraction = static_cast<float>(overexposed) / static_cast<double>(roi.width * roi.height);
  return 0;
}

// Succeeds once; a further call returns kFailedStep and leaves the built cells alone. The flag
// initialized is set last, so pushFrame refuses to work after an attempt that stopped early.
int CelledCorrObjDetector::init(const tbf::PSubsystemServices& ss) {
  if (initialized) return kFailedStep;
  services_ = ss;
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  // The cell size divides by the counts and the scale, so settings that leave no cell are refused
  // before anything is built.
  constexpr std::pair<const char*, int> kCounts[] = {{"vertical-cells-count", 4}, {"horizontal-cells-count", 3}};
  for (const auto& [key, defaultCount] : kCounts) {
    const int count = config.get<int>(key, defaultCount);
    if (count < 1) {
      MXLOG(mxlog::ERROR, kLogger, "%s must be at least 1, is %d", key, count);
      return kBadConfiguration;
    }
  }
  const double scale = config.get<double>("frame-scale", 0.5);
  if (!std::isfinite(scale) || scale <= 0) {
    MXLOG(mxlog::ERROR, kLogger, "frame-scale must be a positive number, is %g", scale);
    return kBadConfiguration;
  }
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, initRoi());
  scaledRoi = {static_cast<int>(corrRoi.x * scale), static_cast<int>(corrRoi.y * scale),
               static_cast<int>(corrRoi.width * scale), static_cast<int>(corrRoi.height * scale)};
  const BgFilterParams params = readBgFilterParams(services().getRootConfig().getSubtree("core.pass-detector.corr-detector"));
  // The default grid of 90 x 160 frame pixels becomes 45 x 80 at scale 0.5, so a cell has 15 x 20
  // pixels. The divisions truncate, and leftover columns on the right and rows at the bottom
  // belong to no cell.
  const int cellWidth = scaledRoi.width / horizontalCellsCount;
  const int cellHeight = scaledRoi.height / verticalCellsCount;
  if (cellWidth < 1 || cellHeight < 1) {
    MXLOG(mxlog::ERROR, kLogger, "frame-scale %g leaves a cell of %d x %d pixels", scale, cellWidth, cellHeight);
    // initRoi has already appended its zone, so the refusal takes it back.
    sensorsRoi.clear();
    return kBadConfiguration;
  }
  corAlpha = params.corAlpha;
  objCorAlpha = params.objCorAlpha;
  corBeta = params.corBeta;
  objCorBeta = params.objCorBeta;
  cells.clear();
  // Cell positions are relative to the scaled region, not to the frame, because the cells are fed
  // the converted region.
  for (int r = 0; r < verticalCellsCount; ++r) {
    std::vector<std::shared_ptr<CorObjDetectorCell>> row;
    for (int c = 0; c < horizontalCellsCount; ++c)
      row.push_back(std::make_shared<CorObjDetectorCell>(
          ruvo::TRect<int>{c * cellWidth, r * cellHeight, cellWidth, cellHeight}, params));
    cells.push_back(std::move(row));
  }
  // One entry per cell, in the row by row order in which pushFrame fills them.
  cellStats.assign(static_cast<std::size_t>(verticalCellsCount) * horizontalCellsCount, CellStats{});
  enterThreshold = config.get<double>("celled-corr-enter-threshold", 0.7);
  exitThreshold = config.get<double>("celled-corr-exit-threshold", 0.45);
  frameOverexposureThreshold = config.get<double>("frame-overexposure-threshold", 0.6);
  initialized = true;
  return 0;
}

// Centres the grid on the shield's right side, starting a quantile of the shield's height above
// its bottom: y 100, height 200 and quantile 0.1 give 280. The result is then clipped to the wheel
// rows and the frame width.
int CelledCorrObjDetector::initRoi() {
  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  const ruvo::TRect<int> shieldRect = readShieldRect(root);
  const int wheelTop = root.get<int>("core.wheel-roi-y-top");
  const int wheelBottom = root.get<int>("core.wheel-roi-y-bottom");
  const int frameWidth = root.get<int>("core.corrected-frame-width");
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  const double q = config.get<double>("shield-bottom-intersect-quantile", 0.1);
  const std::int64_t cellWidth = config.get<int>("cell-width", 30);
  const std::int64_t cellHeight = config.get<int>("cell-height", 40);
  verticalCellsCount = config.get<int>("vertical-cells-count", 4);
  horizontalCellsCount = config.get<int>("horizontal-cells-count", 3);
  // Computed in 64 bits and doubles, so extreme settings fail the size check instead of wrapping.
  const double top = shieldRect.y + shieldRect.height * (1 - q);
  // A top that is not finite or is too large for an exact cast is replaced by wheelTop, which is
  // the lower bound anyway.
  const std::int64_t y = std::max<std::int64_t>(std::isfinite(top) && std::fabs(top) < 1e15 ? static_cast<std::int64_t>(top)
                                                                                             : wheelTop,
                                                wheelTop);
  const std::int64_t gridWidth = cellWidth * horizontalCellsCount;
  const std::int64_t x = std::max<std::int64_t>(std::int64_t{shieldRect.x} + shieldRect.width - gridWidth / 2, 0);
  const std::int64_t width = std::min<std::int64_t>(x + gridWidth, frameWidth - 1) - x;
  const std::int64_t height = std::min<std::int64_t>(y + cellHeight * verticalCellsCount, wheelBottom) - y;
  corrRoi = {static_cast<int>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX)),
             static_cast<int>(std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX)),
             static_cast<int>(std::clamp<std::int64_t>(width, INT32_MIN, INT32_MAX)),
             static_cast<int>(std::clamp<std::int64_t>(height, INT32_MIN, INT32_MAX))};
  // The size is checked after clipping. The default width of 3 x 30 = 90 pixels meets the limit
  // exactly, so clipping even one column makes init fail.
  if (width < std::int64_t{horizontalCellsCount} * kMinCellPixels || height < std::int64_t{verticalCellsCount} * kMinCellPixels)
    return kBadConfiguration;
  sensorsRoi.push_back(corrRoi);
  return 0;
}

int CelledCorrObjDetector::pushFrame(const DizImg* frame, int frameNo, bool updateBgModel) {
  if (!initialized) return kBadConfiguration;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, AssureDizImageIsValid(frame));
  DizImg frame_roi{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&frame_roi, frame, corrRoi.x, corrRoi.y, corrRoi.width, corrRoi.height));
  // The scaled image is made once, in the format of the first frame, and reused for later ones.
  if (!scaledFrameReady) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(scaledFrameRoi, frame, scaledRoi.width, scaledRoi.height));
    scaledFrameReady = true;
  }
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(scaledFrameRoi, &frame_roi, QO_PIXEL));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, frameConverter.pushFrame(scaledFrameRoi));
  bool updateBgModelIfInitialized = false;
  if (updateBgModel) {
    // A frame that is nearly black or nearly white as a whole (a flash, a dead exposure) does not
    // teach the cells' backgrounds; cells without one still take it.
    float avg = 0;
    DizImg avg_wrap{};
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, WrapScalarWithDizImage(&avg_wrap, &avg, TYP_REAL32));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(&avg_wrap, frameConverter.getValue(), QO_PIXEL));
    // Both limits are inclusive for learning apart from rounding: an average from 0.01 to 0.99
    // teaches the backgrounds. A NaN passes the first test but fails the second.
    updateBgModelIfInitialized = !(avg < 0.01) && avg <= 0.99;
  }
  std::size_t index = 0;
  for (const auto& row : cells)
    for (const std::shared_ptr<CorObjDetectorCell>& c : row) {
      QEL_LOGGED_GUARDED_CALL_AS(
          kLogger, c->pushFrame(frameConverter.getValue(), frameNo, c->initialized() ? updateBgModelIfInitialized : updateBgModel));
      cellStats[index++] = c->stats;
    }
  // The old presenceValue goes in as the fallback for doubtful cells, so it must not be
  // overwritten before this call.
  const CelledAggregate a = aggregateCellStats(cellStats, enterThreshold, presenceValue);
  overexposedMean = a.overexposedMean;
  // A threshold of 0 or below switches the overexposure report off.
  publishOverexposed(frameOverexposureThreshold > 0 && overexposedMean > frameOverexposureThreshold);
  presenceValue = a.presenceValue;
  const bool flag = nextObjectFlag(objectFlag, presenceValue, enterThreshold, exitThreshold);
  // The weights are rewritten only on a change of the flag and hold until the next one.
  if (flag != objectFlag) {
    objectFlag = flag;
    setCellsTargetWeight(flag ? objCorAlpha : corAlpha);
  }
  services().getMyData().set("has-object", objectFlag);
  return 0;
}

// Clears the flag without passing through the change branch of pushFrame, so the normal target
// weight has to be restored here for each cell.
void CelledCorrObjDetector::reset() {
  for (const auto& row : cells)
    for (const std::shared_ptr<CorObjDetectorCell>& c : row) {
      c->reset();
      c->bgFilter.alpha = corAlpha;
    }
  objectFlag = false;
  overexposedMean = 0;
  // Publishing goes through the services that init supplies, hence the guard.
  if (initialized) publishOverexposed(false);
}

void CelledCorrObjDetector::publishOverexposed(bool overexposed) {
  services().getMyData().set("is-corr-frame-overexposed", overexposed);
}

void CelledCorrObjDetector::setCellsTargetWeight(double weight) {
  for (const auto& row : cells)
    for (const std::shared_ptr<CorObjDetectorCell>& c : row) c->bgFilter.alpha = weight;
}

}  // namespace tro::passdetector

// tro::passdetector::CelledCorrObjDetector ("celled"): a grid of small cells in a region that starts
// in the lower part of the shield and reaches down towards the wheel region, centred on the shield's
// right edge. The region is resampled by "frame-scale" (ScaleImage, QO_PIXEL), each cell keeps its
// own adaptive background, and the second-largest decorrelation of the reliable cells, with
// hysteresis, is the presence. Also publishes "is-corr-frame-overexposed": whether the active cells
// are overexposed on average beyond "frame-overexposure-threshold".
//
// Own settings: "shield-bottom-intersect-quantile" (0.1), "cell-width" (30), "cell-height" (40),
// "vertical-cells-count" (4), "horizontal-cells-count" (3), "frame-scale" (0.5),
// "celled-corr-enter-threshold" (0.7), "celled-corr-exit-threshold" (0.45),
// "frame-overexposure-threshold" (0.6); the background parameters as every kind reads them; root
// keys (no default): the shield vertices, "core.wheel-roi-y-top", "core.wheel-roi-y-bottom",
// "core.corrected-frame-width". Counts below 1, a scale that is not a positive finite number, or a
// scaled cell under 1 x 1 pixel make init answer -31 after an ERROR naming the key; a region of
// fewer than 30 frame pixels per cell either way makes it answer -4. Published: "has-object" and
// "is-corr-frame-overexposed". getQualityIndicator and getMotionSignal answer 0. Logger
// "CelledCorrObjDetector".
#pragma once

#include "pass-detector/cor-object-detector.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/image-stack.h"
#include "ruvoimgprc/scoped-dizimg.h"

#include <memory>
#include <vector>

namespace tro::passdetector {

// Statistics of one cell's background and current image (float image, 1.0 is the byte 255); the
// sums are not divided by the pixel count.
struct CellStats {
  float bgEnergy = 0;
  float curEnergy = 0;
  float bgMean = 0;
  float curMean = 0;
  float covariance = 0;
  double unsaturatedFraction = 0;  // share where min(background, image) < 254/255
  double overexposedFraction = 0;  // share of current pixels >= 251/255
};

class CorObjDetectorCell {
 public:
  CorObjDetectorCell(const ruvo::TRect<int>& roi, const BgFilterParams& params);

  // frame: the float image of the grid region. 0 or -4 after a logged failure.
  int pushFrame(const DizImg* frame, int frameNo, bool updateBgModel);
  void reset() { bgFilter.reset(); }
  bool initialized() const { return bgFilter.getValue()->data != nullptr; }

  ruvo::InterFramesCorEstimator corEstimator;
  ruvo::AdaptiveImgExpFilter bgFilter;
  CellStats stats;
  ruvo::TRect<int> roi;
};

// The value H of one cell with enter threshold G and the previous presence P: P where the statistics
// say nothing (mostly saturated, flat, or barely textured and unchanged), 0 for a flat cell that did
// not change, G for one whose flat brightness jumped by more than 0.3, else its decorrelation
// 1 - |covariance| / sqrt(bgEnergy curEnergy) in single precision, which alone enters the list D.
struct CellValue {
  double value = 0;
  bool decorrelation = false;
};
CellValue cellValue(const CellStats& stats, double G, double P);

// The result of one frame's aggregation over the cells' statistics.
struct CelledAggregate {
  double presenceValue = 0;
  double overexposedMean = 0;
  int activeCells = 0;
};

// Steps 9 to 12 of the celled frame: each record's value H, the active cells (H >= enterThreshold)
// and their mean overexposed share, and the new presence from the sorted decorrelations
// (previousPresence when there is none).
CelledAggregate aggregateCellStats(const std::vector<CellStats>& stats, double enterThreshold, double previousPresence);

class CelledCorrObjDetector : public CorObjectDetector {
 public:
  CelledCorrObjDetector();
  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* frame, int frameNo, bool updateBgModel) override;
  void reset() override;
  double getQualityIndicator() const override { return 0; }
  double getMotionSignal() const override { return 0; }

  // Computes corrRoi and appends it to sensorsRoi: 0 or -31.
  int initRoi();

  const ruvo::TRect<int>& getCorrRoi() const { return corrRoi; }
  const ruvo::TRect<int>& getScaledRoi() const { return scaledRoi; }
  const std::vector<std::vector<std::shared_ptr<CorObjDetectorCell>>>& getCells() const { return cells; }
  const std::vector<CellStats>& getCellStats() const { return cellStats; }
  double getPresenceValue() const { return presenceValue; }
  double getOverexposedMean() const { return overexposedMean; }

 private:
  void publishOverexposed(bool overexposed);
  void setCellsTargetWeight(double weight);

  std::vector<std::vector<std::shared_ptr<CorObjDetectorCell>>> cells;
  ruvo::TRect<int> corrRoi{};
  ruvo::TRect<int> scaledRoi{};
  int verticalCellsCount = 0;
  int horizontalCellsCount = 0;
  ruvo::ImgConverter8uTo32f frameConverter;
  bool scaledFrameReady = false;
  Scoped_DizImg scaledFrameRoi;
  std::vector<CellStats> cellStats;
  double presenceValue = 0;
  double frameOverexposureThreshold = 0;
  double overexposedMean = 0;
};

}  // namespace tro::passdetector

// The filters and estimates that the per-frame tracking applies to the evaluated features.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"
#include "shield-controller/shield-controller.h"

namespace tro::shieldcontroller {

namespace {
// Shared by the guarded calls and the error log in the code below.
constexpr const char* kFilterLogger = "ShieldController";
// Saturation of a darker value, independent of "overexposure-feature-threshold".
constexpr int kSaturated = 250;

// One smoothing step of a feature's value. The old value always weighs 1 - "feature-alpha", also
// when the new one weighs the visible state's own alpha.
float smoothStep(float zeroOffset, float value, float alpha, float featureAlpha, float old) {
  // With equal alphas a constant value settles at zeroOffset + value. Otherwise it settles at
  // (zeroOffset + value) * alpha / featureAlpha, so value 1, offset 0, alpha 0.2 and featureAlpha
  // 0.1 approach 2.
  return (zeroOffset + value) * alpha + (1 - featureAlpha) * old;
}

// The sign of value is the verdict, and exactly 0 counts as visible.
bool isCovered(const Feature& f) { return f.value < 0; }
// High only when both points are bright: 240 and 255 give 240, but 30 and 255 give 30.
int darkerValue(const Feature& f) { return std::min(f.blackValue, f.whiteValue); }

// Overwrites value alone, filteredValue keeps what it had. The indices are not range-checked, so
// they must belong to this vector.
void setValues(FeatureVector& features, const std::vector<std::int32_t>& indices, float value) {
  for (const std::int32_t i : indices) features[static_cast<std::size_t>(i)].value = value;
}
}  // namespace

// origFeatures carries the filter memory from call to call and is matched to current by index, so
// both must keep the same order. On a size mismatch neither is touched.
int ShieldController::updateFeatures(FeatureVector& current) {
  if (current.size() != origFeatures.size()) return kStatusBadArgument;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const float s =
        smoothStep(cfg.featureZeroOffset, current[i].value, cfg.featureAlpha, cfg.featureAlpha, origFeatures[i].filteredValue);
    origFeatures[i].filteredValue = s;
    current[i].filteredValue = s;
  }
  return 0;
}

// Rebuilds the tallies that the dilation, the component removal and the overexposure filter read.
// Those steps change feature values but not the tallies, so this has to run again before a later
// step can see their changes.
int ShieldController::updateFeaturesGraph(const FeatureVector& current) {
  for (auto& row : featureGraph) {
    for (FeatureGraphEdge& edge : row) {
      edge.hasCovered = false;
      edge.overexposed = false;
      edge.visibleCount = 0;
      edge.coveredCount = 0;
      for (const std::int32_t i : edge.featureIndices) {
        const Feature& f = current[static_cast<std::size_t>(i)];
        ++(isCovered(f) ? edge.coveredCount : edge.visibleCount);
        if (darkerValue(f) >= cfg.overexposureFeatureThreshold) edge.overexposed = true;
      }
      edge.hasCovered = edge.coveredCount > 0;
    }
  }
  return 0;
}

// While the analyzer is sure that the shield is visible, visibleFeatures learns a baseline;
// otherwise a weighted share of that baseline is subtracted from the current features. With weight
// 0.5 and baseline 1, a value of 1 becomes 0.5 and a value of -1 becomes -1.5.
int ShieldController::filterShieldFeaturesContrast(bool passInProgress) {
  if (currentFeatures.size() != visibleFeatures.size()) return kStatusBadArgument;
  QEL_LOGGED_GUARDED_CALL_AS(kFilterLogger, shieldAnalyzer.pushSignal(currentFeatures, false));
  const bool definitelyVisible = shieldAnalyzer.isDefinitelyVisible();
  // During a pass the baseline stays frozen, and the current features are left unsubtracted as
  // well.
  if (definitelyVisible && passInProgress) return 0;
  if (definitelyVisible) {
    for (std::size_t i = 0; i < currentFeatures.size(); ++i) {
      const float s = smoothStep(cfg.featureZeroOffset, currentFeatures[i].value, cfg.visibleShieldFeaturesAlpha,
                                 cfg.featureAlpha, visibleFeatures[i].filteredValue);
      visibleFeatures[i].filteredValue = s;
      // The subtraction below uses both fields of the baseline, so value has to follow the
      // filtered result.
      visibleFeatures[i].value = s;
    }
    return 0;
  }
  const float w = cfg.visibleShieldFeaturesWeight;
  for (std::size_t i = 0; i < currentFeatures.size(); ++i) {
    currentFeatures[i].value -= w * visibleFeatures[i].value;
    currentFeatures[i].filteredValue -= w * visibleFeatures[i].filteredValue;
  }
  return 0;
}

// An edge with a visible majority turns all its features visible; a tie such as 3 to 3, or an edge
// without features, changes nothing. The votes come from the stored tallies, so the order of the
// edges does not matter.
int ShieldController::dilateShieldFeatures(FeatureVector& current) {
  for (const auto& row : featureGraph)
    for (const FeatureGraphEdge& edge : row)
      if (edge.coveredCount < edge.visibleCount) setValues(current, edge.featureIndices, 1.0f);
  return 0;
}

// Clears covered minorities that the neighbouring cells do not support. An edge with 2 covered
// features and 2 more around it has sum 4 and is cleared, since 2 * 2 >= 4; with 3 more around it
// the sum is 5 and it stays.
int ShieldController::removeNonConnectedComponents(FeatureVector& current) {
  for (int y = 0; y < cellsHeight; ++y) {
    for (int x = 0; x < cellsWidth; ++x) {
      const FeatureGraphEdge& edge = featureGraph[y][x];
      if (!edge.hasCovered || edge.coveredCount >= edge.visibleCount) continue;
      // The sum includes the edge's own count, and the window is clipped at the grid border, so a
      // corner cell has at most three neighbours.
      int sum = 0;
      for (int ny = std::max(0, y - 1); ny <= std::min(cellsHeight - 1, y + 1); ++ny)
        for (int nx = std::max(0, x - 1); nx <= std::min(cellsWidth - 1, x + 1); ++nx)
          sum += featureGraph[ny][nx].coveredCount;
      if (2 * edge.coveredCount >= sum) setValues(current, edge.featureIndices, 1.0f);
    }
  }
  return 0;
}

// Gives overexposed features a verdict taken from the cells scanned before them. Overexposed cells
// enter neither count and do not interrupt a row span, so a glare area cannot support its own
// verdict.
int ShieldController::filterOverexposedFeatures(FeatureVector& current) {
  // All rows from the bottom up, so that both the row span and the counts can decide.
  int visibleCells = 0, coveredCells = 0;
  int smallestVisibleRow = cellsHeight, largestVisibleRow = -1;
  for (int y = cellsHeight - 1; y >= 0; --y) {
    for (int x = 0; x < cellsWidth; ++x) {
      const FeatureGraphEdge& edge = featureGraph[y][x];
      if (edge.overexposed) {
        // The span test needs visible cells at least five rows apart, such as rows 9 and 4, with
        // no covered cell scanned since the first of them. The count test needs 9 visible cells
        // and at most 2 covered ones.
        const bool covered =
            largestVisibleRow - smallestVisibleRow > 4 || (visibleCells > 8 && coveredCells <= 2);
        for (const std::int32_t i : edge.featureIndices) {
          Feature& f = current[static_cast<std::size_t>(i)];
          // Features of the same cell that stay below the threshold keep their value.
          if (darkerValue(f) >= cfg.overexposureFeatureThreshold) f.value = covered ? -1.0f : 1.0f;
        }
      } else if (edge.hasCovered) {
        ++coveredCells;
        // A covered cell restarts the span: the difference becomes -1 - cellsHeight, which cannot
        // pass the test until visible cells follow.
        smallestVisibleRow = cellsHeight;
        largestVisibleRow = -1;
      } else {
        ++visibleCells;
        smallestVisibleRow = std::min(smallestVisibleRow, y);
        largestVisibleRow = std::max(largestVisibleRow, y);
      }
    }
  }
  return 0;
}

// Looks down the features, sorted by y, for the first covered one that follows a long enough run
// of visible ones, tolerating a few stray covered features on the way. For empty input both flags
// are set and yTop is left unwritten.
int ShieldController::computeYTop(const FeatureVector& features, int& yTop, bool& yTopOver, bool& yTopUnder) const {
  if (features.empty()) {
    yTopOver = yTopUnder = true;
    return 0;
  }
  struct Pair {
    int y;
    bool covered;
  };
  std::vector<Pair> pairs;
  pairs.reserve(features.size());
  int coveredCount = 0;
  for (const Feature& f : features) {
    // The sum is formed in 64 bits because two int coordinates could overflow an int.
    pairs.push_back({static_cast<int>((std::int64_t{f.whitePoint.y} + f.blackPoint.y) / 2), isCovered(f)});
    coveredCount += isCovered(f) ? 1 : 0;
  }
  // So few covered features count as noise. The y then comes from the last feature in the caller's
  // order, as the sort has not happened yet.
  if (coveredCount <= cfg.yTopMaxInversions) {
    yTop = pairs.back().y;
    yTopUnder = true;
    yTopOver = false;
    return 0;
  }
  yTopUnder = false;
  // At equal y the visible features come first, so they still count towards the run before a
  // covered one at the same height.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.y != b.y ? a.y < b.y : (!a.covered && b.covered); });
  int run = 0, inversions = 0, first = -1;
  for (const Pair& p : pairs) {
    if (!p.covered) {
      ++run;
      continue;
    }
    if (first < 0) first = p.y;
    // With a required run of 3 and one tolerated inversion, the order V V C V V V C skips the
    // first C, which resets the run, and returns the y of the second.
    if (run >= cfg.yTopMinConsecutiveRight) {
      if (p.y < 0) break;
      yTop = p.y;
      // True when no feature lies above the edge found, so the real edge may be higher than the
      // features reach.
      yTopOver = pairs.front().y >= p.y;
      return 0;
    }
    if (++inversions > cfg.yTopMaxInversions) break;
    run = 0;
  }
  // Without a clear edge the topmost covered feature is the answer.
  yTop = first;
  yTopOver = pairs.front().y >= first;
  return 0;
}

int ShieldController::computeYTopFiltered(const FeatureVector& features, int& yTop, bool& yTopOver,
                                          bool& yTopUnder) const {
  QEL_LOGGED_GUARDED_CALL_AS(kFilterLogger, computeYTop(features, yTop, yTopOver, yTopUnder));
  return 0;
}

// Takes a quantile of the darker values without interpolation: the index is cut down, so 4
// features and quantile 0.5 give index 1, the lower middle value.
int ShieldController::estimateOverexposure(double& value, const FeatureVector& features) const {
  if (features.empty()) return kStatusBadConfig;
  const double q = cfg.overexposureQuantile;
  // Written as a negation so that a NaN quantile also ends here.
  if (!(q >= 0 && q <= 1)) {
    value = 0;
    return 0;
  }
  std::vector<int> darker;
  darker.reserve(features.size());
  for (const Feature& f : features) darker.push_back(darkerValue(f));
  std::sort(darker.begin(), darker.end());
  value = darker[static_cast<std::size_t>(static_cast<double>(darker.size() - 1) * q)];
  return 0;
}

// The contrast is averaged over the counted features, but the visible fraction is taken over all
// of them. Covered features enter the average only when the network is trusted.
int ShieldController::estimateContrast(double& contrast, double& fraction, const FeatureVector& features) const {
  if (features.empty()) return kStatusBadConfig;
  double sum = 0;
  int counted = 0, visible = 0;
  for (const Feature& f : features) {
    if (isCovered(f) && !cfg.trustNnRecognizer) continue;
    double c = 0;
    // Without a network result this is the difference over the sum: 150 and 50 give 100 / 200 =
    // 0.5. Equal values keep 0, which also avoids 0 / 0 for two black pixels.
    if (f.nnRecognized)
      c = f.nnVisibleProbability;
    else if (f.whiteValue != f.blackValue)
      c = std::abs(static_cast<double>(f.whiteValue) - f.blackValue) / (static_cast<double>(f.whiteValue) + f.blackValue);
    sum += c;
    ++counted;
    if (!isCovered(f)) ++visible;
  }
  fraction = static_cast<double>(visible) / static_cast<double>(features.size());
  contrast = counted == 0 ? 0.0 : sum / counted;
  return 0;
}

// A covered feature counts as saturated only if both its points reach the limit; with no covered
// feature the rate is 0.
int ShieldController::estimateCoveredFeaturesOveresposure(double& rate, const FeatureVector& features) const {
  int covered = 0, saturated = 0;
  for (const Feature& f : features) {
    if (!isCovered(f)) continue;
    ++covered;
    if (darkerValue(f) >= kSaturated) ++saturated;
  }
  rate = covered == 0 ? 0.0 : static_cast<double>(saturated) / covered;
  return 0;
}

// One such feature in the last three rows is enough; a lower grid is searched whole. The features
// must be indexed as the graph expects.
bool ShieldController::isBottomFeaturesCoveredOrOverexposed(const FeatureVector& features) const {
  if (features.empty()) return false;
  for (int y = cellsHeight - 1; y >= std::max(0, cellsHeight - 3); --y)
    for (const FeatureGraphEdge& edge : featureGraph[y])
      for (const std::int32_t i : edge.featureIndices) {
        const Feature& f = features[static_cast<std::size_t>(i)];
        if (isCovered(f) || darkerValue(f) >= kSaturated) return true;
      }
  return false;
}

}  // namespace tro::shieldcontroller

namespace tro::shieldcontroller {

namespace {
bool insideFrame(const ruvo::TPoint<int>& p, const DizImg& frame) {
  return p.x >= 0 && p.y >= 0 && p.x < frame.width && p.y < frame.height;
}

// The caller must have checked the point with insideFrame. The offset is computed in 64 bits, and
// for several channels the first one is read.
std::uint8_t byteAt(const DizImg& frame, const ruvo::TPoint<int>& p) {
  return static_cast<const std::uint8_t*>(frame.data)[static_cast<std::int64_t>(p.y) * frame.stride +
                                                      static_cast<std::int64_t>(p.x) * frame.channels];
}
}  // namespace

int ShieldController::shiftFeatures(FeatureVector& features, const DizImg* frame, int dx, int dy) {
  return shiftFeaturesWith(featuresNNRecognizer.get(), features, frame, dx, dy);
}

int ShieldController::recognizeFeatures(FeatureVector& features) {
  return recognizeFeaturesWith(featuresNNRecognizer.get(), features);
}

int ShieldController::evalFeatures(FeatureVector& features, const DizImg* frame) {
  return evalFeaturesWith(featuresNNRecognizer.get(), features, frame);
}

// The recogniser gets its image even for a zero shift, because recognition reads the image
// prepared here. If a point leaves the frame, that feature and those before it have already been
// moved.
int ShieldController::shiftFeaturesWith(FeaturesNN* recogniser, FeatureVector& features, const DizImg* frame, int dx,
                                        int dy) const {
  if (frame == nullptr) return kStatusBadArgument;
  if (recogniser) QEL_LOGGED_GUARDED_CALL_AS(kFilterLogger, recogniser->prepareShieldImage(frame));
  if (dx == 0 && dy == 0) return 0;
  for (Feature& f : features) {
    for (ruvo::TPoint<int>* p : {&f.blackPoint, &f.whitePoint}) {
      p->x += dx;
      p->y += dy;
    }
    if (!insideFrame(f.blackPoint, *frame) || !insideFrame(f.whitePoint, *frame)) return kStatusBadArgument;
  }
  return 0;
}

// Without a recogniser, or with one that is not trusted, the features stay as they are and the
// evaluation falls back on pixel contrast.
int ShieldController::recognizeFeaturesWith(FeaturesNN* recogniser, FeatureVector& features) const {
  if (!recogniser || !cfg.trustNnRecognizer) return 0;
  for (Feature& f : features) {
    QEL_LOGGED_GUARDED_CALL_AS(kFilterLogger, recogniser->updateFeature(f));
    f.nnCovered = f.nnClassCovered;
    f.contrastInverted = f.blackValue >= f.whiteValue;
    f.contrastCoverScore = 0.5 + (static_cast<double>(f.blackValue) - f.whiteValue) * 0.5 / 255;
  }
  return 0;
}

// All points are checked before any feature changes, so a bad point leaves the whole vector as it
// was.
int ShieldController::evalFeaturesWith(FeaturesNN* recogniser, FeatureVector& features, const DizImg* frame) const {
  const int fits = AssureDizImageFits(frame, TYP_UINT8, 1);
  if (fits < 0) return fits;
  if (fits != 0) return kStatusBadArgument;
  // An offset or a configuration that puts a point outside would otherwise read outside the image.
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (!insideFrame(features[i].blackPoint, *frame) || !insideFrame(features[i].whitePoint, *frame)) {
      MXLOG(mxlog::ERROR, kFilterLogger, "Shield feature %d lies outside the %dx%d frame", static_cast<int>(i),
            frame->width, frame->height);
      return kStatusBadArgument;
    }
  }
  QEL_LOGGED_GUARDED_CALL_AS(kFilterLogger, recognizeFeaturesWith(recogniser, features));
  for (Feature& f : features) {
    f.whiteValue = byteAt(*frame, f.whitePoint);
    f.blackValue = byteAt(*frame, f.blackPoint);
    if (f.nnRecognized) {
      f.value = f.nnCovered ? -1.0f : 1.0f;
    } else {
      const double w = f.whiteValue, b = f.blackValue;
      // The first comparison rejects inverted pairs and keeps the divisor above 0. White 120 and
      // black 80 give 40 / 200 = 0.2, which is visible if the minimum is 0.1.
      f.value = f.whiteValue > f.blackValue && (w - b) / (w + b) > cfg.minFeatureContrast ? 1.0f : -1.0f;
    }
  }
  return 0;
}

}  // namespace tro::shieldcontroller

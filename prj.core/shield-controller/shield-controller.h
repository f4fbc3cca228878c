// tro::shieldcontroller::ShieldController: follows the calibration shield, a board of black and
// white cells beside the lane. It maps the cell grid from the board in millimetres onto the four
// configured vertices in the frame, builds one feature per pair of neighbouring cells of different
// colours (all horizontal pairs by row then column, then all vertical pairs by lower row then
// column) and a per-cell graph of the features touching each cell. On every frame it re-finds the
// board by an offset search when one is due, decides and filters the features, and publishes the
// covering object's top (also as a height signal), the overexposure and the definite visibility.
//
// Settings: the keys under its own configuration subtree ("core.shield-controller"), see init.
// A refused or failed init leaves the controller uninitialised; a second init is refused with
// kStatusFailed. Statuses: 0; kStatusBadArgument bad input; kStatusFailed a failed step (logged as
// a guarded call at CRITICAL); kStatusBadConfig a bad setting. Logger "ShieldController". Frame
// thread only, no locks.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "geometry/geometry.h"
#include "height-meter/height-meter-signal.h"
#include "property-tree/mxprops.h"
#include "rerazud-services/cells-geometry.h"
#include "rerazud-services/shield-feature.h"
#include "shield-controller/features-neural-network.h"
#include "shield-controller/ishield-controller.h"
#include "shield-controller/rectangle-projective-transform.h"
#include "shield-controller/shield-analyzer.h"
#include "shield-controller/under-corr-estimator.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::shieldcontroller {

// y0 + trunc(h * i / ny) in double precision over R = (x0, y0, w, h): the boundary above row i
// of a grid of ny rows (i = ny: the bottom edge).
int getCellBoundaryY(int i, int ny, const ruvo::TRect<int>& rect);
// Grid corner (x, y) of an nx x ny grid over `rect` (model x0 + x * w / nx in integers), mapped by
// `transform` and moved by (dx, dy). kStatusBadArgument when x or y lies outside 0 .. nx, 0 .. ny.
int getCellCoord(ruvo::TPoint<int>& point, int x, int y, int nx, int ny, const ruvo::TRect<int>& rect,
                 const RectangleProjectiveTransform& transform, int dx, int dy);
// The corners (x, y), (x+1, y), (x+1, y+1), (x, y+1) of cell (x, y). kStatusBadArgument outside the
// grid.
int getCellCoords(ruvo::TPoint<int> points[4], int x, int y, int nx, int ny, const ruvo::TRect<int>& rect,
                  const RectangleProjectiveTransform& transform);
// Rows of the topology text (words at white space, top row first; W, B, U in either case)
// appended to `cells`. kStatusBadConfig with an ERROR for no word, rows of different lengths or
// another letter.
int loadTopology(std::vector<std::vector<ShieldCell>>& cells, const std::string& topology);
int medianOfThree(int a, int b, int c);

class ShieldController : public tbf::AbstractSubsystem, public IShieldController {
 public:
  // One per cell of the grid: the features touching it and their verdicts on the current frame.
  struct FeatureGraphEdge {
    std::vector<std::int32_t> featureIndices;
    bool hasCovered = false;
    // A feature's darker value reaches "overexposure-feature-threshold".
    bool overexposed = false;
    std::int32_t visibleCount = 0;
    std::int32_t coveredCount = 0;
  };

  ShieldController() = default;
  ~ShieldController() override;

  // "dx_opt" / "dy_opt" with a decimal 32-bit integer: 0; anything else kStatusBadArgument, nothing
  // changed.
  int setVariable(const std::string& name, const std::string& value) override;
  std::optional<std::string> getVariable(const std::string& name) const override;
  // Reads the settings, maps the grid, builds the features and the sub-modules. Vertices that
  // are missing or unreadable: mxprops::PropsError. "real-shield-width-mm" or "-height-mm" <= 0,
  // or a grid corner or cell centre that maps to no finite point: kStatusBadConfig with an ERROR.
  int init(const tbf::PSubsystemServices& services) override;

  // One frame of tracking: re-finds the shield when a search is due (never during a pass), decides
  // and filters the features at the current offset, finds the covering object's top, estimates the
  // overexposure and the definite visibility and publishes them. 0 (also with no topology),
  // kStatusBadArgument for a frame other than 8-bit with one channel, kStatusBadConfig without
  // geometry or topology, kStatusFailed when a step fails (an offset that moves a feature out of
  // the frame fails every frame until it changes).
  int pushFrame(const DizImg* frame, int t, bool passInProgress) override;
  // The best offset over the search range measured from the configured vertices, nyOpt the
  // vertical shift in pairs of cells that matched best. Strict comparisons: of equal candidates
  // the first in loop order (ny, dx, dy ascending) wins. 0, or kStatusFailed when a candidate
  // fails.
  int findBestOffset(int& dxOpt, int& dyOpt, double& fractionOpt, int& nyOpt, const FeatureVector& features,
                     const DizImg* frame, int searchDx, int searchDy);
  // 1 with the candidate's contrast and visible fraction; 0 when the offset cannot be used (a
  // feature leaves the frame); kStatusFailed on a failed evaluation.
  int tryAnOffset(double& contrast, double& fraction, const FeatureVector& features, const DizImg* frame, int dx, int dy);
  // With the recogniser trusted a search takes up to a minute, so it runs on a task thread over a
  // copy of the frame with a recogniser of its own; the frame thread keeps the current offset and
  // takes the result on the first frame outside a pass after it arrived. A due search does not
  // start while one runs. Waits for a running search; its result is taken on the next frame.
  void waitForOffsetSearch();
  bool isOffsetSearchRunning() const { return searchTask != nullptr && !searchTask->finished; }
  // How many task searches were started: with the results taken, it shows none started twice.
  int offsetSearchesStarted() const { return searchesStarted; }

  // The hull of the configured vertices.
  ruvo::TRect<int> getShieldRect() const override { return onFrameShieldRectangleHull; }
  // The hull's centre column at the current offset.
  int getShieldCenterX() const override {
    return onFrameShieldRectangleHull.x + onFrameShieldRectangleHull.width / 2 + dxOpt;
  }
  HeightMeterSignal& getHeightSignal() override { return heightSignal; }
  int getDxOpt() const { return dxOpt; }
  int getDyOpt() const { return dyOpt; }
  int getNyOpt() const { return nyOpt; }

  // rect = (smallest x, smallest y, largest x - smallest x, largest y - smallest y) over the four
  // points, so width and height carry no +1. Callers pass the vertices top-left, top-right,
  // bottom-right, bottom-left. Always 0.
  static int calcShieldRectangleHull(ruvo::TRect<int>& rect, const std::array<ruvo::TPoint<int>, 4>& points);
  // The vertices "core.shield-controller.shield-top-left-vertex", "-top-right-", "-bottom-right-"
  // and "-bottom-left-vertex" below the configuration root, in that order; mxprops::PropsError when
  // one is missing or does not read as two integers.
  static std::array<ruvo::TPoint<int>, 4> readShieldVertices(const mxprops::PTree::ConstRef& rootConfig);

  // Centre of cell (x, y) on the frame; kStatusBadArgument outside the grid.
  int getCellPoint(ruvo::TPoint<int>& point, int x, int y) const;
  // kStatusBadConfig with "Incorrect shield points" unless the vertices are strictly ordered.
  int initShieldGeometry(const ruvo::TPoint<int>& topLeft, const ruvo::TPoint<int>& topRight,
                         const ruvo::TPoint<int>& bottomLeft, const ruvo::TPoint<int>& bottomRight);
  // Absent: 0 and no features.
  int initTopology(const std::optional<std::string>& topologyText);
  int prepareFeatures(FeatureVector& features, const std::vector<std::vector<ShieldCell>>& topologyCells);

  // The filters and estimates of the per-frame tracking, in its step order.
  // filteredValue = (zero offset + value) * alpha + (1 - alpha) * the previous one.
  // kStatusBadArgument when the length differs from the prepared features.
  int updateFeatures(FeatureVector& current);
  int updateFeaturesGraph(const FeatureVector& current);
  // Learns the visible state while the shield is definitely visible outside a pass, otherwise
  // subtracts it from the current features. kStatusBadArgument on a length mismatch, kStatusFailed
  // when the analyzer fails.
  int filterShieldFeaturesContrast(bool passInProgress);
  int dilateShieldFeatures(FeatureVector& current);
  int removeNonConnectedComponents(FeatureVector& current);
  int filterOverexposedFeatures(FeatureVector& current);
  int computeYTop(const FeatureVector& features, int& yTop, bool& yTopOver, bool& yTopUnder) const;
  int computeYTopFiltered(const FeatureVector& features, int& yTop, bool& yTopOver, bool& yTopUnder) const;
  // The "overexposure-quantile" of the features' darker values (lower element); 0 for a quantile
  // outside 0 .. 1; kStatusBadConfig without features.
  int estimateOverexposure(double& value, const FeatureVector& features) const;
  // Mean relative contrast of the visible features (all when the recogniser is trusted) and the
  // share of visible features. kStatusBadConfig without features.
  int estimateContrast(double& contrast, double& fraction, const FeatureVector& features) const;
  // Share of the covered features whose darker value is saturated (>= 250); 0 without any.
  int estimateCoveredFeaturesOveresposure(double& rate, const FeatureVector& features) const;
  // A feature of the three bottom rows of cells is covered or saturated.
  bool isBottomFeaturesCoveredOrOverexposed(const FeatureVector& features) const;

  // Forgets the overexposure state and the analyzer's verdict (published as not visible) and
  // restarts the estimator's background; the offset, the learned values and the height signal stay.
  // The estimator's status, else 0.
  int reset() override;
  // The data key "is-definitely-visible"; true while it is absent (before the first frame).
  bool isDefinitelyVisible() const override;
  // {"dx_opt", "dy_opt", "overexposure", "overexposed"}.
  Json::Value getInfo() const override;
  // The topology, the (rows + 1) x (columns + 1) grid corners at the current offset and per current
  // feature whether it is covered.
  CellsGeometry getCellsGeometry() const override;

  // Moves every feature's points by (dx, dy) in vector order (nothing for (0, 0));
  // kStatusBadArgument for no frame or as soon as a moved point leaves the frame, the later
  // features unmoved. The recogniser, when present, first takes the frame's shield picture.
  int shiftFeatures(FeatureVector& features, const DizImg* frame, int dx, int dy);
  // Samples both centres of every feature and decides it (the recogniser's verdict when trusted,
  // else the relative contrast against "min-feature-contrast"). A frame other than 8-bit with one
  // channel: kStatusBadArgument (or the check's own negative status). Every point is checked
  // against the frame before anything is sampled: one outside gives kStatusBadArgument with an
  // ERROR naming the first such feature.
  int evalFeatures(FeatureVector& features, const DizImg* frame);
  int recognizeFeatures(FeatureVector& features);

  const FeatureVector& getFeatures() const { return currentFeatures; }
  // The current features as the tracking evaluates them on a frame.
  FeatureVector& getFeatures() { return currentFeatures; }
  const FeatureVector& getVisibleFeatures() const { return visibleFeatures; }
  const std::vector<std::vector<FeatureGraphEdge>>& getFeatureGraph() const { return featureGraph; }
  const std::vector<std::vector<ShieldCell>>& getCells() const { return cells; }
  const ruvo::TRect<int>& getOnFrameShieldRectangleHull() const { return onFrameShieldRectangleHull; }
  bool isGeometryInitialized() const { return geometryInitialized; }
  bool isTopologyInitialized() const { return topologyInitialized; }
  bool hasFeaturesRecognizer() const { return featuresNNRecognizer != nullptr; }
  bool hasUnderShieldZoneEstimator() const { return underShieldZoneEstimator != nullptr; }
  const UnderShieldZoneCorrEstimator* getUnderShieldZoneEstimator() const { return underShieldZoneEstimator.get(); }

 private:
  struct Settings {
    int realShieldHeightMm = 2000;
    int realShieldWidthMm = 300;
    bool trustNnRecognizer = false;
    bool filterShieldFeaturesContrastEnabled = false;
    bool featuresDilatationEnabled = false;
    bool removeNonConnectedCoveredFeatures = false;
    bool estimateOverexposedFeatures = false;
    bool bottomShieldCorrCorrectionEnabled = false;
    float featureAlpha = 0.2f;
    float featureZeroOffset = -0.5f;
    int searchDx = 30;
    int searchDy = 30;
    int searchAdditionalCellsN = 2;
    int logOffset = 2;
    int alertOffset = 20;
    int searchPeriod = 400;
    int monitoringMinVisibleDurationF = 20;
    double successfulSearchVisibleFractionThreshold = 0.8;
    int maxHeightSignalSize = 48000;
    float visibleShieldFeaturesAlpha = 0.2f;
    float visibleShieldFeaturesWeight = 1.0f;
    int yTopMaxInversions = 3;
    int yTopMinConsecutiveRight = 10;
    double overexposureQuantile = 0.95;
    int overexposureThreshold = 254;
    double overexposureAlpha = 0.01;
    std::uint8_t overexposureFeatureThreshold = 250;
    double minFeatureContrast = 0.0;
    double coveredFeaturesOverexposureRateThreshold = 0.8;
  };

  // The evaluation steps with an explicit recogniser (the frame thread's or the search task's).
  int shiftFeaturesWith(FeaturesNN* recogniser, FeatureVector& features, const DizImg* frame, int dx, int dy) const;
  int evalFeaturesWith(FeaturesNN* recogniser, FeatureVector& features, const DizImg* frame) const;
  int recognizeFeaturesWith(FeaturesNN* recogniser, FeatureVector& features) const;
  int tryAnOffsetWith(FeaturesNN* recogniser, double& contrast, double& fraction, const FeatureVector& features,
                      const DizImg* frame, int dx, int dy) const;
  int findBestOffsetWith(FeaturesNN* recogniser, int cellHeight, int& dxOpt, int& dyOpt, double& fractionOpt, int& nyOpt,
                         const FeatureVector& features, const DizImg* frame, int searchDx, int searchDy) const;

  // A search on the task thread: its frame copy, what it started from and what it found.
  struct SearchTask {
    std::vector<std::uint8_t> pixels;
    DizImg frame{};
    FeatureVector features;
    int dx = 0, dy = 0, ny = 0;
    double fraction = 0;
    int status = 0;
    std::atomic<bool> finished{false};
    std::thread thread;
  };
  // Starts the task search on a copy of `frame`; kStatusBadArgument when the frame cannot be
  // copied.
  int startOffsetSearch(const DizImg* frame, int t);
  // The outcome of a search found (dx, dy, ny, fraction) from the offset it started with.
  int applySearchOutcome(int previousDx, int previousDy, double fractionOpt, const DizImg* frame);

  // The model point (u, v) on the frame; false when it maps to no finite point.
  bool mapModelPoint(ruvo::TPoint<int>& out, double u, double v) const;
  // kStatusBadConfig with an ERROR when a grid corner or a cell centre maps to no finite point.
  int checkGridMapsFinite() const;
  int readSettings(const mxprops::PTree::ConstRef& config);
  void writeShieldData();
  // The vertex and rectangle keys at the current offset.
  void publishShieldPlace();
  // Step 4 of a frame: smoothing of the previous frame's overexposure value.
  void smoothOverexposure(int t, bool passInProgress);
  // The search and its outcome (alerts, published place, monitoring report).
  int searchOffset(const DizImg* frame, int t);
  int trackFrame(const DizImg* frame, int t, bool passInProgress);
  void reportShieldShift(bool found) const;

 public:
  // Read by the pipeline directly and by the tracking; read-only outside the controller.
  const Settings& settings() const { return cfg; }

 private:
  Settings cfg;
  std::array<ruvo::TPoint<int>, 4> shieldPoints{};  // top-left, top-right, bottom-right, bottom-left
  ruvo::TRect<int> realShieldRect{0, 0, 0, 0};
  ruvo::TRect<int> onFrameShieldRectangleHull{0, 0, 0, 0};
  std::shared_ptr<RectangleProjectiveTransform> shieldTransform;
  std::string topology;
  std::vector<std::vector<ShieldCell>> cells;
  std::int32_t cellsWidth = 0;
  std::int32_t cellsHeight = 0;
  FeatureVector origFeatures;
  FeatureVector currentFeatures;
  FeatureVector visibleFeatures;
  std::vector<std::vector<FeatureGraphEdge>> featureGraph;
  std::shared_ptr<FeaturesNN> featuresNNRecognizer;
  // The search task's own recogniser (only with the recogniser trusted) and the running task.
  std::shared_ptr<FeaturesNN> searchRecognizer;
  std::unique_ptr<SearchTask> searchTask;
  int searchesStarted = 0;
  std::shared_ptr<UnderShieldZoneCorrEstimator> underShieldZoneEstimator;
  ShieldAnalyzer shieldAnalyzer;
  bool geometryInitialized = false;
  bool topologyInitialized = false;
  HeightMeterSignal heightSignal;
  std::optional<mxprops::PTree::Ref> currentShieldRectRef;
  std::array<std::optional<mxprops::PTree::Ref>, 4> currentVertexRefs;  // in the order of shieldPoints

  struct OverexposureFilter {
    double alpha = 0;
    double lastFrame = 0;
    double value = 0;
    bool initialised = false;
  };
  // Publishes the per-frame keys as a reset leaves them.
  void publishResetState() const;

  // Tracking state.
  int dxOpt = 0;
  int dyOpt = 0;
  int nyOpt = 0;
  std::int32_t lastSearchFrame = INT32_MIN;
  time_t lastShiftAlertTime = 0;
  bool wasDefinitelyVisible = false;
  std::int32_t visibleSince = -1;
  int overexposureValue = 0;
  int overexposureValueFiltered = 0;
  OverexposureFilter overexposureFilter;
  bool passStartHandled = true;
};

}  // namespace tro::shieldcontroller

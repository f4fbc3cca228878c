/*
 * Turns a board size, the board's four corners in the frame and a text grid of white and black
 * cells into features: pairs of frame points in neighbouring cells of opposite colour. init reads
 * the settings, builds the board-to-frame transform, then the grid and its features, and publishes
 * the board's place. origFeatures keeps the unshifted points; tracking shifts a copy by dxOpt and
 * dyOpt into currentFeatures, from which getCellsGeometry reports.
 */
#include "shield-controller/shield-controller.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <sstream>
#include <tuple>

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"

namespace tro::shieldcontroller {

namespace {
constexpr const char* kLogger = "ShieldController";

// The whole text is one decimal 32-bit integer.
bool parseDecimalInt(const std::string& text, int& out) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so "12px" leaves ptr before end and
  // is refused. out is then untouched, and setVariable keeps the old offset.
  if (ec != std::errc() || ptr != end || text.empty()) return false;
  out = value;
  return true;
}

// Model x of the grid's column boundary x, in 64 bits so that a wide board cannot overflow.
int columnBoundaryX(int x, int nx, const ruvo::TRect<int>& rect) {
  // On a board 300 wide with 7 columns, boundary 3 is 900 / 7 = 128 and boundary 7 is exactly the
  // right edge, 300.
  return rect.x + static_cast<int>(std::int64_t{x} * rect.width / nx);
}

// The model point of the centre of cell (x, y).
std::array<double, 2> cellCentreModel(int x, int y, int nx, int ny, const ruvo::TRect<int>& rect) {
  // For cell (3, 1) of a 7 by 30 grid on a 300 by 2000 board, x is 3.5 * 300 / 7 = 150, while y is
  // the whole half of boundaries 66 and 133, which is 99.
  return {static_cast<double>(TruncateToInt((x + 0.5) * rect.width / nx) + rect.x),
          static_cast<double>((getCellBoundaryY(y, ny, rect) + getCellBoundaryY(y + 1, ny, rect)) / 2)};
}
}  // namespace

// i runs from 0 to ny, where ny gives the bottom edge. Multiplying in double before dividing keeps
// the rounding error of one row from adding up over the rows.
int getCellBoundaryY(int i, int ny, const ruvo::TRect<int>& rect) {
  return rect.y + TruncateToInt(static_cast<double>(rect.height) * i / ny);
}

// x and y name a grid corner, not a cell, so nx and ny themselves are allowed. dx and dy are frame
// pixels and are added after the projection. On a bad argument point is left as it was.
int getCellCoord(ruvo::TPoint<int>& point, int x, int y, int nx, int ny, const ruvo::TRect<int>& rect,
                 const RectangleProjectiveTransform& transform, int dx, int dy) {
  if (x < 0 || y < 0 || x > nx || y > ny) return kStatusBadArgument;
  const ruvo::TPoint<int> model{columnBoundaryX(x, nx, rect), getCellBoundaryY(y, ny, rect)};
  transform.getPointTransform(point, model);
  point.x += dx;
  point.y += dy;
  return 0;
}

// x and y name a cell here, so the upper bounds are exclusive; x + 1 and y + 1 then stay valid for
// getCellCoord and its status needs no check. The corners come out as top left, top right, bottom
// right, bottom left.
int getCellCoords(ruvo::TPoint<int> points[4], int x, int y, int nx, int ny, const ruvo::TRect<int>& rect,
                  const RectangleProjectiveTransform& transform) {
  if (x < 0 || y < 0 || x >= nx || y >= ny) return kStatusBadArgument;
  static constexpr int kCorner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 4; ++k)
    getCellCoord(points[k], x + kCorner[k][0], y + kCorner[k][1], nx, ny, rect, transform, 0, 0);
  return 0;
}

// Whitespace separates the rows and case does not matter: "WBW bwb" gives two rows of three cells.
// Rows are appended to cells, so the caller has to clear it first, and an unknown letter leaves
// the rows before it in place.
int loadTopology(std::vector<std::vector<ShieldCell>>& cells, const std::string& topology) {
  std::istringstream words(topology);
  std::vector<std::string> rows;
  for (std::string word; words >> word;) rows.push_back(word);
  if (rows.empty()) {
    MXLOG(mxlog::ERROR, kLogger, "Topology is empty");
    return kStatusBadConfig;
  }
  // The grid must be rectangular because cellsWidth is later taken from the first row and used to
  // index the others.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].size() != rows[0].size()) {
      MXLOG(mxlog::ERROR, kLogger, "Topology is incorrect: size of %d-th item '%s' is not the same as the first one",
            static_cast<int>(i + 1), rows[i].c_str());
      return kStatusBadConfig;
    }
  }
  for (const std::string& row : rows) {
    std::vector<ShieldCell> converted;
    for (const char c : row) {
      switch (std::toupper(static_cast<unsigned char>(c))) {
        case 'W': converted.push_back(CELL_WHITE); break;
        case 'B': converted.push_back(CELL_BLACK); break;
        case 'U': converted.push_back(CELL_UNDEFINED); break;
        default:
          MXLOG(mxlog::ERROR, kLogger, "Unknown character in shield topology: %c\n", c);
          return kStatusBadConfig;
      }
    }
    cells.push_back(std::move(converted));
  }
  return 0;
}

// For 5, 9, 7 the parts are min(5, 9) = 5 and min(9, 7) = 7, and the larger, 7, is the median.
int medianOfThree(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Only the stored offset changes here. The next trackFrame shifts the features by it, and a later
// successful search replaces it.
int ShieldController::setVariable(const std::string& name, const std::string& value) {
  MXLOG(mxlog::INFO, kLogger, "setVariable: %s=%s", name.c_str(), value.c_str());
  if (name == "dx_opt") return parseDecimalInt(value, dxOpt) ? 0 : kStatusBadArgument;
  if (name == "dy_opt") return parseDecimalInt(value, dyOpt) ? 0 : kStatusBadArgument;
  return kStatusBadArgument;
}

std::optional<std::string> ShieldController::getVariable(const std::string& name) const {
  try {
    if (name == "dx_opt") return std::to_string(dxOpt);
    if (name == "dy_opt") return std::to_string(dyOpt);
  } catch (const std::exception&) {
    MXLOG(mxlog::ERROR, kLogger, "Strange error getting variable %s", name.c_str());
  }
  return std::nullopt;
}

// Has to run before initShieldGeometry, which computes the transform from the realShieldRect set
// here.
int ShieldController::readSettings(const mxprops::PTree::ConstRef& config) {
  cfg.realShieldHeightMm = config.get<int>("real-shield-height-mm", 2000);
  cfg.realShieldWidthMm = config.get<int>("real-shield-width-mm", 300);
  // A board without extent makes the grid's mapping undefined.
  for (const auto& [key, size] : {std::pair{"real-shield-height-mm", cfg.realShieldHeightMm},
                                  std::pair{"real-shield-width-mm", cfg.realShieldWidthMm}}) {
    if (size <= 0) {
      MXLOG(mxlog::ERROR, kLogger, "Bad setting %s=%d: the shield needs a positive size", key, size);
      return kStatusBadConfig;
    }
  }
  realShieldRect = {0, 0, cfg.realShieldWidthMm, cfg.realShieldHeightMm};
  cfg.trustNnRecognizer = config.get<bool>("trust-nn-recognizer", false);
  cfg.filterShieldFeaturesContrastEnabled = config.get<bool>("filter-shield-features-contrast-enabled", false);
  cfg.featuresDilatationEnabled = config.get<bool>("features-dilatation-enabled", false);
  cfg.removeNonConnectedCoveredFeatures = config.get<bool>("remove-non-connected-covered-features", false);
  cfg.estimateOverexposedFeatures = config.get<bool>("estimate-overexposed-features", false);
  return 0;
}

// The order of steps matters. The recogniser object must exist before initTopology, which tests
// the pointer and initialises it once the grid size is known. The geometry must come before the
// topology, because the features are projected through shieldTransform and the cell height comes
// from the hull.
int ShieldController::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef config = services().getMyConfig();

  if (readSettings(config) < 0) return kStatusBadConfig;
  if (cfg.trustNnRecognizer) {
    MXLOG(mxlog::TRACE, kLogger, "Trusting NNRecognizer");
    featuresNNRecognizer = std::make_shared<FeaturesNN>();
  }

  cfg.bottomShieldCorrCorrectionEnabled = config.get<bool>("bottom-shield-corr-correction-enabled", false);
  if (cfg.bottomShieldCorrCorrectionEnabled) {
    underShieldZoneEstimator = std::make_shared<UnderShieldZoneCorrEstimator>();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, underShieldZoneEstimator->init(services().getForSubId(
                                            "under-shield-zone-estimator", "under-shield-zone-estimator")));
  }

  cfg.featureAlpha = config.get<float>("feature-alpha", 0.2f);
  cfg.featureZeroOffset = config.get<float>("feature-zero-offset", -0.5f);
  cfg.searchDx = config.get<int>("search-dx", 30);
  cfg.searchDy = config.get<int>("search-dy", 30);
  // A range wider than the frame only adds candidates that cannot fit and stalls the frame.
  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  for (const auto& [key, range, frameKey] :
       {std::tuple{"search-dx", cfg.searchDx, "core.corrected-frame-width"},
        std::tuple{"search-dy", cfg.searchDy, "core.corrected-frame-height"}}) {
    // Where the root config gives no frame size, the search range is accepted without this check.
    const boost::optional<int> extent = root.getOptional<int>(frameKey);
    if (extent && range > *extent) {
      MXLOG(mxlog::ERROR, kLogger, "Bad setting %s=%d: beyond the frame's %s %d", key, range, frameKey, *extent);
      return kStatusBadConfig;
    }
  }
  cfg.searchAdditionalCellsN = config.get<int>("search-additional-cells-n", 2);
  cfg.logOffset = config.get<int>("log-offset", 2);
  cfg.alertOffset = config.get<int>("alert-offset", 20);
  cfg.searchPeriod = config.get<int>("search-period", 400);
  cfg.monitoringMinVisibleDurationF = config.get<int>("monitoring-min-visible-duration-f", 20);
  cfg.successfulSearchVisibleFractionThreshold = config.get<double>("successful-search-visible-fraction-threshold", 0.8);
  cfg.maxHeightSignalSize = config.get<int>("max-height-signal-size", 48000);
  heightSignal = HeightMeterSignal{};
  heightSignal.maxSize = cfg.maxHeightSignalSize;

  const ruvo::TPoint<int> topLeft = config.get<ruvo::TPoint<int>>("shield-top-left-vertex");
  const ruvo::TPoint<int> topRight = config.get<ruvo::TPoint<int>>("shield-top-right-vertex");
  const ruvo::TPoint<int> bottomLeft = config.get<ruvo::TPoint<int>>("shield-bottom-left-vertex");
  const ruvo::TPoint<int> bottomRight = config.get<ruvo::TPoint<int>>("shield-bottom-right-vertex");
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, initShieldGeometry(topLeft, topRight, bottomLeft, bottomRight));
  // The corner checks in initShieldGeometry still admit three corners on one line. Top left (0,0),
  // top right (10,0), bottom right (20,10) and bottom left (15,5) pass them, yet h in
  // squareToQuadrilateral is 0.
  if (!shieldTransform->isFinite()) {
    MXLOG(mxlog::ERROR, kLogger, "Degenerate shield vertices: the board maps to no finite quadrilateral");
    return kStatusBadConfig;
  }

  if (config.getOptional<ruvo::TRect<int>>("shield-zone")) MXLOG(mxlog::WARNING, kLogger, "Shield-zone defined");

  cfg.visibleShieldFeaturesAlpha = config.get<float>("visible-shield-features-alpha", 0.2f);
  cfg.visibleShieldFeaturesWeight = config.get<float>("visible-shield-features-weight", 1.0f);
  cfg.yTopMaxInversions = config.get<int>("y-top-max-inversions", 3);
  cfg.yTopMinConsecutiveRight = config.get<int>("y-top-min-consecutive-right", 10);
  cfg.overexposureQuantile = config.get<double>("overexposure-quantile", 0.95);
  cfg.overexposureThreshold = config.get<int>("overexposure-threshold", 254);
  cfg.overexposureAlpha = config.get<double>("overexposure-alpha", 0.01);
  overexposureFilter.alpha = cfg.overexposureAlpha;
  const int featureThreshold = config.get<int>("overexposure-feature-threshold", 250);
  // A value outside 0..255 falls back to 250, since the cast would wrap it: 300 would become 44.
  cfg.overexposureFeatureThreshold =
      static_cast<std::uint8_t>(featureThreshold >= 0 && featureThreshold <= 255 ? featureThreshold : 250);
  cfg.minFeatureContrast = config.get<double>("min-feature-contrast", 0.0);
  cfg.coveredFeaturesOverexposureRateThreshold =
      config.get<double>("covered-features-overexposure-rate-threshold", 0.8);

  const boost::optional<std::string> topologyKey = config.getOptional<std::string>("topology");
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, initTopology(topologyKey ? std::optional<std::string>(*topologyKey) : std::nullopt));
  // Without a topology key initTopology succeeds but leaves no grid to check. When the check fails
  // the flag is taken back, so that pushFrame refuses to track with these features.
  if (topologyInitialized && checkGridMapsFinite() < 0) {
    topologyInitialized = false;
    return kStatusBadConfig;
  }

  // Binds the references that publishShieldPlace writes through, so it has to come before the
  // first search can publish a new place.
  writeShieldData();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, shieldAnalyzer.init(services().getForSubId("shield-analyzer", "shield-analyzer")));
  // Makes smoothOverexposure skip its first frame outside a pass, where it just clears this flag.
  passStartHandled = true;
  initialized = true;
  return 0;
}

void ShieldController::writeShieldData() {
  const mxprops::PTree::Ref data = services().getMyData();
  // The keys follow the order of shieldPoints, because publishShieldPlace pairs the two by index.
  static constexpr const char* kVertexKeys[4] = {"current-shield-top-left-vertex", "current-shield-top-right-vertex",
                                                 "current-shield-bottom-right-vertex",
                                                 "current-shield-bottom-left-vertex"};
  for (int k = 0; k < 4; ++k) currentVertexRefs[k] = data.getSubtree(kVertexKeys[k]);
  currentShieldRectRef = data.getSubtree("current-shield-rect");
  publishShieldPlace();
}

// The offset is added to copies, so shieldPoints and the hull keep the configured place and
// repeated calls do not add up. A corner at (100, 50) with offset (3, -2) is published as (103,
// 48).
void ShieldController::publishShieldPlace() {
  for (int k = 0; k < 4; ++k)
    currentVertexRefs[k]->setValue(ruvo::TPoint<int>{shieldPoints[k].x + dxOpt, shieldPoints[k].y + dyOpt});
  ruvo::TRect<int> rect = onFrameShieldRectangleHull;
  rect.x += dxOpt;
  rect.y += dyOpt;
  currentShieldRectRef->setValue(rect);
}

// Clears the overexposure state and the visibility verdict but keeps the grid, the features and
// the offset found so far. Publishing needs the services, hence the test of initialized.
int ShieldController::reset() {
  overexposureFilter = OverexposureFilter{0, 0, 0, false};
  overexposureFilter.alpha = 0.001;
  overexposureValue = overexposureValueFiltered = 0;
  passStartHandled = true;
  if (initialized) publishResetState();
  shieldAnalyzer.reset();
  return underShieldZoneEstimator ? underShieldZoneEstimator->reset() : 0;
}

void ShieldController::publishResetState() const {
  const mxprops::PTree::Ref data = services().getMyData();
  // The same comparison as for a live frame, with an overexposure of 0: true only for a negative
  // threshold.
  const bool overexposed = cfg.overexposureThreshold < 0;
  data.set("overexposure-value-filtered", 0);
  data.set("is-overexposed-filtered", overexposed);
  data.set("is-shield-over", false);
  data.set("overexposure-value", 0);
  data.set("is-overexposed", overexposed);
  data.set("is-definitely-visible", false);
  data.set("is-covered-part-overexposed", false);
}

// Reads the published verdict rather than asking the analyzer; without services or before the key
// is written the answer is true.
bool ShieldController::isDefinitelyVisible() const {
  return services_ ? services().getMyData().get<bool>("is-definitely-visible", true) : true;
}

Json::Value ShieldController::getInfo() const {
  Json::Value info(Json::objectValue);
  info["dx_opt"] = dxOpt;
  info["dy_opt"] = dyOpt;
  info["overexposure"] = overexposureValue;
  // The threshold itself is not yet overexposed: with 254, a value of 254 gives false and 255
  // gives true.
  info["overexposed"] = cfg.overexposureThreshold < overexposureValue;
  return info;
}

// points holds grid corners, one more per direction than cells: a 7 by 30 grid gives 31 rows of 8
// points, already shifted by the current offset. invert follows the order of currentFeatures, not
// that of the cells.
CellsGeometry ShieldController::getCellsGeometry() const {
  CellsGeometry geometry;
  geometry.isOverexposed = cfg.overexposureThreshold < overexposureValue;
  geometry.isVisible = services_ ? services().getRootData().get<bool>("vp.shield-visible", false) : false;
  geometry.cells = cells;
  // Without a transform or a grid the points stay empty; columnBoundaryX would otherwise divide by
  // a zero cellsWidth.
  if (shieldTransform && cellsWidth > 0 && cellsHeight > 0) {
    for (int r = 0; r <= cellsHeight; ++r) {
      std::vector<ruvo::TPoint<int>> row(static_cast<std::size_t>(cellsWidth) + 1);
      for (int c = 0; c <= cellsWidth; ++c)
        getCellCoord(row[static_cast<std::size_t>(c)], c, r, cellsWidth, cellsHeight, realShieldRect, *shieldTransform,
                     dxOpt, dyOpt);
      geometry.points.push_back(std::move(row));
    }
  }
  for (const Feature& f : currentFeatures) geometry.invert.push_back(f.value < 0);
  return geometry;
}

int ShieldController::initShieldGeometry(const ruvo::TPoint<int>& topLeft, const ruvo::TPoint<int>& topRight,
                                         const ruvo::TPoint<int>& bottomLeft, const ruvo::TPoint<int>& bottomRight) {
  if (topLeft.x >= topRight.x || topLeft.y >= bottomLeft.y || bottomLeft.x >= bottomRight.x ||
      topRight.y >= bottomRight.y) {
    MXLOG(mxlog::ERROR, kLogger, "Incorrect shield points");
    return kStatusBadConfig;
  }
  // Stored going around the board, unlike the parameter order, to match the corners from
  // rectangleToArray. Swapping the last two would send the board's bottom corners to the wrong
  // sides.
  shieldPoints = {topLeft, topRight, bottomRight, bottomLeft};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcShieldRectangleHull(onFrameShieldRectangleHull, shieldPoints));
  shieldTransform = std::make_shared<RectangleProjectiveTransform>();
  shieldTransform->calcProjectiveMatrix(realShieldRect, shieldPoints.data());
  geometryInitialized = true;
  return 0;
}

// Tests the result before truncating it, because TruncateToInt turns NaN into 0 and infinity into
// an int limit, which would pass for ordinary points.
bool ShieldController::mapModelPoint(ruvo::TPoint<int>& out, double u, double v) const {
  const double in[2] = {u, v};
  double mapped[2];
  ProjectiveTransformPoint(mapped, in, shieldTransform->matrix());
  if (!std::isfinite(mapped[0]) || !std::isfinite(mapped[1])) return false;
  out = {TruncateToInt(mapped[0]), TruncateToInt(mapped[1])};
  return true;
}

// A finite matrix can still give w = 0 at some point of the board. The corners and centres are
// therefore tried one by one, with the same rounding as getCellCoord and getCellPoint use later.
int ShieldController::checkGridMapsFinite() const {
  const ruvo::TRect<int>& r = realShieldRect;
  ruvo::TPoint<int> p;
  for (int y = 0; y <= cellsHeight; ++y)
    for (int x = 0; x <= cellsWidth; ++x)
      if (!mapModelPoint(p, columnBoundaryX(x, cellsWidth, r), getCellBoundaryY(y, cellsHeight, r))) {
        MXLOG(mxlog::ERROR, kLogger, "Shield grid corner (%d, %d) maps to no finite point", x, y);
        return kStatusBadConfig;
      }
  for (int y = 0; y < cellsHeight; ++y)
    for (int x = 0; x < cellsWidth; ++x)
      if (const auto c = cellCentreModel(x, y, cellsWidth, cellsHeight, r); !mapModelPoint(p, c[0], c[1])) {
        MXLOG(mxlog::ERROR, kLogger, "Shield cell centre (%d, %d) maps to no finite point", x, y);
        return kStatusBadConfig;
      }
  return 0;
}

// Gives the centre without dxOpt and dyOpt, as origFeatures must stay unshifted. cellCentreModel
// returns whole numbers, so the casts lose nothing.
int ShieldController::getCellPoint(ruvo::TPoint<int>& point, int x, int y) const {
  if (x < 0 || y < 0 || x >= cellsWidth || y >= cellsHeight) return kStatusBadArgument;
  const auto c = cellCentreModel(x, y, cellsWidth, cellsHeight, realShieldRect);
  const ruvo::TPoint<int> model{static_cast<int>(c[0]), static_cast<int>(c[1])};
  shieldTransform->getPointTransform(point, model);
  return 0;
}

// A missing text is allowed and leaves the grid unset, while a text that is present but empty is
// an error.
int ShieldController::initTopology(const std::optional<std::string>& topologyText) {
  if (!topologyText) return 0;
  topology = *topologyText;
  if (topology.empty()) {
    MXLOG(mxlog::ERROR, kLogger, "Empty topology");
    return kStatusBadConfig;
  }
  // loadTopology appends, so rows of an earlier topology have to go first.
  cells.clear();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, loadTopology(cells, topology));
  if (cells.empty()) {
    MXLOG(mxlog::ERROR, kLogger, "Empty topology");
    return kStatusBadConfig;
  }
  cellsWidth = static_cast<std::int32_t>(cells[0].size());
  cellsHeight = static_cast<std::int32_t>(cells.size());
  // Rows are measured in frame pixels by whole division: a hull 600 high with 30 rows gives 20.
  // The offset search steps by twice this height, one black and white period of an alternating
  // column.
  services().getMyData().set("cell-height", onFrameShieldRectangleHull.height / cellsHeight);
  if (featuresNNRecognizer) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, featuresNNRecognizer->init(services().getForSubId("nn-recognizer", "nn-recognizer"),
                                                                   cellsWidth, cellsHeight, shieldPoints.data()));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, featuresNNRecognizer->prepareShieldTransform(0, 0));
    // The offset search runs beside the frames and needs a recogniser that the frames do not touch.
    searchRecognizer = std::make_shared<FeaturesNN>();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, searchRecognizer->init(services().getForSubId("nn-recognizer", "nn-recognizer"),
                                                               cellsWidth, cellsHeight, shieldPoints.data()));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, searchRecognizer->prepareShieldTransform(0, 0));
  }
  // The recogniser has to be initialised by now, because prepareFeatures calls it for each
  // feature.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, prepareFeatures(origFeatures, cells));
  currentFeatures = origFeatures;
  topologyInitialized = true;
  return 0;
}

// Collects pairs of side neighbours row by row, then pairs of vertical neighbours, and numbers
// them in that order. The grid "WB BW" gives two of each, and each of its four cells ends up with
// two feature indices. Equal or undefined neighbours form no feature.
int ShieldController::prepareFeatures(FeatureVector& features, const std::vector<std::vector<ShieldCell>>& topologyCells) {
  features.clear();
  visibleFeatures.clear();
  featureGraph.clear();
  struct Built {
    Feature feature;
    int x, y;  // the cell the recogniser's window is placed by
    int otherX, otherY;
  };
  std::vector<Built> built;
  const auto pair = [&](int x, int y, int otherX, int otherY, bool horizontal) -> int {
    Built b{{}, x, y, otherX, otherY};
    b.feature.horizontal = horizontal;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, getCellPoint(b.feature.blackPoint, x, y));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, getCellPoint(b.feature.whitePoint, otherX, otherY));
    // blackPoint was filled from cell (x, y) on the assumption that it is black; if it is white,
    // its neighbour is the black one.
    if (topologyCells[y][x] == CELL_WHITE) std::swap(b.feature.blackPoint, b.feature.whitePoint);
    built.push_back(b);
    return 0;
  };
  const auto formsFeature = [&](ShieldCell a, ShieldCell b) {
    return a != b && a != CELL_UNDEFINED && b != CELL_UNDEFINED;
  };
  for (int y = 0; y < cellsHeight; ++y) {
    // A row of empty graph cells is added for each grid row, so the indexing by y and x in the
    // last loop stays in range.
    featureGraph.emplace_back(cellsWidth);
    for (int x = 1; x < cellsWidth; ++x)
      if (formsFeature(topologyCells[y][x], topologyCells[y][x - 1])) QEL_LOGGED_GUARDED_CALL_AS(kLogger, pair(x, y, x - 1, y, true));
  }
  for (int y = 1; y < cellsHeight; ++y)
    for (int x = 0; x < cellsWidth; ++x)
      if (formsFeature(topologyCells[y][x], topologyCells[y - 1][x])) QEL_LOGGED_GUARDED_CALL_AS(kLogger, pair(x, y, x, y - 1, false));

  for (Built& b : built) {
    if (featuresNNRecognizer) {
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, featuresNNRecognizer->prepareFeature(b.feature, b.x, b.y));
      b.feature.nnRecognized = cfg.trustNnRecognizer;
    }
    // One index serves features, visibleFeatures and featureGraph, so these must grow together.
    // Recording it under both cells makes the feature a link between them.
    const auto index = static_cast<std::int32_t>(features.size());
    featureGraph[b.y][b.x].featureIndices.push_back(index);
    featureGraph[b.otherY][b.otherX].featureIndices.push_back(index);
    features.push_back(b.feature);
    visibleFeatures.push_back(b.feature);
  }
  MXLOG(mxlog::TRACE, kLogger, "Shield feature count: %d", static_cast<int>(features.size()));
  return 0;
}

// Width and height are plain differences: corners from x 100 to x 400 give a width of 300.
// Starting from the first point avoids sentinel values.
int ShieldController::calcShieldRectangleHull(ruvo::TRect<int>& rect, const std::array<ruvo::TPoint<int>, 4>& points) {
  int x0 = points[0].x, x1 = points[0].x, y0 = points[0].y, y1 = points[0].y;
  for (const ruvo::TPoint<int>& p : points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  rect = {x0, y0, x1 - x0, y1 - y0};
  return 0;
}

// Returns the configured corners in the order of shieldPoints, without the offset found by the
// search.
std::array<ruvo::TPoint<int>, 4> ShieldController::readShieldVertices(const mxprops::PTree::ConstRef& rootConfig) {
  return {rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-top-left-vertex"),
          rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-top-right-vertex"),
          rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-bottom-right-vertex"),
          rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-bottom-left-vertex")};
}

}  // namespace tro::shieldcontroller

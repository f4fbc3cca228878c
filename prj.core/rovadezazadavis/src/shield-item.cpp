// The shield grid: black cells hatched, then the grid, then the inner boundaries by invert flag.
#include "rovadezazadavis/shield-item.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "mxlog/mxlog.h"

// Fills a local geometry and returns it whole, so an exception from a conversion leaves the
// caller's object alone. In jsoncpp a missing member reads as null, which has size 0 and converts
// to false or 0.
tro::shieldcontroller::CellsGeometry ConvertibleFromJsonTraits<tro::shieldcontroller::CellsGeometry>::fromJson(
    const Json::Value& json) {
  tro::shieldcontroller::CellsGeometry geometry;
  geometry.isOverexposed = json["is_overexposed"].asBool();
  geometry.isVisible = json["is_visible"].asBool();
  const Json::Value& points = json["points"];
  geometry.points.resize(points.size());
  for (Json::ArrayIndex i = 0; i < points.size(); ++i) {
    const Json::Value& row = points[i];
    geometry.points[i].resize(row.size());
    // Rows may differ in length here; ShieldItem::consistent judges the sizes afterwards. A node
    // without "x" or "y" gets 0 for it.
    for (Json::ArrayIndex j = 0; j < row.size(); ++j) geometry.points[i][j] = {row[j]["x"].asInt(), row[j]["y"].asInt()};
  }
  const Json::Value& cells = json["cells"];
  geometry.cells.resize(cells.size());
  for (Json::ArrayIndex i = 0; i < cells.size(); ++i) {
    const Json::Value& row = cells[i];
    geometry.cells[i].resize(row.size());
    for (Json::ArrayIndex j = 0; j < row.size(); ++j)
      geometry.cells[i][j] = static_cast<tro::shieldcontroller::ShieldCell>(row[j].asInt());
  }
  const Json::Value& invert = json["invert"];
  geometry.invert.resize(invert.size());
  // One flat list for all inner boundaries; its order is the one in which drawShapes counts them.
  for (Json::ArrayIndex i = 0; i < invert.size(); ++i) geometry.invert[i] = invert[i].asBool();
  return geometry;
}

namespace tro {

namespace {

constexpr std::int64_t kCoordinateLimit = std::int64_t{1} << 30;

// A grid node less the offset, held where int arithmetic stays defined.
ruvo::TPoint<int> shifted(const ruvo::TPoint<int>& p, int dx, int dy) {
  // The subtraction is done in 64 bits because it can leave the int range: x = -2000000000 less dx
  // = 1000000000 is -3000000000, which is then held at -1073741824.
  const auto clampTo = [](std::int64_t v) {
    return static_cast<int>(v > kCoordinateLimit ? kCoordinateLimit : v < -kCoordinateLimit ? -kCoordinateLimit : v);
  };
  return {clampTo(std::int64_t{p.x} - dx), clampTo(std::int64_t{p.y} - dy)};
}

}  // namespace

ShieldItem::ShieldItem(bool scalable_, int lineWidth_, int hatchStep_)
    : Item(true, true, scalable_), lineWidth(lineWidth_), hatchStep(hatchStep_) {}

// The conversion finishes before the assignment, so a value that throws keeps the previous
// geometry and flag. An inconsistent geometry is still stored; drawShapes repeats the check and
// draws nothing.
void ShieldItem::update(const Json::Value& value) {
  geometry = ConvertibleFromJsonTraits<shieldcontroller::CellsGeometry>::fromJson(value);
  updated = true;
  if (!consistent())
    MXLOG(mxlog::WARNING, "AsyncOCVRovadezazadaVisualizer", "Shield geometry of inconsistent sizes is not drawn");
}

// Guards every index used in drawShapes. Cell rows must be equally long, while surplus nodes and
// flags are accepted; no rows at all counts as consistent.
bool ShieldItem::consistent() const {
  const std::size_t rows = geometry.cells.size();
  const std::size_t cols = rows == 0 ? 0 : geometry.cells[0].size();
  if (rows == 0) return true;
  for (const auto& row : geometry.cells)
    if (row.size() != cols) return false;
  if (geometry.points.size() < rows + 1) return false;
  for (std::size_t r = 0; r <= rows; ++r)
    if (geometry.points[r].size() < cols + 1) return false;
  // Side-by-side neighbours come first, then stacked ones: 2 rows of 3 cells need 2 * 2 + 1 * 3 =
  // 7 flags. The test for 0 columns keeps the unsigned cols - 1 from wrapping.
  const std::size_t flags = rows * (cols == 0 ? 0 : cols - 1) + (rows - 1) * cols;
  return geometry.invert.size() >= flags;
}

void ShieldItem::drawShapes(cv::Mat& img, int dx, int dy) {
  if (!consistent()) return;
  const auto& cells = geometry.cells;
  const auto& points = geometry.points;
  const std::size_t R = cells.size();
  const std::size_t K = R == 0 ? 0 : cells[0].size();
  if (R == 0) return;

  const cv::Scalar normal = geometry.isVisible ? cv::Scalar(0, 255, 0) : cv::Scalar(0, 128, 0);
  // Overexposure is tested first, so it decides the colour of inverted boundaries even when the
  // shield is not visible.
  const cv::Scalar inverted = geometry.isOverexposed ? cv::Scalar(255, 128, 0)
                              : geometry.isVisible   ? cv::Scalar(255, 0, 255)
                                                     : cv::Scalar(0, 0, 255);
  const cv::Scalar gridColour(255, 0, 0);
  const auto node = [&](std::size_t r, std::size_t c) { return shifted(points[r][c], dx, dy); };
  const auto edge = [&](const ruvo::TPoint<int>& a, const ruvo::TPoint<int>& b, const cv::Scalar& colour) {
    drawLine(img, a.x, a.y, b.x, b.y, colour, lineWidth);
  };

  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t j = 0; j < K; ++j) {
      if (cells[i][j] != shieldcontroller::CELL_BLACK) continue;
      // Top-left, top-right, bottom-right, bottom-left: fillBlackCell picks its diagonals and
      // edges by these positions.
      const ruvo::TPoint<int> corners[4] = {node(i, j), node(i, j + 1), node(i + 1, j + 1), node(i + 1, j)};
      // With 5 columns K / 2 is 2, so columns 0 and 1 take the main diagonal and the middle column
      // goes with the right side.
      fillBlackCell(img, corners, gridColour, j < K / 2, lineWidth, hatchStep);
    }

  // Each node draws its edge to the right and the one downwards, so every grid edge is drawn once;
  // the last column and row have no such neighbour.
  for (std::size_t r = 0; r <= R; ++r)
    for (std::size_t c = 0; c <= K; ++c) {
      if (c < K) edge(node(r, c), node(r, c + 1), gridColour);
      if (r < R) edge(node(r, c), node(r + 1, c), gridColour);
    }

  // Inverted boundaries come second so that their colour stays on top at nodes shared with normal
  // ones. The flag index restarts in each pass and advances for every boundary, drawn or not, or
  // the flags would slip.
  for (const bool drawInverted : {false, true}) {
    const cv::Scalar& colour = drawInverted ? inverted : normal;
    std::size_t flag = 0;
    if (K > 1)
      for (std::size_t i = 0; i < R; ++i)
        for (std::size_t t = 0; t + 1 < K; ++t, ++flag)
          if (geometry.invert[flag] == drawInverted) edge(node(i, t + 1), node(i + 1, t + 1), colour);
    // Continues the count where the upright boundaries stopped: for 2 rows of 3 cells those used
    // flags 0 to 3, and these use 4 to 6.
    if (R > 1 && K > 0)
      for (std::size_t r = 1; r < R; ++r)
        for (std::size_t c = 0; c < K; ++c, ++flag)
          if (geometry.invert[flag] == drawInverted) edge(node(r, c), node(r, c + 1), colour);
  }
}

void ShieldItem::fillBlackCell(cv::Mat& img, const ruvo::TPoint<int>* corners, const cv::Scalar& colour,
                               bool alongMainDiagonal, int thickness, int step) const {
  if (corners == nullptr) return;
  // Lines no further apart than their own width would merge into a solid area, so the hatching
  // gives way to an outline.
  if (step <= thickness) {
    cv::Point2d outline[4];
    for (int k = 0; k < 4; ++k) outline[k] = cv::Point2d(corners[k].x, corners[k].y);
    drawPolygon(img, outline, 4, colour, thickness);
    return;
  }
  cv::Point2l p[4];
  // Scaled here because cv::line below works directly in image pixels.
  for (int k = 0; k < 4; ++k) p[k] = {scaled(corners[k].x), scaled(corners[k].y)};
  const cv::Point2l lineStart = alongMainDiagonal ? p[0] : p[3];
  const cv::Point2l lineEnd = alongMainDiagonal ? p[2] : p[1];
  using Edges = std::array<std::array<cv::Point2l, 2>, 2>;
  // `first` holds the two cell edges above the diagonal and `second` the two below it, matching
  // the upward and downward sweeps.
  const Edges first = alongMainDiagonal ? Edges{{{p[0], p[1]}, {p[1], p[2]}}} : Edges{{{p[0], p[3]}, {p[1], p[0]}}};
  const Edges second = alongMainDiagonal ? Edges{{{p[3], p[0]}, {p[2], p[3]}}} : Edges{{{p[3], p[2]}, {p[2], p[1]}}};

  // A sweep ends at the first failed intersection. Beyond that, it skips the lines that cannot
  // reach the image (widened by the line width): the lines of one triangle that meet both its
  // edges follow each other without a gap, so skipping ahead to the first line that meets the
  // image and stopping after the last changes no pixel, while a cell of millions of pixels would
  // otherwise keep the loop busy for minutes. A vertical diagonal does not move when shifted
  // up or down: its one line is drawn once.
  const double margin = thickness + 1.0;
  const auto sweep = [&](const Edges& edges, std::int64_t shift, int direction) {
    const bool vertical = lineStart.x == lineEnd.x;
    std::int64_t kFirst = 0, kLast = vertical ? 0 : std::numeric_limits<std::int64_t>::max();
    if (!vertical) {
      const double slope = static_cast<double>(lineEnd.y - lineStart.y) / static_cast<double>(lineEnd.x - lineStart.x);
      const double base = static_cast<double>(lineStart.y + shift);
      // A straight line takes its extreme rows at the ends, so its rows at the two widened image
      // borders bound it across the whole image.
      const double yLeft = base + slope * (-margin - static_cast<double>(lineStart.x));
      const double yRight = base + slope * (img.cols + margin - static_cast<double>(lineStart.x));
      const double lowest = std::min(yLeft, yRight), highest = std::max(yLeft, yRight);
      // Offsets o = direction * k * step with which the line meets rows -margin .. rows + margin.
      const double oFrom = -margin - highest, oTo = img.rows + margin - lowest;
      // Example for 100 rows, margin 2, step 3 and a diagonal spanning rows 0 to 50: offsets run
      // from -52 to 102, so the downward sweep needs k up to 34 and the upward one up to 17.
      const double kFrom = direction > 0 ? oFrom / step : -oTo / step;
      const double kTo = direction > 0 ? oTo / step : -oFrom / step;
      if (kTo < 0) return;
      // The cap keeps the conversion within 64 bits, since casting a larger double would be
      // undefined.
      if (kFrom > 0) kFirst = static_cast<std::int64_t>(std::min(std::ceil(kFrom), 4e18));
      kLast = static_cast<std::int64_t>(std::min(std::floor(kTo), 4e18));
    }
    for (std::int64_t k = kFirst; k <= kLast; ++k) {
      const std::int64_t offset = shift + direction * k * step;
      const cv::Point2l l1(lineStart.x, lineStart.y + offset), l2(lineEnd.x, lineEnd.y + offset);
      double ax = 0, ay = 0, bx = 0, by = 0;
      if (!intersectLines(ax, ay, edges[0][0], edges[0][1], l1, l2) || !withinSegment(ax, ay, edges[0][0], edges[0][1]))
        return;
      if (!intersectLines(bx, by, edges[1][0], edges[1][1], l1, l2) || !withinSegment(bx, by, edges[1][0], edges[1][1]))
        return;
      cv::line(img, {roundedCoordinate(ax), roundedCoordinate(ay)}, {roundedCoordinate(bx), roundedCoordinate(by)},
               colour, thickness, cv::LINE_8, 0);
    }
  };
  // The first sweep includes the diagonal itself; the second starts one step below so as not to
  // repeat it. With step 3 the offsets are 0, -3, -6 and then 3, 6, 9.
  sweep(first, 0, -1);
  sweep(second, step, 1);
}

}  // namespace tro

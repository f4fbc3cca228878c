// The drawn item kinds and the drawing operations they share.
#include "rovadezazadavis/visualizer-items.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <tuple>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace tro {

namespace {

// Beyond this a coordinate is off any image, and int conversion stays defined.
constexpr double kCoordinateLimit = 1073741824.0;  // 2^30

}  // namespace

// Converts to int toward zero, so 7.9 gives 7 and -7.9 gives -7. NaN becomes 0 and large values
// are held at the limit first, because casting a double outside int's range is undefined.
int truncated(double v) {
  if (std::isnan(v)) return 0;
  if (v > kCoordinateLimit) v = kCoordinateLimit;
  if (v < -kCoordinateLimit) v = -kCoordinateLimit;
  return static_cast<int>(v);
}

Item::Item(bool shownWithObject_, bool shownWithoutObject_, bool scalable_)
    : shownWithObject(shownWithObject_), shownWithoutObject(shownWithoutObject_), scalable(scalable_) {}

void Item::draw(cv::Mat& img, double drawScale, bool objectPresent, int dx, int dy) {
  // Taken before the validity check, since the isValid overrides that compare coordinates with the
  // image multiply by scale. An item that is not scalable keeps the scale it already has.
  if (scalable) scale = drawScale;
  // Nothing is drawn before a first accepted value, and the two flags choose separately whether
  // the item shows with and without an object.
  if (!updated || !(objectPresent ? shownWithObject : shownWithoutObject)) return;
  if (checksValidity() && !isValid(img)) return;
  drawShapes(img, dx, dy);
}

int Item::scaled(double v) const { return truncated(v * scale); }

// Coordinates are unscaled while the image is already at drawing scale. At scale 0.5 in an image
// 320 wide, x = 639 gives 319.5 and passes, but 640 gives 320 and fails. Zero is refused too,
// which also catches a missing member, since jsoncpp reads null as 0.
bool Item::pointIsValid(const cv::Mat& img, int x, int y) const {
  return x > 0 && y > 0 && img.cols > x * scale && img.rows > y * scale;
}

std::pair<int, int> Item::pointFrom(const Json::Value& value) {
  // Both read before either is stored: a member of the wrong type leaves the item as it was.
  const int x = value["x"].asInt();
  return {x, value["y"].asInt()};
}

void Item::drawLine(cv::Mat& img, double x1, double y1, double x2, double y2, const cv::Scalar& colour,
                    int thickness) const {
  cv::line(img, {scaled(x1), scaled(y1)}, {scaled(x2), scaled(y2)}, colour, thickness, cv::LINE_8, 0);
}

// Only y is scaled; the ends come from the image's own width, which is already in pixels.
void Item::drawHLine(cv::Mat& img, double y, const cv::Scalar& colour, int thickness) const {
  cv::line(img, {0, scaled(y)}, {img.cols, scaled(y)}, colour, thickness, cv::LINE_8, 0);
}

void Item::drawVLine(cv::Mat& img, double x, const cv::Scalar& colour, int thickness) const {
  cv::line(img, {scaled(x), 0}, {scaled(x), img.rows}, colour, thickness, cv::LINE_8, 0);
}

// Position and size are truncated separately, so the far edge can fall a pixel short of the scaled
// sum: at scale 0.5, x = 3 and w = 3 give 1 + 1 = 2, while 6 scaled is 3.
void Item::drawRect(cv::Mat& img, double x, double y, double w, double h, const cv::Scalar& colour,
                    int thickness) const {
  cv::rectangle(img, cv::Rect(scaled(x), scaled(y), scaled(w), scaled(h)), colour, thickness, cv::LINE_8, 0);
}

void Item::drawCircle(cv::Mat& img, double x, double y, double r, const cv::Scalar& colour, int thickness) const {
  cv::circle(img, {scaled(x), scaled(y)}, scaled(r), colour, thickness, cv::LINE_8, 0);
}

void Item::drawPolygon(cv::Mat& img, const cv::Point2d* points, int n, const cv::Scalar& colour,
                       int thickness) const {
  if (points == nullptr) return;
  for (int i = 0; i < n; ++i) {
    const cv::Point2d& a = points[i];
    // The modulo closes the outline: with four points, the last pass joins point 3 to point 0.
    // With n at zero the loop body never runs, so the remainder is never taken by zero.
    const cv::Point2d& b = points[(i + 1) % n];
    drawLine(img, a.x, a.y, b.x, b.y, colour, thickness);
  }
}

ColorItem::ColorItem(bool shownWithObject_, bool shownWithoutObject_, bool scalable_, cv::Scalar colour_,
                     int thickness_)
    : Item(shownWithObject_, shownWithoutObject_, scalable_), colour(colour_), thickness(thickness_) {}

// ---- cross ---------------------------------------------------------------------------------

CrossItem::CrossItem(bool withObject, bool withoutObject, bool scalable_, cv::Scalar colour_, int thickness_,
                     int armLength_, int centreGap_)
    : ColorItem(withObject, withoutObject, scalable_, colour_, thickness_), armLength(armLength_), centreGap(centreGap_) {}

void CrossItem::update(const Json::Value& value) {
  // The flag is set after the read, so a value that throws cannot make an item without data
  // drawable.
  std::tie(x, y) = pointFrom(value);
  updated = true;
}

bool CrossItem::isValid(const cv::Mat& img) const { return pointIsValid(img, x, y); }

// Draws four arms that leave the centre open, so the marked spot stays visible. With x = 100,
// armLength 10 and centreGap 3, the horizontal arms run from 90 to 97 and from 110 to 103.
void CrossItem::drawShapes(cv::Mat& img, int, int) {
  const double cx = x, cy = y;
  drawLine(img, cx - armLength, cy, cx - centreGap, cy, colour, thickness);
  drawLine(img, cx + armLength, cy, cx + centreGap, cy, colour, thickness);
  drawLine(img, cx, cy - armLength, cx, cy - centreGap, colour, thickness);
  drawLine(img, cx, cy + armLength, cx, cy + centreGap, colour, thickness);
}

// ---- lines ---------------------------------------------------------------------------------

void HLineItem::update(const Json::Value& value) {
  y = value.asInt();
  updated = true;
}

bool HLineItem::isValid(const cv::Mat& img) const { return y > 0 && img.rows > y * scale; }

void HLineItem::drawShapes(cv::Mat& img, int, int dy) {
  // The shift is in the same unscaled units as y, so it is subtracted before drawHLine scales the
  // result. Working in double keeps the subtraction from overflowing int.
  drawHLine(img, static_cast<double>(y) - dy, colour, thickness);
}

void VLineItem::update(const Json::Value& value) {
  x = value.asInt();
  updated = true;
}

bool VLineItem::isValid(const cv::Mat& img) const { return x > 0 && img.cols > x * scale; }

void VLineItem::drawShapes(cv::Mat& img, int, int) { drawVLine(img, x, colour, thickness); }

// ---- triangle ------------------------------------------------------------------------------

PointDowItem::PointDowItem(bool withObject, bool withoutObject, bool scalable_, cv::Scalar colour_, int thickness_,
                           int halfWidth_, int height_)
    : ColorItem(withObject, withoutObject, scalable_, colour_, thickness_), halfWidth(halfWidth_), height(height_) {}

void PointDowItem::update(const Json::Value& value) {
  std::tie(x, y) = pointFrom(value);
  updated = true;
}

bool PointDowItem::isValid(const cv::Mat& img) const { return pointIsValid(img, x, y); }

// The stored point is the lower tip, and the flat side lies above it because y grows downward. A
// tip at (100, 50) with halfWidth 5 and height 8 has its other corners at (95, 42) and (105, 42).
void PointDowItem::drawShapes(cv::Mat& img, int dx, int dy) {
  const double px = static_cast<double>(x) - dx, py = static_cast<double>(y) - dy;
  const double w = halfWidth, h = height;
  drawLine(img, px, py, px - w, py - h, colour, thickness);
  drawLine(img, px - w, py - h, px + w, py - h, colour, thickness);
  drawLine(img, px + w, py - h, px, py, colour, thickness);
}

// ---- rectangle -----------------------------------------------------------------------------

void RectItem::update(const Json::Value& value) {
  // All four members are read into locals first. If the last one has the wrong type and throws,
  // the old rectangle stays whole instead of mixing old and new sides.
  const int newX = value["x"].asInt();
  const int newY = value["y"].asInt();
  const int newW = value["w"].asInt();
  const int newH = value["h"].asInt();
  x = newX;
  y = newY;
  width = newW;
  height = newH;
  updated = true;
}

// Unlike the point check, this accepts an origin of 0 and a far edge that touches the image
// border: at scale 0.5, x = 600 and width 40 give exactly 320, which fits an image 320 wide. The
// sums are made in double so that large values cannot overflow int.
bool RectItem::isValid(const cv::Mat& img) const {
  return x >= 0 && y >= 0 && width > 0 && height > 0 &&
         img.cols >= (static_cast<double>(x) + width) * scale && img.rows >= (static_cast<double>(y) + height) * scale;
}

void RectItem::drawShapes(cv::Mat& img, int dx, int dy) {
  drawRect(img, static_cast<double>(x) - dx, static_cast<double>(y) - dy, width, height, colour, thickness);
}

// ---- text ----------------------------------------------------------------------------------

TextItem::TextItem(bool withObject, bool withoutObject, cv::Point origin_, int fontFace_, double fontScale_,
                   cv::Scalar textColour_, int textThickness_, bool scalable_, const cv::Scalar& barColour,
                   int barThickness, cv::Point barStart_, cv::Point barEnd_)
    : ColorItem(withObject, withoutObject, scalable_, barColour, barThickness),
      origin(origin_),
      fontFace(fontFace_),
      fontScale(fontScale_),
      textColour(textColour_),
      textThickness(textThickness_),
      barStart(barStart_),
      barEnd(barEnd_) {}

void TextItem::update(const Json::Value& value) {
  // asString also converts numbers and booleans, but throws on arrays and objects, which leaves
  // the former text in place.
  text = value.asString();
  updated = true;
}

bool TextItem::isValid(const cv::Mat&) const { return !text.empty(); }

void TextItem::drawShapes(cv::Mat& img, int, int) {
  // Negative coordinates count from the right or bottom edge, so the signal texts keep their
  // place at any view width.
  const auto fromEdge = [](double v, int extent) { return v < 0 ? v + extent : v; };
  // The inherited colour and thickness belong to the bar, while the text has its own pair. A
  // thickness of 0 means there is no bar.
  if (thickness > 0) {
    drawLine(img, fromEdge(barStart.x, img.cols), fromEdge(barStart.y, img.rows), fromEdge(barEnd.x, img.cols),
             fromEdge(barEnd.y, img.rows), colour, thickness);
  }
  // The origin is scaled before the edge is added, because the image extent is already in pixels.
  // In an image 640 wide, an x of -100 lands at 540 at scale 1 and at 590 at scale 0.5.
  int ox = scaled(origin.x), oy = scaled(origin.y);
  if (ox < 0) ox += img.cols;
  if (oy < 0) oy += img.rows;
  cv::putText(img, text, {ox, oy}, fontFace, fontScale * scale, textColour, textThickness, cv::LINE_8, false);
}

// ---- polygon -------------------------------------------------------------------------------

void PolygonItem::update(const Json::Value& value) {
  // Vertices are collected aside, so one that throws leaves the former polygon untouched.
  std::vector<ruvo::TPoint<int>> read;
  if (value.isArray()) {
    for (const Json::Value& vertex : value) read.push_back({vertex["x"].asInt(), vertex["y"].asInt()});
  }
  vertices = std::move(read);
  // A value that is not an array empties the polygon but leaves the flag alone; an item updated
  // earlier stays updated, and isValid then refuses the empty list.
  if (value.isArray()) updated = true;
}

// One vertex outside the image rejects the whole polygon. Zero is allowed here, while a scaled
// coordinate equal to the image's width or height is not.
bool PolygonItem::isValid(const cv::Mat& img) const {
  if (vertices.empty()) return false;
  for (const auto& v : vertices)
    if (v.x < 0 || v.y < 0 || !(v.x * scale < img.cols) || !(v.y * scale < img.rows)) return false;
  return true;
}

void PolygonItem::drawShapes(cv::Mat& img, int dx, int dy) {
  std::vector<cv::Point2d> moved;
  moved.reserve(vertices.size());
  for (const auto& v : vertices) moved.emplace_back(static_cast<double>(v.x) - dx, static_cast<double>(v.y) - dy);
  drawPolygon(img, moved.data(), static_cast<int>(moved.size()), colour, thickness);
}

// ---- wheels --------------------------------------------------------------------------------

WheelsItem::WheelsItem(bool scalable_) : Item(true, false, scalable_) {}

// Replaces the whole list at once. One wheel with a member of the wrong type throws before the
// swap and keeps the old list, whereas a value that is not an array clears it, so that no earlier
// wheels stay on screen.
void WheelsItem::update(const Json::Value& value) {
  std::vector<Wheel> read;
  if (value.isArray()) {
    for (const Json::Value& w : value) {
      Wheel wheel;
      wheel.type = w["type"].asInt();
      wheel.x = w["x"].asInt();
      wheel.y = w["y"].asInt();
      wheel.size = w["size"].asInt();
      wheel.score = w["score"].asDouble();
      wheel.id = w["id"].asInt();
      wheel.realSize = w["realSize"].asDouble();
      wheel.rejected = w["rejected"].asBool();
      // The instance ids are optional; without them the wheel keeps its default values for the
      // three.
      if (w.isMember("vjInstanceId")) {
        const Json::Value& instance = w["vjInstanceId"];
        wheel.cascadeId = instance["cascadeId"].asInt();
        wheel.cascadeScaleId = instance["cascadeScaleId"].asInt();
        wheel.groupId = instance["groupId"].asInt();
      }
      read.push_back(wheel);
    }
  }
  wheels = std::move(read);
  updated = true;
}

void WheelsItem::drawShapes(cv::Mat& img, int, int) {
  for (const Wheel& w : wheels) {
    const cv::Scalar colour = getColorForWheel(w);
    // C's division, toward zero.
    const double left = static_cast<double>(w.x) - w.size / 2, top = static_cast<double>(w.y) - w.size / 2;
    // x and y are the centre of a square with side size. For x = 100 and size 15, the half is 7,
    // so the square starts at 93. A rejected wheel also gets both diagonals.
    drawRect(img, left, top, w.size, w.size, colour, 1);
    if (w.rejected) {
      drawLine(img, left, top, left + w.size, top + w.size, colour, 1);
      drawLine(img, left + w.size, top, left, top + w.size, colour, 1);
    }
  }
}

// ---- free functions ------------------------------------------------------------------------

cv::Point cvpt(const ruvo::TPoint<int>& point) { return {point.x, point.y}; }

cv::Scalar getColorForWheel(const Wheel& wheel) {
  static const cv::Scalar kColours[] = {{0, 0, 255},   {255, 0, 0},     {0, 128, 128}, {0, 128, 255}, {255, 0, 255},
                                        {0, 255, 0},   {128, 128, 255}, {0, 160, 0},   {255, 64, 128}};
  // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and takes the
  // fallback colour, as does 9, the first type beyond the table.
  const auto type = static_cast<std::uint32_t>(wheel.type);
  return type < std::size(kColours) ? kColours[type] : cv::Scalar(64, 255, 128);
}

// Treats both pairs as endless lines, writes each as aX + bY + c = 0 and solves the two equations
// by determinants. For (0,0)-(10,10) and (0,10)-(10,0), den is -200 and both numerators are -1000,
// giving (5, 5).
bool intersectLines(double& X, double& Y, const cv::Point2l& A, const cv::Point2l& B, const cv::Point2l& L1,
                    const cv::Point2l& L2) {
  // Wide integers: far-off coordinates overflow 32 bits in the products and 64 in the
  // numerators; the value is exact until the division.
  __extension__ typedef __int128 Wide;
  const Wide den = Wide{A.y - B.y} * (L2.x - L1.x) - Wide{B.x - A.x} * (L1.y - L2.y);
  // Zero means parallel or coinciding lines, or a pair whose two points are equal. X and Y are
  // then left unwritten.
  if (den == 0) return false;
  const Wide c1 = Wide{A.x} * (B.y - A.y) - Wide{A.y} * (B.x - A.x);
  const Wide c2 = Wide{L1.x} * (L2.y - L1.y) - Wide{L1.y} * (L2.x - L1.x);
  X = static_cast<double>(Wide{B.x - A.x} * c2 - Wide{L2.x - L1.x} * c1) / static_cast<double>(den);
  Y = static_cast<double>(c1 * (L1.y - L2.y) - c2 * (A.y - B.y)) / static_cast<double>(den);
  return true;
}

// Checks only the box around A and B, which is enough for a point already known to lie on their
// line. The tolerance absorbs rounding from the division; on a horizontal segment the y range has
// no width, so a tiny error would otherwise fail.
bool withinSegment(double X, double Y, const cv::Point2l& A, const cv::Point2l& B) {
  const auto within = [](double v, std::int64_t a, std::int64_t b) {
    return v + 1e-9 >= static_cast<double>(std::min(a, b)) && v <= static_cast<double>(std::max(a, b)) + 1e-9;
  };
  return within(X, A.x, B.x) && within(Y, A.y, B.y);
}

// Where a meeting point before the origin lands: off the image, as every negative coordinate.
constexpr int kBeforeOrigin = -1;

// Rounds halves up, so 2.5 gives 3. Even -0.2 goes to the value before the origin, since rounding
// it to 0 would place it on the image.
int roundedCoordinate(double v) {
  if (v < 0) return kBeforeOrigin;
  // Nearly parallel lines meet far away: held at the largest int rather than overflowing.
  return v + 0.5 >= 2147483647.0 ? 2147483647 : static_cast<int>(v + 0.5);
}

// Only A-B is bounded; L1-L2 counts as an endless line. For (0,0)-(10,0) and (20,-5)-(20,5) the
// result is false, yet out already holds (20, 0). With parallel lines out stays untouched, so
// false alone does not tell whether it was written.
bool intersect(ruvo::TPoint<int>& out, const ruvo::TPoint<int>& A, const ruvo::TPoint<int>& B,
               const ruvo::TPoint<int>& L1, const ruvo::TPoint<int>& L2) {
  const cv::Point2l a(A.x, A.y), b(B.x, B.y);
  double X = 0, Y = 0;
  if (!intersectLines(X, Y, a, b, {L1.x, L1.y}, {L2.x, L2.y})) return false;
  out = {roundedCoordinate(X), roundedCoordinate(Y)};
  // Tested with the unrounded values, because rounding could move a point across the segment's
  // end.
  return withinSegment(X, Y, a, b);
}

}  // namespace tro

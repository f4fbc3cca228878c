// tro::Item and its kinds: the named overlays that the debug visualizer draws on its views —
// texts with bars, crosses, lines, down-pointing triangles, rectangles, polygons, wheels and the
// shield grid (shield-item.h). Each item keeps the last JSON value it was given and draws it on
// an 8-bit BGR image on demand; nothing is drawn before the first update or while the value is
// invalid for the image.
//
// Drawing: coordinates are multiplied by the item's scale (the draw's scale for a scalable item,
// 1.0 otherwise) and truncated toward zero, computed in double and held within +-2^30 so that no
// value can overflow; lines are 8-connected without fractional bits. The offset (dx, dy) is
// subtracted only by the horizontal line, the triangle, the rectangle, the polygon and the shield.
// A text's negative origin or bar coordinate counts from the right or bottom edge.
//
// update: objects are read with jsoncpp's const operator[], so missing members read as 0, false or
// ""; a value of the wrong type throws jsoncpp's exception and the item keeps its value.
// OpenCV's assertions (a thickness below 1) leave draw as cv::Exception. No locks: the visualizer
// serialises update and draw.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>
#include <opencv2/core.hpp>

#include "geometry/geometry.h"
#include "rerazud-services/wheel-records.h"

namespace tro {

class Item {
 public:
  Item(bool shownWithObject, bool shownWithoutObject, bool scalable);
  virtual ~Item() = default;

  virtual void update(const Json::Value& value) = 0;
  // The common steps, then drawShapes when the item is updated, shown in this case and valid.
  virtual void draw(cv::Mat& img, double scale, bool objectPresent, int dx, int dy);
  virtual bool isValid(const cv::Mat& img) const = 0;

  bool isUpdated() const { return updated; }
  bool isShownWithObject() const { return shownWithObject; }
  bool isShownWithoutObject() const { return shownWithoutObject; }
  bool isScalable() const { return scalable; }
  double getScale() const { return scale; }

 protected:
  virtual void drawShapes(cv::Mat& img, int dx, int dy) = 0;
  // The rectangle and the triangle draw without the validity test.
  virtual bool checksValidity() const { return true; }

  // v times the scale, truncated toward zero.
  int scaled(double v) const;
  // The cross's and the triangle's test: inside the image, 0 excluded.
  bool pointIsValid(const cv::Mat& img, int x, int y) const;
  // "x" and "y" of an object.
  static std::pair<int, int> pointFrom(const Json::Value& value);
  void drawLine(cv::Mat& img, double x1, double y1, double x2, double y2, const cv::Scalar& colour,
                int thickness) const;
  void drawHLine(cv::Mat& img, double y, const cv::Scalar& colour, int thickness) const;
  void drawVLine(cv::Mat& img, double x, const cv::Scalar& colour, int thickness) const;
  void drawRect(cv::Mat& img, double x, double y, double w, double h, const cv::Scalar& colour,
                int thickness) const;
  void drawCircle(cv::Mat& img, double x, double y, double r, const cv::Scalar& colour, int thickness) const;
  void drawPolygon(cv::Mat& img, const cv::Point2d* points, int n, const cv::Scalar& colour,
                   int thickness) const;

  bool updated = false;
  bool shownWithObject;
  bool shownWithoutObject;
  bool scalable;
  double scale = 1.0;
};

class ColorItem : public Item {
 public:
  ColorItem(bool shownWithObject, bool shownWithoutObject, bool scalable, cv::Scalar colour, int thickness);
  const cv::Scalar& getColour() const { return colour; }
  int getThickness() const { return thickness; }

 protected:
  cv::Scalar colour;
  int thickness;
};

class CrossItem : public ColorItem {
 public:
  CrossItem(bool shownWithObject, bool shownWithoutObject, bool scalable, cv::Scalar colour, int thickness,
            int armLength, int centreGap);
  void update(const Json::Value& value) override;
  bool isValid(const cv::Mat& img) const override;
  cv::Point position() const { return {x, y}; }

 protected:
  void drawShapes(cv::Mat& img, int dx, int dy) override;

 private:
  int armLength, centreGap;
  int x = -1, y = -1;
};

class HLineItem : public ColorItem {
 public:
  using ColorItem::ColorItem;
  void update(const Json::Value& value) override;
  bool isValid(const cv::Mat& img) const override;

 protected:
  void drawShapes(cv::Mat& img, int dx, int dy) override;

 private:
  int y = -1;
};

class VLineItem : public ColorItem {
 public:
  using ColorItem::ColorItem;
  void update(const Json::Value& value) override;
  bool isValid(const cv::Mat& img) const override;

 protected:
  void drawShapes(cv::Mat& img, int dx, int dy) override;

 private:
  int x = -1;
};

// A marker pointing down at its position.
class PointDowItem : public ColorItem {
 public:
  PointDowItem(bool shownWithObject, bool shownWithoutObject, bool scalable, cv::Scalar colour, int thickness,
               int halfWidth, int height);
  void update(const Json::Value& value) override;
  bool isValid(const cv::Mat& img) const override;
  int getHalfWidth() const { return halfWidth; }
  int getHeight() const { return height; }

 protected:
  void drawShapes(cv::Mat& img, int dx, int dy) override;
  bool checksValidity() const override { return false; }

 private:
  int halfWidth, height;
  int x = 0, y = 0;
};

class RectItem : public ColorItem {
 public:
  using ColorItem::ColorItem;
  void update(const Json::Value& value) override;
  bool isValid(const cv::Mat& img) const override;
  cv::Rect getRect() const { return {x, y, width, height}; }

 protected:
  void drawShapes(cv::Mat& img, int dx, int dy) override;
  bool checksValidity() const override { return false; }

 private:
  int x = -1, y = -1, width = -1, height = -1;
};

class TextItem : public ColorItem {
 public:
  TextItem(bool shownWithObject, bool shownWithoutObject, cv::Point origin, int fontFace, double fontScale,
           cv::Scalar textColour, int textThickness, bool scalable, const cv::Scalar& barColour = cv::Scalar(),
           int barThickness = 0, cv::Point barStart = {}, cv::Point barEnd = {});
  void update(const Json::Value& value) override;
  bool isValid(const cv::Mat& img) const override;
  const std::string& getText() const { return text; }
  cv::Point getOrigin() const { return origin; }
  int getFontFace() const { return fontFace; }
  double getFontScale() const { return fontScale; }
  const cv::Scalar& getTextColour() const { return textColour; }
  int getTextThickness() const { return textThickness; }
  cv::Point getBarStart() const { return barStart; }
  cv::Point getBarEnd() const { return barEnd; }

 protected:
  void drawShapes(cv::Mat& img, int dx, int dy) override;

 private:
  std::string text;
  cv::Point origin;
  int fontFace;
  double fontScale;
  cv::Scalar textColour;
  int textThickness;
  cv::Point barStart, barEnd;
};

class PolygonItem : public ColorItem {
 public:
  using ColorItem::ColorItem;
  void update(const Json::Value& value) override;
  bool isValid(const cv::Mat& img) const override;
  const std::vector<ruvo::TPoint<int>>& getVertices() const { return vertices; }

 protected:
  void drawShapes(cv::Mat& img, int dx, int dy) override;

 private:
  std::vector<ruvo::TPoint<int>> vertices;
};

// Shown with an object only.
class WheelsItem : public Item {
 public:
  explicit WheelsItem(bool scalable);
  void update(const Json::Value& value) override;
  bool isValid(const cv::Mat&) const override { return true; }
  const std::vector<Wheel>& getWheels() const { return wheels; }

 protected:
  void drawShapes(cv::Mat& img, int dx, int dy) override;

 private:
  std::vector<Wheel> wheels;
};

cv::Point cvpt(const ruvo::TPoint<int>& point);
// The colour of a wheel by its type; negative types take the last colour.
cv::Scalar getColorForWheel(const Wheel& wheel);
// The intersection of the segment A-B with the infinite line through L1 and L2, rounded (negative
// coordinates give -1). False for parallel lines (out unchanged) and for a point outside the
// segment's bounding box (out written).
bool intersect(ruvo::TPoint<int>& out, const ruvo::TPoint<int>& A, const ruvo::TPoint<int>& B,
               const ruvo::TPoint<int>& L1, const ruvo::TPoint<int>& L2);

// The shared pieces of intersect, for the shield's hatching: the unrounded intersection of the
// lines (false when parallel), whether it lies on the segment A-B, and its rounding.
bool intersectLines(double& X, double& Y, const cv::Point2l& A, const cv::Point2l& B, const cv::Point2l& L1,
                    const cv::Point2l& L2);
bool withinSegment(double X, double Y, const cv::Point2l& A, const cv::Point2l& B);
int roundedCoordinate(double v);
// v truncated toward zero within +-2^30 (NaN gives 0).
int truncated(double v);

}  // namespace tro

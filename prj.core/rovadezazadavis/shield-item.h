// tro::ShieldItem: the calibration shield as the shield controller tracks it — the grid of its
// cells, the black cells hatched, every inner boundary coloured by the shield's state and by
// whether that boundary is inverted. Fed with the controller's geometry as JSON
// ("shield-features"); drawn on the main view and, offset and enlarged, in the shield window.
//
// Colours: grid and hatching blue; boundaries green (dark green when the shield is not visible),
// inverted ones orange when overexposed, else magenta (red when not visible). Black cells left of
// the middle column are hatched parallel to the top-left to bottom-right diagonal, the others to
// the other diagonal, `hatchStep` rows apart; a step not above the line width draws their
// outlines only. A geometry whose vector sizes disagree is not drawn (one WARNING per update).
#pragma once

#include "rerazud-services/cells-geometry.h"
#include "rovadezazadavis/visualizer-items.h"

// The shared JSON conversion form (declared beside the other conversions of the pipeline's
// records); the shield geometry's reading lives with the item that reads it.
template <class T>
struct ConvertibleFromJsonTraits;

// Missing members give empty vectors and false; a member of the wrong type throws jsoncpp's
// exception and nothing of the partial geometry is kept.
template <>
struct ConvertibleFromJsonTraits<tro::shieldcontroller::CellsGeometry> {
  static tro::shieldcontroller::CellsGeometry fromJson(const Json::Value& json);
};

namespace tro {

class ShieldItem : public Item {
 public:
  ShieldItem(bool scalable, int lineWidth, int hatchStep);

  void update(const Json::Value& value) override;
  bool isValid(const cv::Mat&) const override { return true; }
  void fillBlackCell(cv::Mat& img, const ruvo::TPoint<int>* corners, const cv::Scalar& colour,
                     bool alongMainDiagonal, int thickness, int step) const;

  const shieldcontroller::CellsGeometry& getGeometry() const { return geometry; }
  int getLineWidth() const { return lineWidth; }
  int getHatchStep() const { return hatchStep; }

 protected:
  void drawShapes(cv::Mat& img, int dx, int dy) override;

 private:
  bool consistent() const;

  shieldcontroller::CellsGeometry geometry;
  int lineWidth;
  int hatchStep;
};

}  // namespace tro

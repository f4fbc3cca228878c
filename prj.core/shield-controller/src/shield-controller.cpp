#include "shield-controller/shield-controller.h"

#include <algorithm>

namespace tro::shieldcontroller {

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

std::array<ruvo::TPoint<int>, 4> ShieldController::readShieldVertices(const mxprops::PTree::ConstRef& rootConfig) {
  return {rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-top-left-vertex"),
          rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-top-right-vertex"),
          rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-bottom-right-vertex"),
          rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-bottom-left-vertex")};
}

}  // namespace tro::shieldcontroller

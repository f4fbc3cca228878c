// tro::shieldcontroller::ShieldController: for now its static hull, the one place from which the
// pass-detection modules derive their zones from the shield's configured vertices.
#pragma once

#include <array>

#include "geometry/geometry.h"

namespace tro::shieldcontroller {

class ShieldController {
 public:
  // rect = (smallest x, smallest y, largest x - smallest x, largest y - smallest y) over the four
  // points, so width and height carry no +1. Callers pass the vertices top-left, top-right,
  // bottom-right, bottom-left. Always 0.
  static int calcShieldRectangleHull(ruvo::TRect<int>& rect, const std::array<ruvo::TPoint<int>, 4>& points);
};

}  // namespace tro::shieldcontroller

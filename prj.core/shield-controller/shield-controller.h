// tro::shieldcontroller::ShieldController: for now its static hull and the reading of the shield's
// configured vertices, the one place from which the pass-detection modules derive their zones.
#pragma once

#include <array>

#include "geometry/geometry.h"
#include "property-tree/mxprops.h"

namespace tro::shieldcontroller {

class ShieldController {
 public:
  // rect = (smallest x, smallest y, largest x - smallest x, largest y - smallest y) over the four
  // points, so width and height carry no +1. Callers pass the vertices top-left, top-right,
  // bottom-right, bottom-left. Always 0.
  static int calcShieldRectangleHull(ruvo::TRect<int>& rect, const std::array<ruvo::TPoint<int>, 4>& points);
  // The vertices "core.shield-controller.shield-top-left-vertex", "-top-right-", "-bottom-right-"
  // and "-bottom-left-vertex" below the configuration root, in that order; mxprops::PropsError when
  // one is missing or does not read as two integers.
  static std::array<ruvo::TPoint<int>, 4> readShieldVertices(const mxprops::PTree::ConstRef& rootConfig);
};

}  // namespace tro::shieldcontroller

// ruvo::TPoint, ruvo::TRect: the geometry values of the image helpers, aliases of the shared
// geometry templates (tro::geom::Point, tro::geom::Rect), so that they are the same types as the
// utility layer's and object detection's. Kept so that this include path goes on working.
// ruvo::ABLine: a straight image line y = a·x + b.
#pragma once

#include "geometry/geometry.h"

namespace ruvo {

// Passed by value; a line of any slope but a vertical one.
struct ABLine {
  double a = 0;
  double b = 0;
};

}  // namespace ruvo

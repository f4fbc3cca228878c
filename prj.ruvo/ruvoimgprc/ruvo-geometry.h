// ruvo::TPoint, ruvo::TRect: the geometry values of the image helpers, aliases of the shared
// geometry templates (tro::geom::Point, tro::geom::Rect), so that they are the same types as the
// utility layer's and object detection's. Kept so that this include path goes on working.
#pragma once

#include "geometry/geometry.h"

// qx::pnt2, qx::rect2, qx::size2, qx::quad2, qx::bnd2: the geometry values of the utility layer,
// aliases of the shared geometry templates (tro::geom), so that they are the same types as the
// image helpers' and object detection's. Kept so that this include path goes on working.
#pragma once

#include "geometry/geometry.h"

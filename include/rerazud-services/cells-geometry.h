// tro::shieldcontroller::ShieldCell and CellsGeometry: the calibration shield's cell grid as the
// shield controller describes it for drawing and for the frame metadata. Plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"

namespace tro::shieldcontroller {

// One cell of the shield's topology.
enum ShieldCell : std::int32_t {
  CELL_WHITE = 0,      // painted bright
  CELL_BLACK = 1,      // painted dark
  CELL_UNDEFINED = 2,  // takes part in no feature
};

struct CellsGeometry {
  std::vector<std::vector<ShieldCell>> cells;               // the topology, row 0 at the top
  std::vector<std::vector<ruvo::TPoint<int>>> points;        // rows + 1 rows of columns + 1 grid corners
  std::vector<bool> invert;                                   // per feature: its value is negative
  bool isOverexposed = false;
  bool isVisible = false;
};

}  // namespace tro::shieldcontroller

// One frame's measured top of the passing object, as the height meter and the shield controller
// attach it to every frame part. A plain value; the signal logs write yTop, yTopOver and yTopUnder
// under keys of the same names.
#pragma once

#include <cstdint>

struct HeightMeterPoint {
  int32_t frameNo = 0;
  int32_t yTop = 0;  // image row of the top
  bool yTopOver = false;
  bool yTopUnder = false;

  bool operator==(const HeightMeterPoint&) const = default;
};

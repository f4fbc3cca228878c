// tro::Wheel, tro::WheelDetectionInfo and tro::WheelPack: the wheels found on one frame, as the
// wheel detectors hand them to the pipeline and its records. Plain values; a pack is shared as
// PWheelPack and not changed once shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "geometry/geometry.h"

namespace tro {

// One wheel candidate, in pixels of the corrected frame.
struct Wheel {
  std::int32_t type = -1;  // -1: not set
  std::int32_t id = 0;     // 0: none
  std::int32_t x = 0;      // centre
  std::int32_t y = 0;
  std::int32_t size = 0;   // diameter
  double score = 0.0;
  double realSize = 0.0;   // meaningful above 0
  // The cascade detector's instance that found the wheel; each is above 0 when set.
  std::int32_t cascadeId = 0;
  std::int32_t cascadeScaleId = 0;
  std::int32_t groupId = 0;
  bool rejected = false;   // a later check rejected the wheel
};

// The detection summary of a frame: the searched rectangle and the lowest wheel bottom.
struct WheelDetectionInfo {
  ruvo::TRect<int> rect;
  std::int32_t minWheelBottomY = 0;
};

// One frame's wheels, in the order the detectors found them.
using WheelVector = std::vector<Wheel>;

struct WheelPack {
  std::optional<WheelDetectionInfo> detectionInfo;
  WheelVector wheels;
};

using PWheelPack = std::shared_ptr<const WheelPack>;

}  // namespace tro

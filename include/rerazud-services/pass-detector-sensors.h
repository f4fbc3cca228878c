// The pass-sensor states of one axis at one frame, as the video sources attach them to every
// frame part. Plain values.
#pragma once

#include <optional>

namespace tro {

// One side's sensor states.
struct PassDetectorSensors {
  bool loop = false;
  bool shield = false;
  bool cor = false;
  bool link = false;
  bool pass = false;

  bool operator==(const PassDetectorSensors&) const = default;
};

// Both sides of one axis; a side without sensors is empty.
struct BiPassDetectorSensors {
  std::optional<PassDetectorSensors> left;
  std::optional<PassDetectorSensors> right;

  bool operator==(const BiPassDetectorSensors&) const = default;
};

}  // namespace tro

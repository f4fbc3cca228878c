// The camera settings in force at one frame, as the video sources attach them to every frame
// part. A plain value; the signal logs write its fields under the JSON keys given beside them.
#pragma once

#include <cstdint>
#include <string>

struct CameraControllerState {
  int32_t gain = 0;        // "g"
  int32_t gainBoost = 0;   // "g_b"
  double exposure = 0.0;   // "e"
  double iris = 0.0;       // "i"
  bool irisFlag = false;   // "i_m"
  std::string adjustment;  // "adj"

  bool operator==(const CameraControllerState&) const = default;
};

// The per-frame part of the brightness model (camera-sim/sim-camera.h): the 256-entry table from
// reflectance level to output value, and the seeded noise, applied over a whole frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "camera-sim/sim-camera.h"

namespace camera_sim {

// What the model needs of one frame.
struct FrameExposure {
  double light = 1.0;
  double exposureMs = 10.0;
  int gain = 0;
  int gainBoost = 0;
  int gamma = 100;
  double aperture = 1.0;
};

// Marks a level whose signal reached saturation: it reads 255 whatever the noise.
inline constexpr float kSaturatedLevel = 1.0e9f;

// The output value of every reflectance level before noise (kSaturatedLevel where saturated).
std::array<float, 256> levelTable(const BrightnessModel& model, const FrameExposure& exposure);

// Normal samples times sigma, from a fixed generator: the same table on every run and machine.
std::vector<float> noiseTable(double sigma, uint32_t seed);

// out = clip(round(table[reflectance] + noise)); the noise of frame `frameNo` is drawn from a
// generator seeded by seed and frameNo. `noise` may be empty (no noise). Both images 8-bit, one
// channel, of one size.
void applyModel(const std::array<float, 256>& table, const std::vector<float>& noise, uint32_t seed,
                uint64_t frameNo, const DizImg& reflectance, uint8_t* out, int outPitch);

}  // namespace camera_sim

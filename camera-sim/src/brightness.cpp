#include "camera-sim/src/brightness.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace camera_sim {

namespace {

constexpr size_t kNoiseTableSize = 4096;  // a power of two: indexed by the generator's low bits

uint32_t mixSeed(uint32_t seed, uint64_t frameNo) {
  // splitmix64 finaliser: neighbouring frame numbers give unrelated generator states.
  uint64_t z = (static_cast<uint64_t>(seed) << 32) ^ frameNo;
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  const uint32_t state = static_cast<uint32_t>(z);
  return state == 0 ? 0x6d2b79f5u : state;  // xorshift never leaves 0
}

// Comparisons before the conversion: a float out of the byte's range must not be converted.
uint8_t outputByte(float value) { return value <= 0.0f ? 0 : value >= 254.5f ? 255 : static_cast<uint8_t>(value + 0.5f); }

}  // namespace

std::array<float, 256> levelTable(const BrightnessModel& model, const FrameExposure& exposure) {
  const double gainFactor = 1.0 + (model.maxGainFactor - 1.0) * exposure.gain / 100.0;
  const double boostFactor = exposure.gainBoost != 0 ? model.boostGain : 1.0;
  const double aperture = std::clamp(exposure.aperture, 0.0, 1.0);
  const double transmission = model.minTransmission + (1.0 - model.minTransmission) * aperture * aperture;
  const double scale = exposure.light * exposure.exposureMs * gainFactor * boostFactor * transmission * model.sensitivity;
  const double power = 100.0 / std::max(exposure.gamma, 1);
  std::array<float, 256> table{};
  for (int level = 0; level < 256; ++level) {
    const double signal = level / 255.0 * scale;
    if (signal >= 1.0)
      table[static_cast<size_t>(level)] = kSaturatedLevel;
    else
      table[static_cast<size_t>(level)] = signal <= 0.0 ? 0.0f : static_cast<float>(255.0 * std::pow(signal, power));
  }
  return table;
}

std::vector<float> noiseTable(double sigma, uint32_t seed) {
  if (!(sigma > 0.0)) return {};
  std::mt19937 generator(seed);
  std::vector<float> table(kNoiseTableSize);
  constexpr double kTwoPi = 6.283185307179586;
  // Box-Muller over the generator's raw output (the library's distributions may differ between
  // standard libraries; this does not).
  for (size_t i = 0; i < table.size(); i += 2) {
    const double u1 = (static_cast<double>(generator()) + 1.0) / 4294967297.0;
    const double u2 = static_cast<double>(generator()) / 4294967296.0;
    const double radius = std::sqrt(-2.0 * std::log(u1)) * sigma;
    table[i] = static_cast<float>(radius * std::cos(kTwoPi * u2));
    table[i + 1] = static_cast<float>(radius * std::sin(kTwoPi * u2));
  }
  return table;
}

void applyModel(const std::array<float, 256>& table, const std::vector<float>& noise, uint32_t seed,
                uint64_t frameNo, const DizImg& reflectance, uint8_t* out, int outPitch) {
  if (noise.empty()) {
    // Without noise a level always gives the same byte: one table look-up a pixel.
    std::array<uint8_t, 256> bytes{};
    for (size_t level = 0; level < bytes.size(); ++level) bytes[level] = outputByte(table[level]);
    for (int y = 0; y < reflectance.height; ++y) {
      const uint8_t* in = reflectance.data + static_cast<ptrdiff_t>(y) * reflectance.stride;
      uint8_t* row = out + static_cast<ptrdiff_t>(y) * outPitch;
      for (int x = 0; x < reflectance.width; ++x) row[x] = bytes[in[x]];
    }
    return;
  }
  uint32_t state = mixSeed(seed, frameNo);
  for (int y = 0; y < reflectance.height; ++y) {
    const uint8_t* in = reflectance.data + static_cast<ptrdiff_t>(y) * reflectance.stride;
    uint8_t* row = out + static_cast<ptrdiff_t>(y) * outPitch;
    for (int x = 0; x < reflectance.width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      row[x] = outputByte(table[in[x]] + noise[state & (kNoiseTableSize - 1)]);
    }
  }
}

}  // namespace camera_sim

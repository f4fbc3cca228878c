// HaarCascade: a cascade of boosted stages of Haar stumps over the "gray" integral image, as the
// trainer builds it and as the object-detection library reads it back ("cascadeClassifier" of
// "additiveClassifier" stages of "haar1StumpClassifier" .. "haar3StumpClassifier" members, each
// stage closed by a constant stump that carries its bias).
//
// Evaluation here is the library's to the bit, so that the trainer's counts are the detector's:
// - rectangle sums from the integral image (window offsets from the centre, see cascade-scan.h);
// - a stump answers values[0] when its decision holds, values[1] otherwise; the decision of every
//   form reduces to key > threshold with an integer key in 0 .. 255 (featureKey):
//     one rectangle            S > A t              key = ceil(S / A)
//     two, normalised          255 S0 > t (S0 + S1 + 1)          key = ceil(255 S0 / (S0 + S1 + 1))
//     two, differences         S0/A0 - S1/A1 > 2t - 255          key = ceil((Q + 255) / 2)
//     three, normalised        255 (S0 + S2) > t (S0 + S1 + S2 + 1)
//     three, differences       S0/A0 - S1/A1 + S2/A2 > 3t - 255  key = ceil((Q + 255) / 3)
//   (quotients floor, Q the signed sum of them); sums of 8-bit windows up to 127 x 127 stay far
//   from the 32-bit limits, where the library's signed readings would part from these;
// - a stage's score is the float sum of its stumps' values in order, the bias last; a window
//   leaves the cascade at the first stage whose score is not above 0, and the score of the last
//   stage is the wheel's score.
// - Plain values; evaluation reads only its arguments, so one cascade may serve several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wheel_models {

struct HaarRect {
  int x = 0, y = 0, width = 0, height = 0;  // offsets from the window centre
};

struct HaarFeature {
  int rectCount = 1;  // 1 .. 3
  HaarRect rects[3];
  bool normalize = false;  // two and three rectangles
};

struct HaarStump {
  HaarFeature feature;
  int threshold = 0;
  float values[2] = {0.0f, 0.0f};  // decision holds, does not
};

struct HaarStage {
  std::vector<HaarStump> stumps;
  float bias = 0.0f;
};

// The key of a feature for the window centred on (cx, cy) of an integral image with `stride`
// elements a row.
int featureKey(const HaarFeature& feature, const std::uint32_t* integral, int stride, int cx, int cy);

struct HaarCascade {
  int window = 19;
  std::vector<HaarStage> stages;

  // The stage's float score at a window.
  float stageScore(std::size_t stage, const std::uint32_t* integral, int stride, int cx, int cy) const;
  // Whether the window passes the first `stageCount` stages (all: -1); the last score in *score.
  bool accepts(const std::uint32_t* integral, int stride, int cx, int cy, float* score = nullptr,
               int stageCount = -1) const;
  // How many stages, from the first, the window passes.
  int stagesPassed(const std::uint32_t* integral, int stride, int cx, int cy) const;
  // The model file's text: the library's JSON, one member a line, floats to nine digits.
  std::string json() const;
};

}  // namespace wheel_models

// A seeded smooth grey texture wider than a frame, and frames cut from it at a position along
// the lane: a side moving by whole pixels per frame, for the direction analyzer's tests and
// benchmarks. Grey levels 40 to 200 (plus the frame's brightness step).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nyrimgapi/dizimg.h"

namespace da_test {

class LaneTexture {
 public:
  // Knots every `cell` pixels with seeded levels, blended by a smooth step in both directions.
  LaneTexture(int width, int height, std::uint32_t seed, int cell = 24) : width_(width), height_(height) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> level(40.0, 200.0);
    const int knotsX = width / cell + 2, knotsY = height / cell + 2;
    std::vector<double> knots(static_cast<std::size_t>(knotsX) * knotsY);
    for (double& k : knots) k = level(random);
    pixels_.resize(static_cast<std::size_t>(width) * height);
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int i = x / cell, j = y / cell;
        const double u = smooth((x % cell) / static_cast<double>(cell));
        const double v = smooth((y % cell) / static_cast<double>(cell));
        auto at = [&](int a, int b) { return knots[static_cast<std::size_t>(b) * knotsX + a]; };
        const double top = at(i, j) * (1 - u) + at(i + 1, j) * u;
        const double bottom = at(i, j + 1) * (1 - u) + at(i + 1, j + 1) * u;
        const double blended = top * (1 - v) + bottom * v;
        pixels_[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(std::lround(blended));
      }
  }

  // Frame column x shows texture column x + start - position: the content moves towards larger
  // x as position grows.
  void cut(std::vector<std::uint8_t>& frame, DizImg& header, int frameWidth, int position, int start,
           int brightness = 0) const {
    frame.resize(static_cast<std::size_t>(frameWidth) * height_);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < frameWidth; ++x) {
        const int source = std::clamp(x + start - position, 0, width_ - 1);
        const int value = pixels_[static_cast<std::size_t>(y) * width_ + source] + brightness;
        frame[static_cast<std::size_t>(y) * frameWidth + x] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
      }
    header = DizImg{frameWidth, height_, frameWidth, 1, TYP_UINT8, 0, frame.data(), nullptr};
  }

 private:
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
};

// Frames of a lane whose side moves by whole pixels: texture column `start` shows at frame column
// 0 at position 0.
class LaneFrames {
 public:
  LaneFrames(int frameWidth, int frameHeight, int start, std::uint32_t seed, int cell = 24)
      : texture_(frameWidth + 2 * start, frameHeight, seed, cell), frameWidth_(frameWidth), start_(start) {}
  const DizImg* at(int position, int brightness = 0) {
    texture_.cut(pixels_, header_, frameWidth_, position, start_, brightness);
    return &header_;
  }

 private:
  LaneTexture texture_;
  int frameWidth_, start_;
  std::vector<std::uint8_t> pixels_;
  DizImg header_{};
};

}  // namespace da_test

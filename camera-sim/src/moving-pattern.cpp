// The synthetic frame source: a fixed texture of sloped bars and blocks, shifted 4 pixels a frame.
// Each row is one copy out of a texture row that is one period wider than the frame, so a frame
// costs a memcpy per row.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "camera-sim/sim-camera.h"

namespace camera_sim {

namespace {

constexpr int kPeriod = 1024;  // texture repeat in pixels
constexpr int kStep = 4;       // pixels per frame

class MovingPattern : public FrameSource {
 public:
  MovingPattern(int width, int height, uint32_t seed)
      : width_(width), height_(height), texture_(static_cast<size_t>(width + kPeriod) * static_cast<size_t>(height)) {
    std::mt19937 generator(seed);
    // Blocks of constant reflectance laid at random along the period, over sloped bars.
    std::vector<uint8_t> blocks(kPeriod / 32);
    for (auto& block : blocks) block = static_cast<uint8_t>(20 + generator() % 216);
    const double phase = static_cast<double>(generator() % 1000) / 1000.0;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = texture_.data() + static_cast<size_t>(y) * static_cast<size_t>(width + kPeriod);
      for (int x = 0; x < width + kPeriod; ++x) {
        const int u = x % kPeriod;
        double value = 128.0 + 90.0 * std::sin(6.283185307179586 * ((u + y / 2) / 64.0 + phase));
        if (y > height / 2 && (u / 32) % 3 == 0) value = blocks[static_cast<size_t>(u / 32)];
        row[x] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(value, 20.0), 235.0)));
      }
    }
  }

  void draw(uint64_t frameNo, DizImg& out) override {
    const size_t shift = static_cast<size_t>((frameNo * kStep) % kPeriod);
    const int rows = out.height < height_ ? out.height : height_;
    const size_t bytes = static_cast<size_t>(out.width < width_ ? out.width : width_);
    for (int y = 0; y < rows; ++y)
      std::memcpy(out.data + static_cast<ptrdiff_t>(y) * out.stride,
                  texture_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_ + kPeriod) + shift, bytes);
  }

 private:
  int width_;
  int height_;
  std::vector<uint8_t> texture_;
};

}  // namespace

std::unique_ptr<FrameSource> makeMovingPattern(int width, int height, uint32_t seed) {
  return std::make_unique<MovingPattern>(width, height, seed);
}

}  // namespace camera_sim

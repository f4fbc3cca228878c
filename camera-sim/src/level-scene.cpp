// The still scene of one or two reflectances: the tests of the iris bench know every pixel of it.
#include <algorithm>
#include <cstring>

#include "camera-sim/sim-camera.h"

namespace camera_sim {

namespace {

class LevelScene : public FrameSource {
 public:
  LevelScene(uint8_t first, uint8_t second, int splitColumn) : first_(first), second_(second), split_(splitColumn) {}
  void draw(uint64_t, DizImg& out) override {
    const int split = std::clamp(split_, 0, out.width);
    for (int y = 0; y < out.height; ++y) {
      uint8_t* row = out.data + static_cast<ptrdiff_t>(y) * out.stride;
      std::memset(row, first_, static_cast<size_t>(split));
      std::memset(row + split, second_, static_cast<size_t>(out.width - split));
    }
  }

 private:
  uint8_t first_;
  uint8_t second_;
  int split_;
};

}  // namespace

std::unique_ptr<FrameSource> makeLevelScene(const std::vector<int>& levels, int splitColumn) {
  const uint8_t first = levels.empty() ? 0 : static_cast<uint8_t>(std::clamp(levels[0], 0, 255));
  const uint8_t second = levels.size() < 2 ? first : static_cast<uint8_t>(std::clamp(levels[1], 0, 255));
  return std::make_unique<LevelScene>(first, second, levels.size() < 2 ? 0 : splitColumn);
}

}  // namespace camera_sim

// Frames for the writer's tests: lane-scene frames in grey, spread to three equal channels (so
// ffmpeg's grey decode compares with the source), each carrying its number as a 16-bit code of
// 8x8 black and white blocks along the top-left corner.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace ovstream_test {

constexpr int kCodeBits = 16;
constexpr int kBlock = 8;

class CodedFrames {
 public:
  CodedFrames(int width, int height, int frames, uint64_t seed = 3) {
    scenario_.width = width;
    scenario_.height = height;
    scenario_.frames = frames;
    scenario_.seed = seed;
    scenario_.noiseSigma = 2;
    world_ = std::make_unique<lane_scene::LaneWorld>(scenario_);
    renderer_ = std::make_unique<lane_scene::Renderer>(*world_);
    NewDizImagePrototype(grey_.get(), width, height, 1, TYP_UINT8);
    NewDizImagePrototype(rgb_.get(), width, height, 3, TYP_UINT8);
  }

  // Frame k: three equal channels; grey() is its one-channel source.
  const DizImg* frame(int k) {
    if (renderer_->renderGrey(k, grey_.get()) != 0) throw std::runtime_error("cannot render a test frame");
    for (int bit = 0; bit < kCodeBits; ++bit) {
      const uint8_t value = ((k >> (kCodeBits - 1 - bit)) & 1) ? 255 : 0;
      for (int y = 0; y < kBlock; ++y)
        for (int x = 0; x < kBlock; ++x) grey_.get()->data[y * grey_.get()->stride + bit * kBlock + x] = value;
    }
    for (int y = 0; y < grey_.get()->height; ++y) {
      const uint8_t* g = grey_.get()->data + y * grey_.get()->stride;
      uint8_t* c = rgb_.get()->data + y * rgb_.get()->stride;
      for (int x = 0; x < grey_.get()->width; ++x) c[3 * x] = c[3 * x + 1] = c[3 * x + 2] = g[x];
    }
    return rgb_.get();
  }
  const DizImg* grey() const { return grey_.get(); }

 private:
  lane_scene::Scenario scenario_;
  std::unique_ptr<lane_scene::LaneWorld> world_;
  std::unique_ptr<lane_scene::Renderer> renderer_;
  Scoped_DizImg grey_;
  Scoped_DizImg rgb_;
};

// The number coded in a decoded grey frame of the given width (-1 when a block is unclear).
inline int readCode(const std::vector<uint8_t>& frame, int width) {
  int code = 0;
  for (int bit = 0; bit < kCodeBits; ++bit) {
    int sum = 0;
    for (int y = 2; y < kBlock - 2; ++y)
      for (int x = 2; x < kBlock - 2; ++x) sum += frame[static_cast<std::size_t>(y * width + bit * kBlock + x)];
    const int mean = sum / ((kBlock - 4) * (kBlock - 4));
    if (mean > 96 && mean < 160) return -1;
    code = (code << 1) | (mean >= 160 ? 1 : 0);
  }
  return code;
}

}  // namespace ovstream_test

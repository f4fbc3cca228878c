// The codebook modeler against a plain model of its rules (per-pixel std::vector lists, codes
// computed by their definition) on random frames: identical indicators, frame after frame, for
// capacities small, zero or negative, and beyond the 256 codes a pixel can hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "background-modeler/codebook-background-modeler.h"
#include "modeler-test-support.h"

namespace {

using bgm_test::Bytes;
using bgm_test::Settings;

// Runs the modeler and a slow reference side by side on the same random frames and compares their
// indicators. CodesOf turns a frame into one code per pixel, and ReferenceModel looks that code up
// in the pixel's background and foreground lists, answering 0 or 255 and moving entries between
// the lists. Both sides carry state from frame to frame, so they must get the same frame numbers
// and be reset before the same frame. The reference treats pixels independently, hence the morph
// wings of 0.
struct Entry {
  int code, volume, lastFrame;
};

// The rules as written, one pixel at a time.
class ReferenceModel {
 public:
  ReferenceModel(int width, int height, int maxFg, int maxBg, int setupFrames, int promotion)
      : width_(width), maxFg_(maxFg), maxBg_(maxBg), setupFrames_(setupFrames), promotion_(promotion),
        fg_(static_cast<size_t>(width) * height), bg_(static_cast<size_t>(width) * height) {}

  std::vector<uint8_t> push(const std::vector<int>& codes, int t) {
    std::vector<uint8_t> out(codes.size());
    // Decided before the counter moves: with setupFrames 4, the first four pushes after
    // construction or a reset are setup frames.
    const bool setup = frameCount_ < setupFrames_;
    for (size_t p = 0; p < codes.size(); ++p) out[p] = step(fg_[p], bg_[p], codes[p], t, setup);
    ++frameCount_;
    return out;
  }
  void reset() {
    frameCount_ = 0;
    for (auto& list : fg_) list.clear();
    for (auto& list : bg_) list.clear();
  }

 private:
  // An empty list is not full whatever the capacity, so eviction has something to remove and a
  // capacity of 0 or -4 still holds one entry, as 1 does.
  static bool full(const std::vector<Entry>& list, int capacity) {
    return !list.empty() && static_cast<int>(list.size()) >= capacity;
  }
  // The strict comparison lets the entry nearest the front go when last frames tie, so the order
  // of insertion affects the result.
  static void evictStalest(std::vector<Entry>& list) {
    size_t stalest = 0;
    for (size_t i = 1; i < list.size(); ++i)
      if (list[i].lastFrame < list[stalest].lastFrame) stalest = i;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(stalest));
  }
  static Entry* find(std::vector<Entry>& list, int code) {
    for (Entry& e : list)
      if (e.code == code) return &e;
    return nullptr;
  }
  uint8_t step(std::vector<Entry>& fg, std::vector<Entry>& bg, int c, int t, bool setup) const {
    if (fg.empty() && bg.empty()) {
      bg.push_back({c, 1, t});
      return 0;
    }
    if (Entry* e = find(bg, c)) {
      ++e->volume;
      e->lastFrame = t;
      return 0;
    }
    if (Entry* e = find(fg, c)) {
      ++e->volume;
      e->lastFrame = t;
      // The hit is counted before the test. With promotion 3, a new code has volume 1, the next
      // two hits answer 255, and the third brings it to 4 and promotes it.
      if (!setup && e->volume <= promotion_) return 255;
      const Entry promoted = *e;
      if (full(bg, maxBg_)) evictStalest(bg);
      bg.push_back(promoted);
      // The pointer still gives the right index because fg has not changed since the lookup.
      fg.erase(fg.begin() + (e - fg.data()));
      return 0;
    }
    if (setup) {
      if (full(bg, maxBg_)) evictStalest(bg);
      bg.push_back({c, 1, t});
      return 0;
    }
    if (full(fg, maxFg_)) evictStalest(fg);
    fg.push_back({c, 1, t});
    return 255;
  }

  int width_, maxFg_, maxBg_, setupFrames_, promotion_;
  int frameCount_ = 0;
  std::vector<std::vector<Entry>> fg_, bg_;
};

// The code of every pixel by its definition.
std::vector<int> CodesOf(Bytes& frame, int r, int thr) {
  std::vector<int> codes(frame.pixels.size(), 0);
  if (!(r < frame.height - r && r < frame.width - r)) return codes;
  for (int y = r; y < frame.height - r; ++y)
    for (int x = r; x < frame.width - r; ++x) {
      const int v = frame.at(x, y);
      const int d[4] = {v - frame.at(x, y - r), v - frame.at(x + r, y), v - frame.at(x, y + r), v - frame.at(x - r, y)};
      int code = 0;
      // Bit k means brighter than neighbour k, bit k + 4 darker. With thr 10, differences {20,
      // -20, 5, 0} give 1 | 32 = 33.
      for (int k = 0; k < 4; ++k) code |= (d[k] > thr ? 1 << k : 0) | (d[k] < -thr ? 16 << k : 0);
      codes[static_cast<size_t>(y) * frame.width + x] = code;
    }
  return codes;
}

struct Config {
  const char* name;
  int maxFg, maxBg, setupFrames, promotion, radius, threshold;
  int levels;       // distinct grey values of the random frames
  int resetAt;      // frame index of a reset, -1 for none
};

class CodeBookAgainstReference : public testing::TestWithParam<Config> {};

TEST_P(CodeBookAgainstReference, IdenticalIndicators) {
  const Config& c = GetParam();
  Settings settings;
  const std::pair<const char*, int> values[] = {
      {"max-fg-modes", c.maxFg},       {"max-bg-modes", c.maxBg},    {"setup-frames", c.setupFrames},
      {"promotion-volume-threshold", c.promotion}, {"feature-radius", c.radius}, {"contrast-threshold", c.threshold},
      {"fg-noise-morph-wing", 0},      {"fg-hole-morph-wing", 0}};
  for (const auto& [key, value] : values) settings.set(std::string("background-modeler.") + key, std::to_string(value));
  tro::bgm::CodeBookBackgroundModeler modeler;
  ASSERT_EQ(modeler.init(settings.services("background-modeler")), 0);

  const int width = 9, height = 7;
  ReferenceModel reference(width, height, c.maxFg, c.maxBg, c.setupFrames, c.promotion);
  std::mt19937 random(11);
  Bytes frame(width, height);
  int t = 0;
  for (int i = 0; i < 400; ++i) {
    if (i == c.resetAt) {
      modeler.reset();
      reference.reset();
    }
    // Three levels give 0, 127 and 254; five give steps of 63.
    for (uint8_t& v : frame.pixels) v = static_cast<uint8_t>(random() % c.levels * (255 / (c.levels - 1)));
    // Frame numbers repeat now and then, so that stale entries tie.
    t += static_cast<int>(random() % 3);
    ASSERT_EQ(modeler.pushFrame(frame.part(t)), 0);
    const std::vector<uint8_t> expected = reference.push(CodesOf(frame, c.radius, c.threshold), t);
    ASSERT_EQ(bgm_test::PixelsOf(*modeler.getForegroundIndicator()), expected) << "frame " << i;
  }
}

// In "defaults" 400 frames cannot bring a volume above 1200, so promotion is left to the other
// rows.
const Config kConfigs[] = {
    {"small", 3, 2, 4, 3, 1, 10, 3, -1},
    {"defaults", 20, 5, 20, 1200, 1, 5, 4, -1},
    {"quick_promotion", 4, 3, 2, 1, 2, 0, 3, 150},
    {"zero_and_negative_capacities", 0, -4, 3, 2, 1, 20, 3, -1},
    {"beyond_all_codes", 300, 300, 5, 40, 1, 20, 5, 200},
    {"one_level_of_contrast", 2, 1, 1, 2, 1, 0, 2, -1},
};

INSTANTIATE_TEST_SUITE_P(Configs, CodeBookAgainstReference, testing::ValuesIn(kConfigs),
                         [](const testing::TestParamInfo<Config>& p) { return std::string(p.param.name); });

}  // namespace

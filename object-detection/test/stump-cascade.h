// The wheel detector's kind of model and scan, for tests and benchmarks: a gray scene of dark
// discs on texture, its pyramid levels (nearest sampling), a generated cascade of additive stump
// stages tuned so that each stage passes about a given share of the windows reaching it, and the
// reference that decides a window of that cascade directly from pixels (nested loops, 64-bit
// sums, plain division: no integral image, no libdivide).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "object-detection/classifier.h"
#include "object-detection/rect.h"
#include "object-detection/test/classifier-test-support.h"

namespace od_test {

struct GrayFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
  DizImg header() {
    return DizImg{width, height, width, 1, TYP_UINT8, 0, pixels.data(), nullptr};
  }
};

// Texture 100..219 in 8x8 checks of +-10, dark discs (20..35) of the given radius every
// spacing pixels on one row.
inline GrayFrame WheelScene(int width, int height, uint32_t seed, int radius, int spacing) {
  GrayFrame frame{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
  std::mt19937 random(seed);
  const int cy = height * 2 / 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t texture = random();
      int value = 100 + static_cast<int>(texture % 120) + ((x / 8 + y / 8) % 2 == 0 ? 10 : -10);
      const int dx = (x % spacing) - spacing / 2;
      const int dy = y - cy;
      if (dx * dx + dy * dy <= radius * radius) value = 20 + static_cast<int>(texture & 15);
      frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = static_cast<uint8_t>(value);
    }
  }
  return frame;
}

// The frame shrunk by factor (>= 1): pixel (x, y) of the result is the source pixel at
// (floor(x * factor), floor(y * factor)).
inline GrayFrame ShrinkNearest(const GrayFrame& source, double factor) {
  GrayFrame level;
  level.width = static_cast<int>(source.width / factor);
  level.height = static_cast<int>(source.height / factor);
  level.pixels.resize(static_cast<size_t>(level.width) * static_cast<size_t>(level.height));
  for (int y = 0; y < level.height; ++y) {
    const int sy = std::min(source.height - 1, static_cast<int>(std::floor(y * factor)));
    for (int x = 0; x < level.width; ++x) {
      const int sx = std::min(source.width - 1, static_cast<int>(std::floor(x * factor)));
      level.pixels[static_cast<size_t>(y) * static_cast<size_t>(level.width) + static_cast<size_t>(x)] = source.at(sx, sy);
    }
  }
  return level;
}

// Nine levels, each 1.15 times smaller than the one before.
inline std::vector<GrayFrame> NineLevels(const GrayFrame& base) {
  std::vector<GrayFrame> levels;
  double factor = 1.0;
  for (int i = 0; i < 9; ++i, factor *= 1.15) levels.push_back(ShrinkNearest(base, factor));
  return levels;
}

struct StumpCascadeModel {
  int width = 0;
  int height = 0;
  std::vector<std::vector<StumpModel>> stages;  // the stumps of each additive stage, in order

  std::string Json() const {
    std::ostringstream out;
    out << R"({"type": "cascadeClassifier", "width": )" << width << R"(, "height": )" << height << R"(, "clList": [)";
    for (size_t s = 0; s < stages.size(); ++s) {
      out << (s ? ", " : "") << R"({"type": "additiveClassifier", "width": )" << width << R"(, "height": )" << height
          << R"(, "clList": [)";
      for (size_t i = 0; i < stages[s].size(); ++i) out << (i ? ", " : "") << stages[s][i].Json();
      out << "]}";
    }
    out << "]}";
    return out.str();
  }
};

// Sum of the frame's pixels over a rectangle of the window at (x, y).
inline int64_t PixelSum64(const GrayFrame& frame, int x, int y, const vesko::Rect<int>& r) {
  int64_t sum = 0;
  for (int row = y + r.y; row < y + r.y + r.height; ++row) {
    for (int col = x + r.x; col < x + r.x + r.width; ++col) sum += frame.at(col, row);
  }
  return sum;
}

// The stump's answer from its rectangle sums, in 64-bit arithmetic (exact for the moderate
// thresholds the generator uses).
inline float StumpValueFromSums(const StumpModel& m, const int64_t* sums) {
  const int64_t t = m.threshold;
  bool first = false;
  const size_t n = m.rects.size();
  const auto area = [&](size_t i) { return int64_t{m.rects[i].width} * m.rects[i].height; };
  if (n == 1) {
    first = sums[0] > area(0) * t;
  } else if (m.normalize) {
    const int64_t inner = sums[0] + (n == 3 ? sums[2] : 0);
    const int64_t total = sums[0] + sums[1] + (n == 3 ? sums[2] : 0) + 1;
    first = 255 * inner > t * total;
  } else {
    int64_t feature = sums[0] / area(0) - sums[1] / area(1);
    if (n == 3) feature += sums[2] / area(2);
    first = feature > static_cast<int64_t>(n) * t - 255;
  }
  return static_cast<float>(first ? m.values[0] : m.values[1]);
}

inline float ReferenceStumpValue(const GrayFrame& frame, const StumpModel& m, int x, int y) {
  int64_t sums[3] = {0, 0, 0};
  for (size_t i = 0; i < m.rects.size(); ++i) sums[i] = PixelSum64(frame, x, y, m.rects[i]);
  return StumpValueFromSums(m, sums);
}

// The cascade's score of the window at (x, y): stage sums in float from 0, in member order; the
// first sum of 0 or below ends the walk.
inline float ReferenceCascadeScore(const GrayFrame& frame, const StumpCascadeModel& model, int x, int y) {
  float score = 0.0f;
  for (const auto& stage : model.stages) {
    score = 0.0f;
    for (const StumpModel& stump : stage) score = score + ReferenceStumpValue(frame, stump, x, y);
    if (!(score > 0.0f)) return score;
  }
  return score;
}

// Running sums of a frame, for tuning the generated stages quickly (64-bit, exact).
class SumTable {
 public:
  explicit SumTable(const GrayFrame& frame)
      : width_(frame.width + 1), sums_(static_cast<size_t>(frame.width + 1) * static_cast<size_t>(frame.height + 1)) {
    for (int y = 0; y < frame.height; ++y) {
      int64_t row = 0;
      for (int x = 0; x < frame.width; ++x) {
        row += frame.at(x, y);
        at(x + 1, y + 1) = at(x + 1, y) + row;
      }
    }
  }
  int64_t sum(int x, int y, const vesko::Rect<int>& r) const {
    const int c0 = x + r.x;
    const int r0 = y + r.y;
    return at(c0 + r.width, r0 + r.height) - at(c0 + r.width, r0) - at(c0, r0 + r.height) + at(c0, r0);
  }

 private:
  int64_t& at(int c, int r) { return sums_[static_cast<size_t>(r) * static_cast<size_t>(width_) + static_cast<size_t>(c)]; }
  int64_t at(int c, int r) const { return sums_[static_cast<size_t>(r) * static_cast<size_t>(width_) + static_cast<size_t>(c)]; }
  int width_;
  std::vector<int64_t> sums_;
};

// A cascade of `stages` additive stages of minStumps..maxStumps random stumps over "gray", each
// closed by a constant stump (a one-rectangle stump that always answers values[0]) chosen so
// that about passShare of the sample windows reaching the stage pass it.
inline StumpCascadeModel GenerateStumpCascade(uint32_t seed, int stages, int minStumps, int maxStumps, int width,
                                              int height, const GrayFrame& sample, double passShare) {
  std::mt19937 random(seed);
  StumpCascadeModel model;
  model.width = width;
  model.height = height;
  const SumTable table(sample);
  struct Window {
    int x;
    int y;
  };
  std::vector<Window> alive;
  for (int y = height / 2; y + height / 2 < sample.height; ++y) {
    for (int x = width / 2; x + width / 2 < sample.width; ++x) alive.push_back({x, y});
  }
  for (int s = 0; s < stages; ++s) {
    std::vector<StumpModel> stage;
    const int count = minStumps + static_cast<int>(random() % static_cast<uint32_t>(maxStumps - minStumps + 1));
    for (int i = 0; i < count; ++i) {
      const int rects = 1 + static_cast<int>(random() % 3);
      StumpModel m = RandomStump(random, rects, rects > 1 && random() % 2 == 0, width, height);
      m.values[0] = 0.125 * (1 + random() % 16);
      m.values[1] = -0.125 * (1 + random() % 16);
      // The threshold that splits the windows reaching the stage nearest to a random share
      // (fewer windows answer values[0] as the threshold grows, in every form).
      const double share = 0.3 + 0.4 * static_cast<double>(random() % 101) / 100.0;
      int lo = 0;
      int hi = 255;
      while (lo < hi) {
        m.threshold = (lo + hi) / 2;
        size_t first = 0;
        size_t sampled = 0;
        for (size_t w = 0; w < alive.size(); w += 7, ++sampled) {
          int64_t rectSums[3] = {0, 0, 0};
          for (size_t r = 0; r < m.rects.size(); ++r) rectSums[r] = table.sum(alive[w].x, alive[w].y, m.rects[r]);
          first += StumpValueFromSums(m, rectSums) == static_cast<float>(m.values[0]) ? 1 : 0;
        }
        if (static_cast<double>(first) > share * static_cast<double>(sampled)) {
          lo = m.threshold + 1;
        } else {
          hi = m.threshold;
        }
      }
      m.threshold = lo;
      stage.push_back(m);
    }
    std::vector<float> sums;
    for (const Window& w : alive) {
      float sum = 0.0f;
      for (const StumpModel& m : stage) {
        int64_t rectSums[3] = {0, 0, 0};
        for (size_t i = 0; i < m.rects.size(); ++i) rectSums[i] = table.sum(w.x, w.y, m.rects[i]);
        sum = sum + StumpValueFromSums(m, rectSums);
      }
      sums.push_back(sum);
    }
    float bias = 0.0f;
    if (!sums.empty()) {
      std::vector<float> sorted = sums;
      const size_t cut = std::min(sorted.size() - 1, static_cast<size_t>(static_cast<double>(sorted.size()) * (1.0 - passShare)));
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(cut), sorted.end());
      // Halfway to the next larger sum, so that the sums above the cut pass and the cut fails.
      const float at = sorted[cut];
      float next = at + 1.0f;
      for (float sum : sums) {
        if (sum > at && sum < next) next = sum;
      }
      bias = -(at + (next - at) * 0.5f);
    }
    StumpModel constant;
    constant.width = width;
    constant.height = height;
    constant.rects = {{0, 0, 1, 1}};
    constant.threshold = -1;  // the sum of a rectangle is never below 0 > -area
    constant.values[0] = bias;
    constant.values[1] = bias;
    stage.push_back(constant);
    std::vector<Window> next;
    for (size_t i = 0; i < alive.size(); ++i) {
      if (sums[i] + bias > 0.0f) next.push_back(alive[i]);
    }
    alive.swap(next);
    model.stages.push_back(std::move(stage));
  }
  return model;
}

}  // namespace od_test

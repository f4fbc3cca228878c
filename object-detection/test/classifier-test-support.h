// Builders for the classifier tests: stump models from parameters (JSON text or files), a seeded
// synthetic scene, a pool that hands out a hand-made integral image, and owners that give
// classifiers and pools back through the factories.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "nyrimgapi/dizimg.h"
#include "object-detection/classifier.h"
#include "object-detection/image-pool.h"
#include "object-detection/rect.h"
#include "test-support/image.h"

namespace od_test {

// A cluster with its count, as the clustering and merging tables write them.
template <class T>
vesko::Cluster<T> MakeCluster(T x, T y, T width, T height, int count) {
  vesko::Cluster<T> c;
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.count = count;
  return c;
}

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The parameters of a stump model; rects holds 1 to 3 rectangles.
struct StumpModel {
  int width = 9;
  int height = 7;
  std::vector<vesko::Rect<int>> rects{{-4, -3, 8, 6}};
  bool normalize = false;
  bool writeNormalize = true;  // two and three rectangles only
  int threshold = 128;
  std::string preproc = "gray";
  double values[2] = {1.0, -1.0};

  std::string type() const { return "haar" + std::to_string(rects.size()) + "StumpClassifier"; }

  std::string Json() const {
    std::ostringstream out;
    out.precision(17);
    out << "{\"type\": \"" << type() << "\", \"width\": " << width << ", \"height\": " << height;
    if (rects.size() > 1 && writeNormalize) out << ", \"normalize\": " << (normalize ? "true" : "false");
    for (size_t i = 0; i < rects.size(); ++i) {
      const vesko::Rect<int>& r = rects[i];
      const std::string key = rects.size() == 1 ? "rect" : "rect" + std::to_string(i);
      out << ", \"" << key << "\": {\"x\": " << r.x << ", \"y\": " << r.y << ", \"width\": " << r.width
          << ", \"height\": " << r.height << "}";
    }
    out << ", \"threshold\": " << threshold << ", \"preproc\": \"" << preproc << "\", \"values\": [" << values[0]
        << ", " << values[1] << "]}";
    return out.str();
  }
};

// A random stump whose rectangles lie inside its window, touching its edges now and then.
inline StumpModel RandomStump(std::mt19937& random, int rects, bool normalize, int width, int height) {
  StumpModel model;
  model.width = width;
  model.height = height;
  model.normalize = normalize;
  model.rects.clear();
  const int hw = width / 2;
  const int hh = height / 2;
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<uint32_t>(hi - lo + 1)); };
  for (int i = 0; i < rects; ++i) {
    vesko::Rect<int> r;
    r.x = random() % 4 == 0 ? -hw : pick(-hw, hw - 1);
    r.y = random() % 4 == 0 ? -hh : pick(-hh, hh - 1);
    r.width = random() % 4 == 0 ? hw + 1 - r.x : pick(1, hw + 1 - r.x);
    r.height = random() % 4 == 0 ? hh + 1 - r.y : pick(1, hh + 1 - r.y);
    model.rects.push_back(r);
  }
  static const int kThresholds[] = {INT32_MIN, -1, 0, 1, 64, 127, 128, 200, 255, INT32_MAX};
  model.threshold = random() % 2 == 0 ? kThresholds[random() % 10] : pick(-300, 300);
  model.values[0] = 0.25 * pick(-8, 8);
  model.values[1] = 0.5 * pick(-8, 8) + 0.125;
  return model;
}

// A disc of the synthetic scene.
struct Disc {
  int cx;
  int cy;
  int radius;
};

// Textured background (seeded) with dark discs: inside a disc the pixel is 20 + (texture & 15).
inline tro_test::TestImage SyntheticScene(int width, int height, uint32_t seed, const std::vector<Disc>& discs) {
  tro_test::TestImage frame(width, height, 1, TYP_UINT8, tro_test::Layout{3});
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t texture = random();
      uint8_t value = static_cast<uint8_t>(120 + (texture % 120) + ((x / 8 + y / 8) % 2) * 10);
      for (const Disc& d : discs) {
        const int dx = x - d.cx;
        const int dy = y - d.cy;
        if (dx * dx + dy * dy <= d.radius * d.radius) value = static_cast<uint8_t>(20 + (texture & 15));
      }
      frame.Row(y)[x] = value;
    }
  }
  return frame;
}

// A pool whose every name gives the same hand-made 32-bit integral image.
class HandMadePool : public vesko::ImagePool {
 public:
  HandMadePool(int width, int height) : values_(static_cast<size_t>(width) * height) {
    image_ = DizImg{width, height, width * 4, 1, TYP_UINT32, 0, reinterpret_cast<uint8_t*>(values_.data()), nullptr};
  }
  uint32_t& at(int c, int r) { return values_[static_cast<size_t>(r) * image_.width + c]; }
  // Leaves the header without pixels, as a pool does for an image it could not compute.
  void dropPixels() { image_.data = nullptr; }

  int update(const DizImg*) override { return 0; }
  int update(const std::string&) override { return 0; }
  const DizImg* integral(const std::string& name) override {
    asked.push_back(name);
    return &image_;
  }
  const DizImg* image(const std::string&) override { return &image_; }
  const DizImg* base() override { return &image_; }
  std::vector<std::string> imageNames() const override { return {}; }
  std::vector<std::string> integralNames() const override { return {}; }

  std::vector<std::string> asked;

 private:
  std::vector<uint32_t> values_;
  DizImg image_{};
};

// A hand-made pool holding the integral image of a one-channel frame.
struct IntegralOf {
  HandMadePool pool;
  explicit IntegralOf(const std::vector<std::vector<int>>& rows)
      : pool(static_cast<int>(rows[0].size()) + 1, static_cast<int>(rows.size()) + 1) {
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < rows[r].size(); ++c) {
        const int col = static_cast<int>(c) + 1;
        const int row = static_cast<int>(r) + 1;
        pool.at(col, row) = static_cast<uint32_t>(rows[r][c]) + pool.at(col - 1, row) + pool.at(col, row - 1) -
                            pool.at(col - 1, row - 1);
      }
    }
  }
};

struct ClassifierDeleter {
  void operator()(vesko::Classifier* classifier) const {
    vesko::Classifier::destroy(classifier);
    delete classifier;  // only reached for kinds the factory does not know (null after destroy)
  }
};
using ClassifierPtr = std::unique_ptr<vesko::Classifier, ClassifierDeleter>;

inline ClassifierPtr FromJson(const std::string& json) {
  vesko::Classifier* made = nullptr;
  {
    qx::yajl::Parser parser(json, "");
    made = vesko::Classifier::create(parser.GetRoot(), "");
  }
  return ClassifierPtr(made);
}

// The message a model is refused with, or "" when it is read.
inline std::string ReadError(const std::string& json) {
  try {
    FromJson(json);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

inline std::string Serialized(const vesko::Classifier& classifier) {
  std::ostringstream out;
  EXPECT_EQ(classifier.serialize(out), 0);
  return out.str();
}

struct PoolOwner {
  vesko::ImagePool* pool = vesko::ImagePool::create();
  PoolOwner() = default;
  PoolOwner(const PoolOwner&) = delete;
  PoolOwner& operator=(const PoolOwner&) = delete;
  ~PoolOwner() { vesko::ImagePool::destroy(pool); }
};

// Every window centre whose window (offsets -(size/2) .. size/2) lies inside a frame of that size.
inline std::vector<vesko::ObjectCandidate> AllWindows(int frameWidth, int frameHeight, int width, int height) {
  std::vector<vesko::ObjectCandidate> windows;
  for (int y = height / 2; y + height / 2 < frameHeight; ++y) {
    for (int x = width / 2; x + width / 2 < frameWidth; ++x) {
      vesko::ObjectCandidate c;
      c.x = static_cast<int16_t>(x);
      c.y = static_cast<int16_t>(y);
      windows.push_back(c);
    }
  }
  return windows;
}

// A four-window record at (x, y), every other field as constructed.
inline vesko::ObjectCandidate4 Record(int x, int y) {
  vesko::ObjectCandidate4 r;
  r.x = static_cast<int16_t>(x);
  r.y = static_cast<int16_t>(y);
  return r;
}

// A window the four-window pass leaves for the one-window pass, compared as a whole.
struct Single {
  int x;
  int y;
  float score;
  bool operator==(const Single&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Single& s) {
  return out << "(" << s.x << ", " << s.y << ", " << s.score << ")";
}

inline std::vector<int> Flags(const vesko::ObjectCandidate4& r) {
  return {r.active[0], r.active[1], r.active[2], r.active[3]};
}

}  // namespace od_test

// The pooling layer on random geometries: float maximum and average with full padding against
// OpenCV's dnn Pooling layer (floor rounding of the output size, padded area, single thread), and
// every reduction, padding mode and type against the plain loop of the rules, exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "test_pooling_support.h"

namespace {

using namespace pool_test;

std::string Describe(const PoolGeometry& g) {
  return "kind " + std::to_string(g.kind) + " mode " + std::to_string(g.padding_mode) + " in " +
         std::to_string(g.in_w) + "x" + std::to_string(g.in_h) + "x" + std::to_string(g.channels) + " pad " +
         std::to_string(g.pad_w) + "," + std::to_string(g.pad_h) + " win " + std::to_string(g.win_w) + "," +
         std::to_string(g.win_h) + " stride " + std::to_string(g.stride_w) + "," + std::to_string(g.stride_h);
}

std::vector<float> OursPooling(const PoolGeometry& g, std::vector<float> in) {
  Perceptron::LayerPooling<float> layer;
  if (layer.Configure(PoolingMessage(g), "") != 0) return {};
  std::vector<float> out(static_cast<size_t>(layer.outputWidth * layer.outputHeight * g.channels));
  Info info = Record(g.in_w, g.in_h, g.channels);
  if (layer.Apply(in.data(), out.data(), nullptr, &info, 0.0) != 0) return {};
  return out;
}

TEST(PoolingReference, FloatMaximumAndAverageMatchOpenCv) {
  std::mt19937 rng(105);
  std::uniform_int_distribution<int> window(1, 4), stride(1, 3), size(1, 19), maps(1, 5);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  int compared = 0;
  while (compared < 120) {
    PoolGeometry g{compared % 2 == 0 ? 2 : 1, 0, size(rng), size(rng), maps(rng), 0, 0, window(rng), window(rng),
               stride(rng), stride(rng)};
    // OpenCV takes padding below the window, and windows wholly inside the padded map.
    g.pad_w = std::uniform_int_distribution<int>(0, g.win_w - 1)(rng);
    g.pad_h = std::uniform_int_distribution<int>(0, g.win_h - 1)(rng);
    if (g.in_w + 2 * g.pad_w < g.win_w || g.in_h + 2 * g.pad_h < g.win_h) continue;
    std::vector<float> in(static_cast<size_t>(g.in_w * g.in_h * g.channels));
    for (float& v : in) v = value(rng);
    const std::vector<float> theirs = OpenCvPooling(g, in);
    const std::vector<float> ours = OursPooling(g, in);
    ASSERT_EQ(ours.size(), theirs.size()) << Describe(g);
    for (size_t i = 0; i < ours.size(); ++i) {
      if (g.kind == 2)
        ASSERT_EQ(ours[i], theirs[i]) << Describe(g) << " element " << i;
      else
        ASSERT_NEAR(ours[i], theirs[i], 1e-6 * std::max(1.0f, std::fabs(theirs[i]))) << Describe(g) << " element " << i;
    }
    ++compared;
  }
}

TEST(PoolingReference, EveryReductionModeAndTypeMatchesTheRules) {
  std::mt19937 rng(106);
  std::uniform_int_distribution<int> window(1, 6), stride(1, 4), size(1, 13), pad(0, 7), maps(1, 3), kind(1, 3);
  std::uniform_int_distribution<int> mode(-1, 1);
  std::uniform_int_distribution<int32_t> units(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  std::uniform_int_distribution<int32_t> raw(-32768, 32767), small_raw(-300, 300);
  std::uniform_real_distribution<float> real(-3.0f, 3.0f);
  int compared = 0;
  while (compared < 300) {
    // Paddings up to beyond the window and strides above it give windows outside the map.
    const PoolGeometry g{kind(rng),   mode(rng),   size(rng),   size(rng),   maps(rng), pad(rng),
                     pad(rng),    window(rng), window(rng), stride(rng), stride(rng)};
    const int m = g.padding_mode < 0 ? 1 : g.padding_mode;
    if (Positions(g.in_w, g.pad_w, g.win_w, g.stride_w, m) < 0 || Positions(g.in_h, g.pad_h, g.win_h, g.stride_h, m) < 0)
      continue;
    for (const PoolType& t : PoolTypes()) {
      std::vector<double> values(static_cast<size_t>(g.in_w * g.in_h * g.channels));
      // Half of the Fixed16 runs stay small, so that their sums are not all saturated.
      for (double& v : values)
        v = t.storage == Storage::kFloat     ? real(rng)
            : t.storage == Storage::kFixed16 ? (compared % 2 ? raw(rng) : small_raw(rng))
                                             : units(rng);
      const Bytes in = Pack(t.storage, values);
      const auto layer = t.make();
      ASSERT_EQ(layer->Configure(PoolingMessage(g), ""), 0) << t.name << " " << Describe(g);
      Bytes expected = Reference(t.storage, in, g, g.in_w, g.in_h, g.channels);
      // An output without cells is one untouched byte (a vector's data, never null).
      if (expected.empty()) expected = {0x77};
      // Exactly sized vectors: a window read outside the map would show under the sanitizers.
      Bytes in_copy = in, out(expected.size(), 0x77);
      Info info = Record(g.in_w, g.in_h, g.channels);
      ASSERT_EQ(layer->Apply(in_copy.data(), out.data(), nullptr, &info, 0.0), 0) << t.name << " " << Describe(g);
      ASSERT_EQ(out, expected) << t.name << " " << Describe(g);
    }
    ++compared;
  }
}

}  // namespace

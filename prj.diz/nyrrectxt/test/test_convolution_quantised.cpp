// The 8-bit quantised convolution: the worked examples (45; 0 when every weight stands for real
// zero; a padding of zero-point units adds nothing; the bias in whole output units, r 2 and r 0),
// exact equality with an int64 loop of sum (q - zx)(w - zw) plus the bias rule over padding,
// stride, groups and 1 to 8 channels, and across the product's tiles of outputs and vectors of
// positions, and the 8-bit matrix product against Eigen's int32 product of the widened matrices.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "convolution_support.h"
#include "nyrrectxt/src/layer_convolution.h"
#include "test-support/page-faults.h"

namespace {

using nn_test::ConvGeometry;
using nn_test::ConvMessage;
using nn_test::InputRecord;
using nn_test::LayerProto;
using Info = DizRecogLayerInfo::AdditionalInfo;
using Layer = Perceptron::LayerConvolution<fixed8_32i>;

struct QuantisedRun {
  int status;
  Info info;
  std::vector<int32_t> out;
  std::vector<uint8_t> input_after;
};

std::unique_ptr<Layer> Configured(const ConvGeometry& g, const std::vector<float>& s, const std::vector<float>& bias) {
  auto layer = std::make_unique<Layer>();
  EXPECT_EQ(layer->Configure(ConvMessage(g, LayerProto::Convolution, g.O(), s, bias), ""), 0);
  return layer;
}

QuantisedRun Apply(const Layer& layer, std::vector<uint8_t> input, int width, int height, float scale, uint8_t zx) {
  QuantisedRun r{};
  r.info = InputRecord(width, height, layer.channelsCount);
  r.info.scale = scale;
  r.info.zeroPoint = zx;
  Info sizing = r.info;
  layer.FillOutputShapeInfo(sizing);
  std::vector<uint32_t> buffer((static_cast<size_t>(layer.GetBufferSize(&sizing)) + 3) / 4);
  r.out.assign(static_cast<size_t>(layer.GetOutputVectorSize(&sizing)), -7);
  r.status = layer.Apply(input.data(), r.out.data(), buffer.data(), &r.info, 0.0);
  r.input_after = input;
  return r;
}

// sum over the window of (q - zx)(w - zw), the padding holding zx, plus r (bias unit - zero
// point), r = trunc(bias scale / new record scale); planar output.
std::vector<int64_t> Reference(const Layer& layer, const ConvGeometry& g, const std::vector<uint8_t>& input, int width,
                               int height, float scale, uint8_t zx) {
  const float new_scale = scale * layer.weightScale;
  const int64_t r = static_cast<int64_t>(std::trunc(layer.biasScale / new_scale));
  std::vector<int64_t> out;
  for (int o = 0; o < g.O(); ++o)
    for (int oy = 0; oy < g.CoreH(height); ++oy)
      for (int ox = 0; ox < g.CoreW(width); ++ox) {
        int64_t sum = 0;
        for (int fy = 0; fy < g.fh; ++fy)
          for (int fx = 0; fx < g.fw; ++fx)
            for (int c = 0; c < g.channels; ++c) {
              const int x = ox * g.sx + fx - g.px, y = oy * g.sy + fy - g.py;
              const int64_t q = x < 0 || y < 0 || x >= width || y >= height
                                    ? zx
                                    : input[(static_cast<size_t>(c) * height + y) * width + x];
              const int64_t w = layer.weights(o, (fy * g.fw + fx) * g.channels + c).value;
              sum += (q - zx) * (w - layer.weightZeroPoint);
            }
        out.push_back(sum + r * (int64_t{layer.bias(o).value} - layer.biasZeroPoint));
      }
  return out;
}

std::vector<uint8_t> Units(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

TEST(QuantisedConvolution, WorkedExamples) {
  // One 3 x 3 channel, two filters; filter 1 only fixes the weight scale and zero point.
  ConvGeometry g;
  g.filters = 2;
  const std::vector<uint8_t> ramp = Units({1, 2, 3, 4, 5, 6, 7, 8, 9});
  {
    // Units 1 with zero point 0 (scale 1 from the 255 of filter 1).
    std::vector<float> s(18, 1.0f);
    for (int e = 0; e < 9; ++e) s[static_cast<size_t>(e) * 2 + 1] = e == 0 ? 255.0f : 0.0f;
    const auto layer = Configured(g, s, {0.0f, 0.0f});
    EXPECT_EQ(layer->weightScale, 1.0f);
    EXPECT_EQ(layer->weightZeroPoint, 0);
    const QuantisedRun r = Apply(*layer, ramp, 3, 3, 0.25f, 0);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out[0], 45) << "units 1 to 9 under a filter of units 1";
    EXPECT_EQ(r.info.scale, 0.25f);
    EXPECT_EQ(r.input_after, ramp) << "one channel is not reordered";
  }
  {
    // Zero point 2 (from -2 and 253 in filter 1): filter 0 of real zeros is units 2.
    std::vector<float> s(18, 0.0f);
    s[1] = -2.0f;
    s[3] = 253.0f;
    const auto layer = Configured(g, s, {0.0f, 0.0f});
    EXPECT_EQ(layer->weightZeroPoint, 2);
    EXPECT_EQ(layer->weights(0, 4).value, 2);
    const QuantisedRun r = Apply(*layer, ramp, 3, 3, 1.0f, 1);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out[0], 0) << "zx 1, weights 2 with zero point 2";
  }
  {
    // Padding 1 with zx 5: the border units stand for zero and add nothing.
    ConvGeometry p = g;
    p.px = p.py = 1;
    std::vector<float> s(18, 1.0f);
    for (int e = 0; e < 9; ++e) s[static_cast<size_t>(e) * 2 + 1] = e == 0 ? 255.0f : 0.0f;
    const auto layer = Configured(p, s, {0.0f, 0.0f});
    const std::vector<uint8_t> input = Units({5, 6, 7, 8, 9, 10, 11, 12, 13});
    const QuantisedRun r = Apply(*layer, input, 3, 3, 1.0f, 5);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out[0], (5 - 5) + (6 - 5) + (8 - 5) + (9 - 5)) << "corner: four input units";
    EXPECT_EQ(r.out[4], 9 * 9 - 9 * 5) << "centre: all nine";
  }
  {
    // Bias (-2, 125.5, 3): scale 0.5, zero point 4, units 0, 255, 10. Filter 2 is real zero.
    ConvGeometry b = g;
    b.filters = 3;
    std::vector<float> s(27, 0.0f);
    s[0] = 255.0f;
    const auto layer = Configured(b, s, {-2.0f, 125.5f, 3.0f});
    EXPECT_EQ(layer->biasScale, 0.5f);
    EXPECT_EQ(layer->biasZeroPoint, 4);
    EXPECT_EQ(layer->bias(2).value, 10);
    QuantisedRun r = Apply(*layer, ramp, 3, 3, 0.2f, 0);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out[2], 12) << "r = 2: (10 - 4) x 2";
    r = Apply(*layer, ramp, 3, 3, 1.0f, 0);
    EXPECT_EQ(r.out[2], 0) << "r = 0: a bias finer than the output step drops out";
  }
}

TEST(QuantisedConvolution, EqualsAnInt64LoopOverGeometries) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> unit(0, 255), small(0, 2), stride(1, 3);
  for (int channels = 1; channels <= 8; ++channels)
    for (int trial = 0; trial < 4; ++trial) {
      ConvGeometry g;
      g.channels = channels;
      g.groups = (channels % 2 == 0 && trial % 2 == 1) ? 2 : 1;
      g.filters = 1 + trial;
      g.fw = 1 + small(rng);
      g.fh = 1 + small(rng);
      g.px = small(rng);
      g.py = small(rng);
      g.sx = stride(rng);
      g.sy = stride(rng);
      g.width = 4 + unit(rng) % 6;
      g.height = 3 + unit(rng) % 6;
      const std::vector<float> s = nn_test::RandomValues(rng, static_cast<size_t>(g.k() * g.O()), -1.0f, 0.75f);
      const std::vector<float> bias = nn_test::RandomValues(rng, static_cast<size_t>(g.O()), -3.0f, 2.0f);
      std::vector<uint8_t> input(static_cast<size_t>(g.width * g.height * channels));
      for (uint8_t& q : input) q = static_cast<uint8_t>(unit(rng));
      const uint8_t zx = static_cast<uint8_t>(unit(rng));
      const float scale = 0.001f * static_cast<float>(1 + unit(rng));
      const auto layer = Configured(g, s, bias);
      // The configured size, and another one that rebuilds the bias.
      for (int grow = 0; grow < 2; ++grow) {
        const int width = g.width + grow, height = g.height + 2 * grow;
        std::vector<uint8_t> x = input;
        x.resize(static_cast<size_t>(width * height * channels), static_cast<uint8_t>(zx ^ 0x55));
        const QuantisedRun r = Apply(*layer, x, width, height, scale, zx);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.info.scale, scale * layer->weightScale);
        EXPECT_EQ(r.info.zeroPoint, zx);
        const std::vector<int64_t> expected = Reference(*layer, g, x, width, height, scale, zx);
        ASSERT_EQ(r.out.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
          ASSERT_EQ(r.out[i], expected[i]) << "D " << channels << " trial " << trial << " grow " << grow << " at " << i;
      }
    }
}

// The product runs tiles of 6, 4, 2 and 1 outputs over vectors of 8 positions, two at a time,
// and widens stride-1 rows sixteen positions at a time: map counts and output widths on both
// sides of those steps, odd and even patch lengths, strides in one direction only, groups.
TEST(QuantisedConvolution, EqualsAnInt64LoopAcrossTilesAndVectors) {
  struct Case {
    int channels, filters, groups, fw, fh, px, py, sx, sy, width, height;
  };
  const Case cases[] = {
      {1, 16, 1, 5, 5, 2, 2, 1, 1, 32, 9},   // the wheel network's first layer, fewer rows
      {16, 32, 1, 5, 5, 0, 0, 1, 1, 16, 6},  // its second: rows of 12 positions
      {3, 5, 1, 3, 3, 1, 1, 1, 1, 17, 3},    // 4 + 1 maps, 17 positions a row, K 27
      {2, 7, 1, 2, 1, 0, 0, 1, 1, 16, 2},    // 6 + 1 maps, 15 positions a row, K 4
      {4, 3, 2, 3, 2, 1, 0, 1, 2, 33, 5},    // two groups, 6 maps, stride 2 down only
      {2, 9, 1, 3, 3, 1, 1, 2, 1, 31, 4},    // 6 + 2 + 1 maps, stride 2 across only
      {1, 1, 1, 1, 1, 0, 0, 1, 1, 8, 1},     // K 1: one pair, its second entry zero
      {5, 14, 1, 1, 1, 0, 0, 1, 1, 9, 1},    // 6 + 4 + 4 maps, K 5
      {3, 17, 1, 4, 3, 3, 2, 3, 2, 7, 6},    // 6 + 6 + 4 + 1 maps, strides 3 and 2
  };
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> unit(0, 255);
  for (const Case& c : cases) {
    ConvGeometry g;
    g.channels = c.channels;
    g.filters = c.filters;
    g.groups = c.groups;
    g.fw = c.fw;
    g.fh = c.fh;
    g.px = c.px;
    g.py = c.py;
    g.sx = c.sx;
    g.sy = c.sy;
    g.width = c.width;
    g.height = c.height;
    const std::vector<float> s = nn_test::RandomValues(rng, static_cast<size_t>(g.k() * g.O()), -1.0f, 0.75f);
    const std::vector<float> bias = nn_test::RandomValues(rng, static_cast<size_t>(g.O()), -3.0f, 2.0f);
    const auto layer = Configured(g, s, bias);
    const size_t count = static_cast<size_t>(g.width * g.height * g.channels);
    // Random units; then every unit 255 against zero point 0 and every unit 0 against 255,
    // the largest window sums of either sign.
    for (int fill = 0; fill < 3; ++fill) {
      std::vector<uint8_t> x(count, fill == 1 ? 255 : 0);
      if (fill == 0)
        for (uint8_t& q : x) q = static_cast<uint8_t>(unit(rng));
      const uint8_t zx = fill == 0 ? static_cast<uint8_t>(unit(rng)) : fill == 1 ? 0 : 255;
      const QuantisedRun r = Apply(*layer, x, g.width, g.height, 0.004f, zx);
      ASSERT_EQ(r.status, 0);
      const std::vector<int64_t> expected = Reference(*layer, g, x, g.width, g.height, 0.004f, zx);
      ASSERT_EQ(r.out.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(r.out[i], static_cast<int32_t>(static_cast<uint32_t>(expected[i])))
            << c.channels << " channels, " << g.O() << " maps, " << c.width << " x " << c.height << ", fill " << fill
            << " at " << i;
    }
  }
}

TEST(QuantisedConvolution, RepeatedCallsTouchNoNewMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under the sanitizer";
  // A widened patch matrix of about a megabyte, past the size malloc maps afresh.
  ConvGeometry g;
  g.channels = 16;
  g.filters = 32;
  g.fw = g.fh = 5;
  g.width = g.height = 40;
  std::mt19937 rng(43);
  const auto layer = Configured(g, nn_test::RandomValues(rng, static_cast<size_t>(g.k() * g.O()), -1.0f, 1.0f),
                                nn_test::RandomValues(rng, static_cast<size_t>(g.O()), -1.0f, 1.0f));
  Info sizing = InputRecord(g.width, g.height, g.channels);
  layer->FillOutputShapeInfo(sizing);
  std::vector<uint8_t> input(static_cast<size_t>(g.width * g.height * g.channels), 99);
  std::vector<uint32_t> buffer((static_cast<size_t>(layer->GetBufferSize(&sizing)) + 3) / 4);
  std::vector<int32_t> out(static_cast<size_t>(layer->GetOutputVectorSize(&sizing)));
  const long faults = tro_test::FaultsAfterWarmUp([&] {
    Info info = InputRecord(g.width, g.height, g.channels);
    info.scale = 0.01f;
    ASSERT_EQ(layer->Apply(input.data(), out.data(), buffer.data(), &info, 0.0), 0);
  });
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

TEST(QuantisedConvolution, RefusesAnotherChannelCountAndNullPointers) {
  ConvGeometry g;
  g.channels = 2;
  std::mt19937 rng(3);
  const auto layer = Configured(g, nn_test::RandomValues(rng, 18, -1.0f, 1.0f), {0.5f});
  std::vector<uint8_t> in(27, 9), buffer(4096, 0);
  std::vector<int32_t> out(9, -7);
  Info info = InputRecord(3, 3, 3);
  info.scale = 0.5f;
  info.outputWidth = -5;
  EXPECT_EQ(layer->Apply(in.data(), out.data(), buffer.data(), &info, 0.0), -1);
  info.inputChannels = 2;
  EXPECT_EQ(layer->Apply(nullptr, out.data(), buffer.data(), &info, 0.0), -1);
  EXPECT_EQ(layer->Apply(in.data(), nullptr, buffer.data(), &info, 0.0), -1);
  EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), -1);
  EXPECT_EQ(layer->Apply(in.data(), out.data(), buffer.data(), nullptr, 0.0), -1);
  EXPECT_EQ(info.outputWidth, -5);
  EXPECT_EQ(info.scale, 0.5f);
  EXPECT_EQ(out, std::vector<int32_t>(9, -7));
  EXPECT_EQ(in, std::vector<uint8_t>(27, 9));
}

TEST(QuantisedConvolution, ProductEqualsEigensWidenedProduct) {
  using IntMatrix = Eigen::Matrix<int32_t, Eigen::Dynamic, Eigen::Dynamic>;
  std::mt19937 rng(37);
  std::uniform_int_distribution<int> unit(0, 255), extra(0, 3);
  for (int rows : {1, 5, 8, 9, 16, 17, 31})
    for (int depth : {1, 2, 3, 7, 15, 16, 17, 33, 64, 101})
      for (int cols : {1, 3, 4, 5, 9}) {
        const int ld_lhs = rows + extra(rng), ld_rhs = depth + extra(rng), ld_dst = rows + extra(rng);
        std::vector<uint8_t> lhs(static_cast<size_t>(ld_lhs * depth)), rhs(static_cast<size_t>(ld_rhs * cols));
        std::vector<int32_t> dst(static_cast<size_t>(ld_dst * cols));
        for (uint8_t& v : lhs) v = static_cast<uint8_t>(unit(rng));
        for (uint8_t& v : rhs) v = static_cast<uint8_t>(unit(rng));
        for (int32_t& v : dst) v = unit(rng) * 1000 - 128000;
        IntMatrix l(rows, depth), r(depth, cols), expected(rows, cols);
        for (int i = 0; i < rows; ++i)
          for (int k = 0; k < depth; ++k) l(i, k) = lhs[static_cast<size_t>(k * ld_lhs + i)];
        for (int k = 0; k < depth; ++k)
          for (int j = 0; j < cols; ++j) r(k, j) = rhs[static_cast<size_t>(j * ld_rhs + k)];
        for (int i = 0; i < rows; ++i)
          for (int j = 0; j < cols; ++j) expected(i, j) = dst[static_cast<size_t>(j * ld_dst + i)];
        expected += l * r;
        const std::vector<int32_t> before = dst;
        ASSERT_EQ(Perceptron::conv::AddUint8Product(lhs.data(), rows, depth, ld_lhs, rhs.data(), cols, ld_rhs,
                                                    dst.data(), ld_dst),
                  0);
        for (int j = 0; j < cols; ++j)
          for (int i = 0; i < ld_dst; ++i) {
            const size_t at = static_cast<size_t>(j * ld_dst + i);
            ASSERT_EQ(dst[at], i < rows ? expected(i, j) : before[at])
                << rows << " x " << depth << " x " << cols << " at (" << i << ", " << j << ")";
          }
      }
}

TEST(QuantisedConvolution, ProductOfTheLongestPatchStaysExact) {
  // 33 025 products of 255 x 255: 2 147 450 625, just below the int32 bound.
  const int depth = static_cast<int>(Perceptron::conv::kMaxQuantisedPatch);
  std::vector<uint8_t> lhs(static_cast<size_t>(depth) * 3, 255), rhs(static_cast<size_t>(depth) * 2, 255);
  std::vector<int32_t> dst(6, 0);
  ASSERT_EQ(Perceptron::conv::AddUint8Product(lhs.data(), 3, depth, 3, rhs.data(), 2, depth, dst.data(), 3), 0);
  EXPECT_EQ(dst, std::vector<int32_t>(6, 2147450625));
}

}  // namespace

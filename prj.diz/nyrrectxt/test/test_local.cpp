// The locally connected layer: Configure's edge cases (reading order, checks, output sizes, the
// two row orders, folding, bias conversions, refused geometries) and the forward pass (the tile
// mapping, the output of up sizes, equality with the float convolution for one block and no up,
// the worked example of two blocks, a plain double loop over tiles and blocks in which an
// output's weights and bias come from the block of the bias rule, over block sizes 1 and 2 by
// up sizes 1 and 2, Fixed16 exactly equal to a scalar reference where nothing saturates).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "convolution_support.h"
#include "nyrrectxt/src/layer_convolution.h"
#include "nyrrectxt/src/layer_local.h"
#include "test-support/page-faults.h"

namespace {

using nn_test::At;
using nn_test::ConvGeometry;
using nn_test::ConvMessage;
using nn_test::InputRecord;
using nn_test::LayerMessage;
using nn_test::LayerProto;
using Info = DizRecogLayerInfo::AdditionalInfo;
using Perceptron::LayerLocal;

struct ConfiguredLocal {
  int status;
  std::string err;
  std::unique_ptr<LayerLocal<float>> layer;
};

ConfiguredLocal ConfigureFloat(const LayerProto& message) {
  ConfiguredLocal c{0, "", std::make_unique<LayerLocal<float>>()};
  testing::internal::CaptureStderr();
  c.status = c.layer->Configure(message, "");
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

std::vector<float> LocalRamp(int count) {
  std::vector<float> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<float>(i + 1));
  return v;
}

LayerMessage Message(const ConvGeometry& g, std::vector<float> bias = {}) {
  if (bias.empty()) bias = std::vector<float>(static_cast<size_t>(g.O() * g.Blocks()), 0.0f);
  return ConvMessage(g, LayerProto::Local, g.Blocks() * g.R(), LocalRamp(g.k() * g.Blocks() * g.R()), bias);
}

// Row r of block b as stored.
std::vector<float> Row(const LayerLocal<float>& layer, int b, int r) {
  const auto& m = layer.weights[static_cast<size_t>(b)];
  std::vector<float> row;
  for (Eigen::Index e = 0; e < m.cols(); ++e) row.push_back(m(r, e));
  return row;
}

TEST(LocalConfigure, ReadingOrderDefaultsAndChecks) {
  ConvGeometry g;
  g.channels = 4;
  g.groups = 2;
  g.filters = 2;
  g.width = g.height = 5;
  g.px = 1;
  {
    LayerMessage m = Message(g);
    m.mutable_message().clear_stridesize();
    const ConfiguredLocal c = ConfigureFloat(m);
    EXPECT_EQ(c.status, -1);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.layer->name, "conv");
    EXPECT_EQ(c.layer->channelsCount, 4);
    EXPECT_EQ(c.layer->filtersCount, 2);
    EXPECT_EQ(c.layer->paddingSize.width, 1);
    EXPECT_EQ(c.layer->dimSize.width, 0);
  }
  {
    const ConfiguredLocal c = ConfigureFloat(Message(g));
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.layer->blockSize.width * c.layer->blockSize.height, 1);
    EXPECT_EQ(c.layer->upSize.width * c.layer->upSize.height, 1);
    EXPECT_EQ(c.layer->applyStart, -1);
    EXPECT_EQ(c.layer->applyEnd, -1);
    EXPECT_EQ(c.layer->weights.size(), 1u);
  }
  const struct {
    const char* what;
    int filters, rows, cols, stride;
    const char* err;
    size_t bias_values;
  } kCases[] = {
      {"17 rows", 2, 17, 8, 1, "Wrong filter size\n", 0},
      {"both checks fail: only the size is reported", 2, 17, 3, 1, "Wrong filter size\n", 0},
      {"F 8, G 2, blocks 2 x 1: 16 of 32 columns", 8, 18, 16, 1, "Wrong filter count\n", 0},
      {"stride 0 after the bias", 2, 18, 8, 0, "Wrong stride\n", 8},
  };
  for (const auto& c : kCases) {
    ConvGeometry h = g;
    h.bx = 2;
    h.sx = c.stride;
    h.filters = c.filters;
    LayerMessage m = ConvMessage(h, LayerProto::Local, c.cols, {},
                                 std::vector<float>(static_cast<size_t>(h.Blocks() * h.O()), 0.25f));
    m.FloatWeights(c.rows, c.cols, LocalRamp(c.rows * c.cols));
    const ConfiguredLocal r = ConfigureFloat(m);
    EXPECT_EQ(r.status, -1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(static_cast<size_t>(r.layer->bias.size()), c.bias_values) << c.what;
  }
}

TEST(LocalConfigure, OutputSizes) {
  const struct { int stride, up, width, height; } kCases[] = {{2, 1, 5, 3}, {3, 1, 4, 2}, {2, 2, 10, 6}};
  for (const auto& c : kCases) {
    ConvGeometry g;
    g.width = 10;
    g.height = 8;
    g.px = 1;
    g.sx = g.sy = c.stride;
    g.ux = g.uy = c.up;
    const ConfiguredLocal r = ConfigureFloat(Message(g));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.layer->outputWidth, c.width);
    EXPECT_EQ(r.layer->outputHeight, c.height);
    EXPECT_EQ(r.layer->outputSize.width, c.width);
  }
}

TEST(LocalConfigure, RowsAreFoldedInTheirGroupAndOrder) {
  {
    // Ch 2, filter 2 x 1: the column (a0, a1, b0, b1) becomes the row (a0, b0, a1, b1).
    ConvGeometry g;
    g.channels = 2;
    g.fw = 2;
    g.fh = 1;
    const ConfiguredLocal c = ConfigureFloat(ConvMessage(g, LayerProto::Local, 1, {1, 2, 3, 4}, {0.0f}));
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(Row(*c.layer, 0, 0), (std::vector<float>{1, 3, 2, 4}));
  }
  {
    // Ch 4, 1 x 1, G 2, F 3: rows of group g contiguous (r = g F U + j), each from column r.
    ConvGeometry g;
    g.channels = 4;
    g.groups = 2;
    g.filters = 3;
    g.fw = g.fh = 1;
    const ConfiguredLocal c = ConfigureFloat(Message(g));  // S(e, r) = e 6 + r + 1
    ASSERT_EQ(c.status, 0);
    for (int r = 0; r < 6; ++r) {
      const float a = static_cast<float>(r + 1), b = static_cast<float>(6 + r + 1);
      EXPECT_EQ(Row(*c.layer, 0, r), r < 3 ? (std::vector<float>{a, b, 0, 0}) : (std::vector<float>{0, 0, a, b}))
          << "row " << r;
    }
  }
  {
    // Ch 4, 1 x 1, G 2, F 1, up 2 x 1: every second row belongs to group 1 (r = j G + g).
    ConvGeometry g;
    g.channels = 4;
    g.groups = 2;
    g.filters = 1;
    g.fw = g.fh = 1;
    g.ux = 2;
    const ConfiguredLocal c = ConfigureFloat(Message(g));  // S is 2 x 4
    ASSERT_EQ(c.status, 0);
    for (int r = 0; r < 4; ++r) {
      const float a = static_cast<float>(r + 1), b = static_cast<float>(4 + r + 1);
      EXPECT_EQ(Row(*c.layer, 0, r), r % 2 == 0 ? (std::vector<float>{a, b, 0, 0}) : (std::vector<float>{0, 0, a, b}))
          << "row " << r;
    }
  }
  {
    // One channel: every row is its column of S.
    ConvGeometry g;
    g.filters = 2;
    g.fw = 2;
    g.fh = 2;
    const ConfiguredLocal c = ConfigureFloat(Message(g));
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(Row(*c.layer, 0, 1), (std::vector<float>{2, 4, 6, 8}));
  }
  {
    // Two blocks: block b takes columns b R .. b R + R - 1.
    ConvGeometry g;
    g.filters = 2;
    g.fw = g.fh = 1;
    g.bx = 2;
    g.width = 4;
    const ConfiguredLocal c = ConfigureFloat(Message(g));  // S is 1 x 4
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(Row(*c.layer, 1, 0), std::vector<float>{3});
    EXPECT_EQ(Row(*c.layer, 1, 1), std::vector<float>{4});
  }
}

TEST(LocalConfigure, BiasConversionsWriteNothing) {
  ConvGeometry g;
  g.filters = 4;
  g.fw = g.fh = 1;
  const std::vector<float> bias = {1.0f, 300.0f, -300.0f, 0.004f};
  LayerLocal<Fixed16<7>> fixed;
  testing::internal::CaptureStderr();
  ASSERT_EQ(fixed.Configure(ConvMessage(g, LayerProto::Local, 4, {0.5f, -0.5f, 1.0f, 0.0f}, bias), ""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<int> raw;
  for (Eigen::Index i = 0; i < fixed.bias.size(); ++i) raw.push_back(fixed.bias(i).raw);
  EXPECT_EQ(raw, (std::vector<int>{128, 32767, -32768, 0}));
  LayerLocal<fixed8_32> integer;
  ASSERT_EQ(
      integer.Configure(ConvMessage(g, LayerProto::Local, 4, {0.5f, -0.5f, 1.0f, 0.0f}, {2.9f, -2.9f, 0.0f, 1.0f}), ""),
      0);
  EXPECT_EQ(integer.bias(0).value, 2);
  EXPECT_EQ(integer.bias(1).value, -2);
}

TEST(LocalConfigure, RefusesGeometriesItCannotServe) {
  const struct {
    const char* what;
    void (*change)(ConvGeometry&);
    int bias_count;  // -1: B O
  } kCases[] = {
      {"no groups", [](ConvGeometry& g) { g.groups = 0; }, 4},
      {"no filters", [](ConvGeometry& g) { g.filters = 0; }, 4},
      {"negative channels", [](ConvGeometry& g) { g.channels = -1; }, 4},
      {"block width 0", [](ConvGeometry& g) { g.bx = 0; }, 4},
      {"up height -1", [](ConvGeometry& g) { g.uy = -1; }, 4},
      {"channels not a multiple of the groups", [](ConvGeometry& g) { g.groups = 4; }, -1},
      {"fewer biases than blocks x outputs", [](ConvGeometry& g) { g.by = 2; }, 2},
      {"filter larger than the padded input", [](ConvGeometry& g) { g.fw = 5; }, -1},
      {"negative padding", [](ConvGeometry& g) { g.px = -1; }, -1},
  };
  for (const auto& c : kCases) {
    ConvGeometry g;
    g.channels = 2;
    g.filters = 2;
    c.change(g);
    const int columns = 4, rows = 9;
    LayerMessage m = ConvMessage(g, LayerProto::Local, columns, {}, {});
    m.FloatWeights(rows, columns, LocalRamp(rows * columns));
    const int count = c.bias_count < 0 ? std::max(g.O() * g.Blocks(), 1) : c.bias_count;
    m.Bias(std::vector<float>(static_cast<size_t>(count), 0.5f));
    const ConfiguredLocal r = ConfigureFloat(m);
    EXPECT_EQ(r.status, -1) << c.what;
    EXPECT_EQ(r.err, "Inconsistent layer: conv\n") << c.what;
    EXPECT_TRUE(r.layer->weights.empty()) << c.what;
  }
}

// ---- forward ----

struct LocalFloatRun {
  int status;
  Info info;
  std::vector<float> out;
};

LocalFloatRun LocalFloat(const LayerLocal<float>& layer, std::vector<float> input, int width, int height) {
  LocalFloatRun r{};
  r.info = InputRecord(width, height, layer.channelsCount);
  Info sizing = r.info;
  layer.FillOutputShapeInfo(sizing);
  std::vector<float> buffer(static_cast<size_t>(layer.GetBufferSize(&sizing)) / 4 + 1);
  r.out.assign(static_cast<size_t>(layer.GetOutputVectorSize(&sizing)), -7.0f);
  r.status = layer.Apply(input.data(), r.out.data(), buffer.data(), &r.info, 0.0);
  return r;
}

// Where output (o, X, Y) of the layer comes from: position (x, y) = (X / up, Y / up), row r =
// (o uy + Y mod uy) ux + X mod ux, whose group and column of S follow the row order, and the
// block of the bias rule: the element's planar index p = Y outW + X read as width index p / outH
// and height index p mod outH, block ((p / outH / ux) / bw) by + (p mod outH / uy) / bh. Visited
// map by map, row by row, in output order.
struct LocalSource {
  int o, x, y, block, r, group;
};

template <class Visit>
void ForEachLocalOutput(const ConvGeometry& g, int width, int height, Visit&& visit) {
  const int coreW = g.CoreW(width), coreH = g.CoreH(height);
  const int outW = coreW * g.ux, outH = coreH * g.uy;
  const int bw = (coreW + g.bx - 1) / g.bx, bh = (coreH + g.by - 1) / g.by;
  const int U = g.ux * g.uy;
  for (int o = 0; o < g.O(); ++o)
    for (int Y = 0; Y < outH; ++Y)
      for (int X = 0; X < outW; ++X) {
        const int x = X / g.ux, y = Y / g.uy, p = Y * outW + X;
        const int r = (o * g.uy + Y % g.uy) * g.ux + X % g.ux;
        const int block = ((p / outH) / g.ux / bw) * g.by + ((p % outH) / g.uy) / bh;
        visit(LocalSource{o, x, y, block, r, g.groups != 1 && g.filters != 1 ? r / (g.filters * U) : r % g.groups});
      }
}

// The whole layer by its definition, in double: every output the sum over its group's patch,
// plus the block's bias.
std::vector<double> LocalReference(const ConvGeometry& g, const std::vector<float>& s, const std::vector<float>& bias,
                              const std::vector<float>& input, int width, int height) {
  const int R = g.R(), columns = g.Blocks() * R, per_group = g.channels / g.groups;
  std::vector<double> out;
  ForEachLocalOutput(g, width, height, [&](const LocalSource& p) {
    double sum = bias[static_cast<size_t>(p.block * g.O() + p.o)];
    for (int c = p.group * per_group; c < (p.group + 1) * per_group; ++c)
      for (int fy = 0; fy < g.fh; ++fy)
        for (int fx = 0; fx < g.fw; ++fx) {
          const int row = (c - p.group * per_group) * g.fh * g.fw + fy * g.fw + fx;
          sum += static_cast<double>(s[static_cast<size_t>(row) * columns + p.block * R + p.r]) *
                 At(input, width, height, c, p.x * g.sx + fx - g.px, p.y * g.sy + fy - g.py);
        }
    out.push_back(sum);
  });
  return out;
}

TEST(LocalForward, UpTwoByTwoPlacesTheTiles) {
  ConvGeometry g;
  g.fw = g.fh = 1;
  g.ux = g.uy = 2;
  const ConfiguredLocal c = ConfigureFloat(ConvMessage(g, LayerProto::Local, 4, {1, 10, 100, 1000}, {0.5f}));
  ASSERT_EQ(c.status, 0);
  const LocalFloatRun r = LocalFloat(*c.layer, LocalRamp(9), 3, 3);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.info.outputWidth, 6);
  ASSERT_EQ(r.info.outputHeight, 6);
  for (int Y = 0; Y < 6; ++Y)
    for (int X = 0; X < 6; ++X) {
      const float weight = std::pow(10.0f, static_cast<float>((Y % 2) * 2 + X % 2));
      EXPECT_EQ(r.out[static_cast<size_t>(Y * 6 + X)], weight * static_cast<float>((Y / 2) * 3 + X / 2 + 1) + 0.5f)
          << X << ", " << Y;
    }
}

TEST(LocalForward, StrideAndUpGiveTheOutputShape) {
  ConvGeometry g;
  g.width = g.height = 5;
  g.sx = g.sy = 2;
  g.px = g.py = 1;
  g.uy = 2;
  const std::vector<float> s = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 1};
  const ConfiguredLocal c = ConfigureFloat(ConvMessage(g, LayerProto::Local, 2, s, {0.25f}));
  ASSERT_EQ(c.status, 0);
  const std::vector<float> input = LocalRamp(25);
  const LocalFloatRun r = LocalFloat(*c.layer, input, 5, 5);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.info.outputWidth, 3);
  EXPECT_EQ(r.info.outputHeight, 6);
  const std::vector<double> expected = LocalReference(g, s, {0.25f}, input, 5, 5);
  ASSERT_EQ(r.out.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.out[i], expected[i]) << i;
}

TEST(LocalForward, OneBlockWithoutUpEqualsTheConvolution) {
  std::mt19937 rng(41);
  const ConvGeometry kGeometries[] = {
      {1, 3, 1, 7, 6, 3, 3, 1, 1, 1, 1},
      {4, 2, 2, 6, 6, 3, 2, 2, 1, 1, 0},
      {3, 5, 1, 8, 5, 1, 1, 1, 1, 0, 0},
      {6, 1, 3, 5, 7, 2, 3, 2, 2, 1, 1},
  };
  for (const ConvGeometry& g : kGeometries) {
    const std::vector<float> s = nn_test::RandomValues(rng, static_cast<size_t>(g.k() * g.O()), -1.0f, 1.0f);
    const std::vector<float> bias = nn_test::RandomValues(rng, static_cast<size_t>(g.O()), -1.0f, 1.0f);
    const std::vector<float> input =
        nn_test::RandomValues(rng, static_cast<size_t>(g.width * g.height * g.channels), -2.0f, 2.0f);
    const ConfiguredLocal local = ConfigureFloat(ConvMessage(g, LayerProto::Local, g.O(), s, bias));
    ASSERT_EQ(local.status, 0);
    Perceptron::LayerConvolution<float> conv;
    ASSERT_EQ(conv.Configure(ConvMessage(g, LayerProto::Convolution, g.O(), s, bias), ""), 0);
    Info info = InputRecord(g.width, g.height, g.channels);
    Info sizing = info;
    conv.FillOutputShapeInfo(sizing);
    std::vector<float> buffer(static_cast<size_t>(conv.GetBufferSize(&sizing)) / 4 + 1);
    std::vector<float> expected(static_cast<size_t>(conv.GetOutputVectorSize(&sizing)));
    std::vector<float> x = input;
    ASSERT_EQ(conv.Apply(x.data(), expected.data(), buffer.data(), &info, 0.0), 0);
    const LocalFloatRun r = LocalFloat(*local.layer, input, g.width, g.height);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_LE(std::fabs(r.out[i] - expected[i]), 1e-6 * std::max(1.0f, std::fabs(expected[i]))) << i;
  }
}

// Configures the layer of g with random weights and biases and compares it with the double loop
// on the configured input and on one larger by (grow_w, grow_h), whose bias is rebuilt by the
// same rule.
void ExpectDoubleLoop(std::mt19937& rng, const ConvGeometry& g, int grow_w, int grow_h) {
  const std::vector<float> s = nn_test::RandomValues(rng, static_cast<size_t>(g.k() * g.Blocks() * g.R()), -1.0f, 1.0f);
  const std::vector<float> bias = nn_test::RandomValues(rng, static_cast<size_t>(g.O() * g.Blocks()), -4.0f, 4.0f);
  const ConfiguredLocal c = ConfigureFloat(ConvMessage(g, LayerProto::Local, g.Blocks() * g.R(), s, bias));
  ASSERT_EQ(c.status, 0);
  for (int grow = 0; grow < 2; ++grow) {
    const int width = g.width + grow * grow_w, height = g.height + grow * grow_h;
    const std::vector<float> input =
        nn_test::RandomValues(rng, static_cast<size_t>(width * height * g.channels), -2.0f, 2.0f);
    const LocalFloatRun r = LocalFloat(*c.layer, input, width, height);
    ASSERT_EQ(r.status, 0);
    const std::vector<double> expected = LocalReference(g, s, bias, input, width, height);
    ASSERT_EQ(r.out.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_NEAR(r.out[i], expected[i], 1e-5) << "blocks " << g.bx << " x " << g.by << ", up " << g.ux << " x "
                                               << g.uy << ", grow " << grow << ", output " << i;
  }
}

TEST(LocalForward, TilesAndBlocksFollowTheDoubleLoop) {
  std::mt19937 rng(43);
  const ConvGeometry kGeometries[] = {
      // channels, filters, groups, width, height, fw, fh, sx, sy, px, py, bx, by, ux, uy
      {1, 1, 1, 6, 6, 3, 3, 1, 1, 1, 1, 2, 1, 1, 1}, {2, 2, 1, 7, 5, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1},
      {4, 2, 2, 8, 6, 3, 2, 2, 1, 1, 0, 3, 2, 2, 1}, {4, 1, 2, 5, 5, 1, 1, 1, 1, 0, 0, 1, 2, 2, 2},
      {3, 3, 1, 9, 4, 2, 2, 2, 2, 0, 1, 4, 1, 1, 3},
  };
  for (const ConvGeometry& g : kGeometries) ExpectDoubleLoop(rng, g, 2, 1);
}

TEST(LocalForward, WorkedExampleOfTwoBlocks) {
  // Output 4 x 2 (and 5 x 2), BlockSize (2, 1), biases 10 and 20, zero weights: the bias of
  // element p comes from width index p / 2, so the first row takes block 0 and the second block 1.
  const struct {
    int width;
    std::vector<float> expected;
  } kCases[] = {
      {4, {10, 10, 10, 10, 20, 20, 20, 20}},
      {5, {10, 10, 10, 10, 10, 10, 20, 20, 20, 20}},
  };
  for (const auto& c : kCases) {
    ConvGeometry g;
    g.fw = g.fh = 1;
    g.width = c.width;
    g.height = 2;
    g.bx = 2;
    const ConfiguredLocal r = ConfigureFloat(ConvMessage(g, LayerProto::Local, 2, {0.0f, 0.0f}, {10.0f, 20.0f}));
    ASSERT_EQ(r.status, 0);
    std::vector<float> map(r.layer->biasMap.data(), r.layer->biasMap.data() + r.layer->biasMap.size());
    EXPECT_EQ(map, c.expected) << "the expanded bias, output width " << c.width;
    const LocalFloatRun run = LocalFloat(*r.layer, LocalRamp(c.width * 2), c.width, 2);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.expected) << "output width " << c.width;
  }
}

TEST(LocalForward, BlockAndUpSizesFollowTheBiasRuleForWeightsAndBias) {
  // Every block gets weights and a bias of its own, so an output computed with another block's
  // weights or bias than the one the rule gives it shows.
  std::mt19937 rng(53);
  const int kBlocks[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
  for (const auto& block : kBlocks)
    for (int up = 1; up <= 2; ++up) {
      // channels, filters, groups, width, height, fw, fh, sx, sy, px, py, bx, by, ux, uy
      ExpectDoubleLoop(rng, {2, 2, 1, 7, 5, 3, 2, 1, 1, 1, 0, block[0], block[1], up, up}, 1, 2);
    }
}

template <int N>
std::vector<int16_t> LocalFixed16(const ConvGeometry& g, const std::vector<int>& s_raw,
                                  const std::vector<int>& bias_raw, std::vector<int16_t> input) {
  std::vector<float> s, bias;
  for (int v : s_raw) s.push_back(std::ldexp(static_cast<float>(v), -N));
  for (int v : bias_raw) bias.push_back(std::ldexp(static_cast<float>(v), -N));
  LayerLocal<Fixed16<N>> layer;
  EXPECT_EQ(layer.Configure(ConvMessage(g, LayerProto::Local, g.Blocks() * g.R(), s, bias), ""), 0);
  Info info = InputRecord(g.width, g.height, g.channels);
  Info sizing = info;
  layer.FillOutputShapeInfo(sizing);
  std::vector<int16_t> buffer(static_cast<size_t>(layer.GetBufferSize(&sizing)) / 2 + 1);
  std::vector<int16_t> out(static_cast<size_t>(layer.GetOutputVectorSize(&sizing)), 0x5A5A);
  EXPECT_EQ(layer.Apply(input.data(), out.data(), buffer.data(), &info, 0.0), 0);
  return out;
}

// The scalar rule: products (weight on the left) summed from zero in patch order with the
// saturating sum, the sum times one, then the bias with saturation.
template <int N>
std::vector<int16_t> ScalarFixed16(const ConvGeometry& g, const std::vector<int>& s, const std::vector<int>& bias,
                                   const std::vector<int16_t>& input) {
  using F = Fixed16<N>;
  const int R = g.R(), columns = g.Blocks() * R, per_group = g.channels / g.groups;
  std::vector<int16_t> out;
  ForEachLocalOutput(g, g.width, g.height, [&](const LocalSource& p) {
    F sum = F::FromRaw(0);
    for (int fy = 0; fy < g.fh; ++fy)
      for (int fx = 0; fx < g.fw; ++fx)
        for (int c = 0; c < g.channels; ++c) {
          const int local = c - p.group * per_group;
          const int w =
              local < 0 || local >= per_group
                  ? 0
                  : s[static_cast<size_t>(local * g.fh * g.fw + fy * g.fw + fx) * columns + p.block * R + p.r];
          sum += F::FromRaw(static_cast<int16_t>(w)) *
                 F::FromRaw(At(input, g.width, g.height, c, p.x * g.sx + fx - g.px, p.y * g.sy + fy - g.py));
        }
    const F result = F::FromRaw(0) + sum * F::FromRaw(F::kOneRaw);
    out.push_back((result + F::FromRaw(static_cast<int16_t>(bias[static_cast<size_t>(p.block * g.O() + p.o)]))).raw);
  });
  return out;
}

template <int N>
void CheckFixed16(std::mt19937& rng) {
  const ConvGeometry kGeometries[] = {
      {2, 2, 1, 6, 5, 3, 3, 1, 1, 1, 1, 2, 1, 1, 1},
      {4, 2, 2, 7, 6, 2, 2, 2, 1, 0, 1, 2, 2, 2, 1},
      {3, 1, 1, 5, 5, 3, 3, 2, 2, 1, 1, 1, 1, 1, 2},
  };
  // Operands kept whole by the shifts, and sums below a quarter of the range.
  std::uniform_int_distribution<int> d(-(1 << (N - 3)), 1 << (N - 3));
  for (const ConvGeometry& g : kGeometries) {
    std::vector<int> s(static_cast<size_t>(g.k() * g.Blocks() * g.R())), bias(static_cast<size_t>(g.O() * g.Blocks()));
    std::vector<int16_t> x(static_cast<size_t>(g.width * g.height * g.channels));
    for (int& v : s) v = d(rng);
    for (int& v : bias) v = d(rng);
    for (int16_t& v : x) v = static_cast<int16_t>(d(rng));
    EXPECT_EQ(LocalFixed16<N>(g, s, bias, x), ScalarFixed16<N>(g, s, bias, x)) << "N " << N;
  }
}

TEST(LocalForward, Fixed16EqualsTheScalarRule) {
  std::mt19937 rng(47);
  CheckFixed16<7>(rng);
  CheckFixed16<8>(rng);
  CheckFixed16<9>(rng);
  CheckFixed16<10>(rng);
  CheckFixed16<11>(rng);
}

TEST(LocalForward, RefusesWithoutWritingAnything) {
  ConvGeometry g;
  g.channels = 2;
  const ConfiguredLocal c = ConfigureFloat(Message(g));
  ASSERT_EQ(c.status, 0);
  std::vector<float> in(18, 1.0f), out(1, -7.0f), buffer(256, 0.0f);
  Info info = InputRecord(3, 3, 1);
  info.outputWidth = -5;
  EXPECT_EQ(c.layer->Apply(in.data(), out.data(), buffer.data(), &info, 0.0), -1);
  info.inputChannels = 2;
  EXPECT_EQ(c.layer->Apply(nullptr, out.data(), buffer.data(), &info, 0.0), -1);
  EXPECT_EQ(c.layer->Apply(in.data(), nullptr, buffer.data(), &info, 0.0), -1);
  EXPECT_EQ(c.layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), -1);
  EXPECT_EQ(c.layer->Apply(in.data(), out.data(), buffer.data(), nullptr, 0.0), -1);
  EXPECT_EQ(info.outputWidth, -5);
  EXPECT_EQ(out, std::vector<float>{-7.0f});
  LayerLocal<fixed8_32> quantised;
  EXPECT_EQ(quantised.Apply(in.data(), out.data(), buffer.data(), &info, 0.0), -3);
}

TEST(LocalForward, RepeatedCallsTouchNoNewMemory) {
  // The locally connected fold takes its temporary image from the scratch memory; the
  // convolutions work in the caller's buffer alone.
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under the sanitizer";
  std::mt19937 rng(73);
  ConvGeometry g;
  g.channels = 8;
  g.filters = 8;
  g.width = g.height = 32;
  g.px = g.py = 1;
  g.bx = 2;
  const std::vector<float> s = nn_test::RandomValues(rng, static_cast<size_t>(g.k() * g.Blocks() * g.R()), -1, 1);
  const ConfiguredLocal local = ConfigureFloat(ConvMessage(g, LayerProto::Local, g.Blocks() * g.R(), s,
                                                      std::vector<float>(static_cast<size_t>(g.O() * 2), 0.5f)));
  ASSERT_EQ(local.status, 0);
  g.bx = 1;
  Perceptron::LayerConvolution<float> conv;
  Perceptron::LayerConvolution<fixed8_32i> quantised;
  const LayerMessage message = ConvMessage(g, LayerProto::Convolution, g.O(),
                                           std::vector<float>(s.begin(), s.begin() + g.k() * g.O()),
                                           std::vector<float>(static_cast<size_t>(g.O()), 0.5f));
  ASSERT_EQ(conv.Configure(message, ""), 0);
  ASSERT_EQ(quantised.Configure(message, ""), 0);
  const std::vector<float> input = nn_test::RandomValues(rng, 32 * 32 * 8, -1, 1);
  std::vector<float> x(input.size()), out(32 * 32 * 8);
  std::vector<uint8_t> q(input.size(), 100);
  std::vector<int32_t> qout(out.size());
  std::vector<float> buffer(1 << 20);
  const long faults = tro_test::FaultsAfterWarmUp([&] {
    Info a = InputRecord(32, 32, 8), b = InputRecord(32, 32, 8), c = InputRecord(32, 32, 8);
    c.scale = 0.01f;
    std::copy(input.begin(), input.end(), x.begin());
    local.layer->Apply(x.data(), out.data(), buffer.data(), &a, 0.0);
    std::copy(input.begin(), input.end(), x.begin());
    conv.Apply(x.data(), out.data(), buffer.data(), &b, 0.0);
    quantised.Apply(q.data(), qout.data(), buffer.data(), &c, 0.0);
  });
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

}  // namespace

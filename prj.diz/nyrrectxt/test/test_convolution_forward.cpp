// The float and Fixed16 forward pass of the convolution: worked examples (padding and stride,
// independent groups, product rounding, slot saturation, bias saturation, the input left
// interleaved, another input size), float against OpenCV's dnn convolution, Fixed16 exactly
// equal to an SSSE3 eight-slot reference over a patch matrix built here, and Fixed16 close to
// float where nothing saturates.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <random>
#include <span>
#include <vector>

#include "convolution_support.h"
#include "nyrrectxt/src/layer_convolution.h"

namespace {

using nn_test::At;
using nn_test::ConvGeometry;
using nn_test::ConvMessage;
using nn_test::InputRecord;
using nn_test::LayerProto;
using Info = DizRecogLayerInfo::AdditionalInfo;

// Result of one Apply. input_after is kept because Apply reorders its input in place, and info
// because Apply writes the output shape into it.
struct FloatRun {
  int status;
  Info info;
  std::vector<float> out;
  std::vector<float> input_after;
};

// Configures a float layer for g and applies it to a planar input of width x height.
FloatRun Float(const ConvGeometry& g, const std::vector<float>& s, const std::vector<float>& bias,
               std::vector<float> input, int width, int height) {
  // The layer reorders its own by-value copy of the input, so the caller's planar vector can still
  // feed the reference. width and height may differ from the size g is configured with.
  Perceptron::LayerConvolution<float> layer;
  EXPECT_EQ(layer.Configure(ConvMessage(g, LayerProto::Convolution, g.O(), s, bias), ""), 0);
  FloatRun r{};
  r.info = InputRecord(width, height, g.channels);
  // The buffer and output sizes are asked from a copy that has its output shape filled in. r.info
  // goes to Apply without that shape, so what the tests read from it afterwards was written by
  // Apply.
  Info sizing = r.info;
  layer.FillOutputShapeInfo(sizing);
  std::vector<uint8_t> buffer(static_cast<size_t>(layer.GetBufferSize(&sizing)));
  // The fill value marks elements that Apply leaves unwritten, so they stand out in a comparison.
  r.out.assign(static_cast<size_t>(layer.GetOutputVectorSize(&sizing)), -7.0f);
  r.status = layer.Apply(input.data(), r.out.data(), buffer.data(), &r.info, 0.0);
  r.input_after = input;
  return r;
}

// sum over the window of w x + bias, in double, from the planar input.
std::vector<double> Reference(const ConvGeometry& g, const std::vector<float>& s, const std::vector<float>& bias,
                              const std::vector<float>& input, int width, int height, std::vector<double>* magnitude) {
  // Sizes follow the width and height of the run, not those in g. Results are ordered by output,
  // row and column, the same planar order as the layer's output.
  const int ow = g.CoreW(width), oh = g.CoreH(height);
  std::vector<double> out;
  for (int o = 0; o < g.O(); ++o)
    for (int oy = 0; oy < oh; ++oy)
      for (int ox = 0; ox < ow; ++ox) {
        double sum = 0, mag = 0;
        for (int c = 0; c < g.channels; ++c)
          for (int fy = 0; fy < g.fh; ++fy)
            for (int fx = 0; fx < g.fw; ++fx) {
              // Input channels outside the group of o are visited too, so the separation of groups
              // has to come from SourceWeight.
              const double w = nn_test::SourceWeight(g, s, g.O(), o, o, c, fx, fy);
              // Maps a filter tap to an input coordinate. With padding 1, position 0 and tap 0 ask
              // for column -1, which lies in the zero border and not in the input.
              const double x = At(input, width, height, c, ox * g.sx + fx - g.px, oy * g.sy + fy - g.py);
              sum += w * x;
              // Rounding error grows with the absolute terms and not with their sum, which can be
              // close to 0 when terms cancel; this is the yardstick for the tolerance against
              // OpenCV.
              mag += std::fabs(w * x);
            }
        out.push_back(sum + bias[static_cast<size_t>(o)]);
        if (magnitude != nullptr) magnitude->push_back(mag + std::fabs(bias[static_cast<size_t>(o)]));
      }
  return out;
}

std::vector<float> Integers(int count, int modulo, int offset) {
  std::vector<float> v;
  // Values stay between -offset and modulo - 1 - offset: modulo 11 with offset 5 starts -2, 5, 1
  // and keeps within -5 to 5.
  for (int i = 0; i < count; ++i) v.push_back(static_cast<float>((i * 7 + 3) % modulo - offset));
  return v;
}

TEST(ConvolutionForward, WorkedExamplesInFloat) {
  // Small integers: every sum is exact in float, so the results equal the reference exactly.
  const struct {
    const char* what;
    // The braces fill channels, filters, groups, width, height, filter width and height, stride x
    // and y, then padding x and y.
    ConvGeometry g;
    // The size given to Apply and the output size it must report. In the last case the layer is
    // configured for 5 x 5 but gets 7 x 4: 7 + 2 - 3 + 1 = 7 columns and 4 - 3 + 1 = 2 rows.
    int width, height, out_width, out_height;
  } kCases[] = {
      {"5 x 5, 3 x 3, stride 2, padding 1", {1, 1, 1, 5, 5, 3, 3, 2, 2, 1, 1}, 5, 5, 3, 3},
      {"1 x 1 filter: weights times the channels of each position", {3, 2, 1, 4, 3, 1, 1, 1, 1, 0, 0}, 4, 3, 4, 3},
      {"groups D 4, F 1, G 2", {4, 1, 2, 4, 4, 3, 3, 1, 1, 0, 0}, 4, 4, 2, 2},
      {"groups and stride by axis", {4, 3, 2, 7, 6, 3, 2, 2, 3, 1, 2}, 7, 6, 4, 3},
      {"another input size rebuilds the bias", {2, 2, 1, 5, 5, 3, 3, 1, 1, 1, 0}, 7, 4, 7, 2},
  };
  for (const auto& c : kCases) {
    const ConvGeometry& g = c.g;
    const std::vector<float> s = Integers(g.k() * g.O(), 7, 3);
    const std::vector<float> bias = Integers(g.O(), 5, 2);
    const std::vector<float> input = Integers(c.width * c.height * g.channels, 11, 5);
    const FloatRun r = Float(g, s, bias, input, c.width, c.height);
    SCOPED_TRACE(c.what);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.info.outputWidth, c.out_width);
    EXPECT_EQ(r.info.outputHeight, c.out_height);
    EXPECT_EQ(r.info.outputChannels, g.O());
    const std::vector<double> expected = Reference(g, s, bias, input, c.width, c.height, nullptr);
    ASSERT_EQ(r.out.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.out[i], expected[i]) << i;
    // The input is left in interleaved order.
    const size_t positions = static_cast<size_t>(c.width * c.height);
    // Planar index ch * positions + p moves to p * channels + ch. In the 4 x 3 case with 3
    // channels, channel 1 at position 5 goes from index 17 to index 16.
    for (size_t p = 0; p < positions; ++p)
      for (size_t ch = 0; ch < static_cast<size_t>(g.channels); ++ch)
        EXPECT_EQ(r.input_after[p * g.channels + ch], input[ch * positions + p]);
  }
}

TEST(ConvolutionForward, GroupsSeeOnlyTheirChannels) {
  // A 3 x 3 filter on 4 x 4 without padding leaves 2 x 2 positions, so out[0] to out[3] is the map
  // of group 0 and out[4] to out[7] that of group 1.
  const ConvGeometry g{4, 1, 2, 4, 4, 3, 3, 1, 1, 0, 0};
  const std::vector<float> s = Integers(g.k() * g.O(), 9, 4), bias = {0.5f, -0.5f};
  std::vector<float> input = Integers(64, 13, 6);
  const FloatRun before = Float(g, s, bias, input, 4, 4);
  // A plane has 16 values, so channel 2 starts at index 32; both changed channels belong to group
  // 1.
  for (size_t i = 32; i < 64; ++i) input[i] += static_cast<float>(i % 5);  // channels 2 and 3
  const FloatRun after = Float(g, s, bias, input, 4, 4);
  ASSERT_EQ(before.status, 0);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(before.out[i], after.out[i]) << "map 0 moved at " << i;
  // Without this second half the test would also pass if the change reached no output at all.
  bool moved = false;
  for (size_t i = 4; i < 8; ++i) moved = moved || before.out[i] != after.out[i];
  EXPECT_TRUE(moved);
}

TEST(ConvolutionForward, RefusesWithoutWritingAnything) {
  const ConvGeometry g{2, 1, 1, 4, 4, 3, 3, 1, 1, 0, 0};
  Perceptron::LayerConvolution<float> layer;
  ASSERT_EQ(layer.Configure(ConvMessage(g, LayerProto::Convolution, 1, Integers(18, 5, 2), {1.0f}), ""), 0);
  // Two channels of 4 x 4 need 32 input values, and the 2 x 2 result would fill 4 of the 8 output
  // places.
  std::vector<float> in(32, 1.0f), out(8, -7.0f), buffer(256, -7.0f);
  const std::vector<float> in0 = in;
  const struct {
    const char* what;
    Info info;
    // Pointers are withheld one at a time beside a valid record, so each of these refusals has a
    // single cause.
    bool null_input, null_output, null_buffer;
  } kCases[] = {
      {"another channel count", InputRecord(4, 4, 1), false, false, false},
      {"negative width", InputRecord(-4, 4, 2), false, false, false},
      {"a filter larger than the input", InputRecord(1, 4, 2), false, false, false},
      {"null input", InputRecord(4, 4, 2), true, false, false},
      {"null output", InputRecord(4, 4, 2), false, true, false},
      {"null buffer", InputRecord(4, 4, 2), false, false, true},
  };
  for (const auto& c : kCases) {
    Info info = c.info;
    // A successful Apply writes the output shape, so this marker surviving shows that a refusal
    // leaves the record alone.
    info.outputWidth = -5;
    EXPECT_EQ(layer.Apply(c.null_input ? nullptr : in.data(), c.null_output ? nullptr : out.data(),
                          c.null_buffer ? nullptr : buffer.data(), &info, 0.0),
              -1)
        << c.what;
    EXPECT_EQ(info.outputWidth, -5) << c.what;
    EXPECT_EQ(in, in0) << c.what;
    EXPECT_EQ(out, std::vector<float>(8, -7.0f)) << c.what;
  }
  // Tried apart from the table, whose cases always pass a record.
  EXPECT_EQ(layer.Apply(in.data(), out.data(), buffer.data(), nullptr, 0.0), -1);
}

TEST(ConvolutionForward, FloatAgreesWithOpenCv) {
  // Strides and padding differ by axis in some rows, and the groups range from 1 to 4. The row
  // with 6 channels, 2 filters and 3 groups has 6 outputs over (8 - 2) / 3 + 1 = 3 by 8 + 2 - 3 +
  // 1 = 8 positions.
  const ConvGeometry kGeometries[] = {
      {1, 4, 1, 12, 9, 3, 3, 1, 1, 1, 1}, {3, 5, 1, 10, 11, 5, 5, 2, 2, 2, 2}, {4, 3, 2, 9, 7, 3, 3, 1, 2, 1, 0},
      {6, 2, 3, 8, 8, 2, 3, 3, 1, 0, 1},  {8, 9, 1, 6, 5, 1, 1, 1, 1, 0, 0},   {2, 17, 1, 7, 7, 3, 3, 1, 1, 1, 1},
      {16, 2, 4, 5, 6, 3, 3, 2, 2, 1, 1},
  };
  // All geometries draw from one generator with a fixed seed, so inserting a row changes the data
  // of the rows behind it.
  std::mt19937 rng(5);
  for (const ConvGeometry& g : kGeometries) {
    const std::vector<float> s = nn_test::RandomValues(rng, static_cast<size_t>(g.k() * g.O()), -1.0f, 1.0f);
    const std::vector<float> bias = nn_test::RandomValues(rng, static_cast<size_t>(g.O()), -0.5f, 0.5f);
    const std::vector<float> input =
        nn_test::RandomValues(rng, static_cast<size_t>(g.width * g.height * g.channels), -2.0f, 2.0f);
    const FloatRun r = Float(g, s, bias, input, g.width, g.height);
    ASSERT_EQ(r.status, 0);
    const std::vector<float> theirs = nn_test::OpenCvConvolution(g, s, bias, input, g.width, g.height);
    std::vector<double> magnitude;
    // Called for the magnitudes alone; the values compared below come from OpenCV.
    Reference(g, s, bias, input, g.width, g.height, &magnitude);
    ASSERT_EQ(r.out.size(), theirs.size());
    // The allowance follows the sum of absolute terms, because the two sides may add in a
    // different order: with terms adding up to 20, a difference of 0.0002 passes even where the
    // output itself is near 0.
    for (size_t i = 0; i < theirs.size(); ++i)
      EXPECT_LE(std::fabs(r.out[i] - theirs[i]), 1e-5 * magnitude[i])
          << "D " << g.channels << " F " << g.filters << " G " << g.groups << " at " << i;
  }
}

// The product's tiles of 16 and 8 outputs over 6 patch columns against each output's own chain
// of fused multiply-adds over the patch in depth order, to the bit, on both sides of every tile.
TEST(ConvolutionForward, FloatTilesGiveTheBitsOfOneChainPerOutput) {
  std::mt19937 rng(47);
  // Counts such as 7, 15 and 33 leave a rest narrower than a tile: 33 is two tiles of 16 and a
  // single output. Likewise 13 columns are two blocks of 6 and one column over.
  for (const int outputs : {1, 7, 8, 9, 15, 16, 17, 33})
    for (const int columns : {1, 5, 6, 7, 13})
      for (const int depth : {1, 9, 25}) {
        const std::vector<float> w = nn_test::RandomValues(rng, static_cast<size_t>(outputs * depth), -2.0f, 2.0f);
        const std::vector<float> patches =
            nn_test::RandomValues(rng, static_cast<size_t>(columns * depth), -2.0f, 2.0f);
        std::vector<float> out(static_cast<size_t>(columns * outputs), -9.0f);
        // The weights keep all outputs of one depth step together, w[o + k * outputs], whereas
        // patches and results go column by column, patches[n * depth + k] and out[n * outputs +
        // o].
        Perceptron::conv::FloatProduct(w.data(), outputs, depth, patches.data(), columns, out.data());
        for (int n = 0; n < columns; ++n)
          for (int o = 0; o < outputs; ++o) {
            // The chain starts at +0 and takes the depth in ascending order. fmaf rounds once per
            // step, so a separate multiply and add, or another order, could give other bits.
            float sum = 0.0f;
            const float* patch = patches.data() + static_cast<ptrdiff_t>(n) * depth;
            for (int k = 0; k < depth; ++k) sum = std::fmaf(w[static_cast<size_t>(o + k * outputs)], patch[k], sum);
            // Comparing bit patterns also tells +0 from -0, which a float comparison treats as
            // equal.
            ASSERT_EQ(std::bit_cast<uint32_t>(out[static_cast<size_t>(n * outputs + o)]), std::bit_cast<uint32_t>(sum))
                << outputs << " outputs, " << columns << " columns, depth " << depth << ", at " << n << ", " << o;
          }
      }
}

// ---- Fixed16 ----

struct Fixed16Run {
  int status;
  Info info;
  std::vector<int16_t> out;
};

template <int N>
Fixed16Run Fixed16Layer(const ConvGeometry& g, const std::vector<int>& s_raw, const std::vector<int>& bias_raw,
                        std::vector<int16_t> input, int width, int height) {
  std::vector<float> s, bias;
  // Raw v travels as v / 2^N. A 16-bit integer fits the 24-bit significand of a float, so the
  // scaling in Configure gets the same raw value back: 128 with N = 7 passes as 1.0 and returns as
  // 128.
  for (int v : s_raw) s.push_back(std::ldexp(static_cast<float>(v), -N));
  for (int v : bias_raw) bias.push_back(std::ldexp(static_cast<float>(v), -N));
  Perceptron::LayerConvolution<Fixed16<N>> layer;
  testing::internal::CaptureStderr();  // raw values on a bound announce themselves
  const int configured = layer.Configure(ConvMessage(g, LayerProto::Convolution, g.O(), s, bias), "");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(configured, 0);
  Fixed16Run r{};
  r.info = InputRecord(width, height, g.channels);
  Info sizing = r.info;
  layer.FillOutputShapeInfo(sizing);
  std::vector<uint8_t> buffer(static_cast<size_t>(layer.GetBufferSize(&sizing)));
  r.out.assign(static_cast<size_t>(layer.GetOutputVectorSize(&sizing)), 0x5A5A);
  // Input and output are exchanged as raw int16 units; only weights and bias take the way through
  // float.
  r.status = layer.Apply(input.data(), r.out.data(), buffer.data(), &r.info, 0.0);
  return r;
}

using Fixed16Runner = Fixed16Run (*)(const ConvGeometry&, const std::vector<int>&, const std::vector<int>&,
                                     std::vector<int16_t>, int, int);
// Indexed by n - 7, so the entries must stay in ascending order of N without gaps, and n must lie
// between 7 and 11.
constexpr Fixed16Runner kFixed16Runners[] = {&Fixed16Layer<7>, &Fixed16Layer<8>, &Fixed16Layer<9>, &Fixed16Layer<10>,
                                             &Fixed16Layer<11>};
Fixed16Run Fixed16Forward(int n, const ConvGeometry& g, const std::vector<int>& s, const std::vector<int>& bias,
                          const std::vector<int16_t>& input, int width, int height) {
  return kFixed16Runners[n - 7](g, s, bias, input, width, height);
}

// A one-row filter of K taps over one channel: one output from a K x 1 input.
ConvGeometry Taps(int taps) { return {1, 1, 1, taps, 1, taps, 1, 1, 1, 0, 0}; }

TEST(ConvolutionForward, Fixed16WorkedExamples) {
  const struct {
    const char* what;
    // For N = 7 both operands are shifted left by 4 and the product is (a * b + 16384) >> 15.
    // Weight 1 and input 64 become 16 x 1024 = 16384, and the rounding term lifts that to 32768,
    // so 1. With weight -1 the two cancel to 0.
    int n, taps;
    // Weights, bias, input and result are raw units. A weight of 2048 shifted by 4 is 32768, which
    // wraps to -32768 in 16 bits, so 16.0 acts as -16.0 and an input of 128 (1.0) gives -2048.
    std::vector<int> weights;
    int bias;
    std::vector<int16_t> input;
    int16_t expected;
  } kCases[] = {
      {"half a step rounds up", 7, 1, {1}, 0, {64}, 1},
      {"minus half a step rounds up to 0", 7, 1, {-1}, 0, {64}, 0},
      {"1.0 x 0.5", 7, 1, {128}, 0, {64}, 64},
      {"a weight of 16.0 loses its top bit", 7, 1, {2048}, 0, {128}, -2048},
      {"slot 0 saturates and ends at 31", 7, 24,
       [] {
         std::vector<int> w(24, 0);
         // Taps 0, 8 and 16 share one of the eight slots. 2047 << 4 is 32752, and 32752 x 32752 /
         // 32768 rounds to 32736 per product.
         w[0] = w[8] = w[16] = 2047;
         return w;
       }(),
       0,
       [] {
         std::vector<int16_t> x(24, 0);
         x[0] = x[8] = 2047;
         // The slot runs 32736, then 32767 because 65472 does not fit, then 32767 - 32736 = 31. A
         // wider accumulator would end at 32736 instead.
         x[16] = -2047;
         return x;
       }(),
       31},
      {"32000 plus a bias of 1000",
       11,
       8,
       {2048, 2048, 2048, 2048, 0, 0, 0, 0},
       1000,
       {8000, 8000, 8000, 8000, 0, 0, 0, 0},
       32767},
      {"-32000 plus a bias of -1000",
       11,
       8,
       {2048, 2048, 2048, 2048, 0, 0, 0, 0},
       -1000,
       {-8000, -8000, -8000, -8000, 0, 0, 0, 0},
       -32768},
  };
  for (const auto& c : kCases) {
    // The filter is as long as the input, so there is a single position. In the N = 11 cases 2048
    // is 1.0, so four products of 8000 add up to 32000, and the bias would take that to 33000 if
    // it were not held at 32767.
    const Fixed16Run r = Fixed16Forward(c.n, Taps(c.taps), c.weights, {c.bias}, c.input, c.taps, 1);
    ASSERT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, std::vector<int16_t>{c.expected}) << c.what;
  }
  // Another input size: the bias is rebuilt and added with saturation to every output.
  const ConvGeometry g{1, 2, 1, 3, 3, 1, 1, 1, 1, 0, 0};
  // 512 is 1.0 with 9 fraction bits, so a position yields 1000 before the bias. The layer is
  // configured for 3 x 3 and applied to 5 x 4: the first 20 results are 32000 + 1000, saturated,
  // and the next 20 are 1000 - 5 = 995.
  const Fixed16Run r = Fixed16Forward(9, g, {512, 512}, {32000, -5}, std::vector<int16_t>(20, 1000), 5, 4);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.info.outputWidth, 5);
  EXPECT_EQ(r.info.outputHeight, 4);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(r.out[i], 32767) << i;
  for (size_t i = 20; i < 40; ++i) EXPECT_EQ(r.out[i], 995) << i;
}

// The patch matrix of the planar raw input, column n = position, entries (fy, fx, c).
std::vector<int16_t> PatchMatrix(const ConvGeometry& g, const std::vector<int16_t>& input, int width, int height) {
  // The channel runs fastest, so an entry sits at (fy * fw + fx) * channels + c within its patch,
  // the same index SsseReference uses for its weights. The layer's own patch code is not involved.
  std::vector<int16_t> patches;
  for (int oy = 0; oy < g.CoreH(height); ++oy)
    for (int ox = 0; ox < g.CoreW(width); ++ox)
      for (int fy = 0; fy < g.fh; ++fy)
        for (int fx = 0; fx < g.fw; ++fx)
          for (int c = 0; c < g.channels; ++c)
            patches.push_back(At(input, width, height, c, ox * g.sx + fx - g.px, oy * g.sy + fy - g.py));
  return patches;
}

// Eight slots over K rounded up to 8 with SSSE3 instructions, then the bias with saturation.
std::vector<int16_t> SsseReference(int n, const ConvGeometry& g, const std::vector<int>& s, const std::vector<int>& b,
                                   const std::vector<int16_t>& input, int width, int height) {
  // The patch is processed in whole registers of eight: K = 27 is carried out to 32 entries.
  const int K = g.K(), K8 = (K + 7) / 8 * 8;
  const int positions = g.CoreW(width) * g.CoreH(height);
  const std::vector<int16_t> patches = PatchMatrix(g, input, width, height);
  std::vector<int16_t> out(static_cast<size_t>(positions * g.O()));
  // The shifts add up to 15 - n, so the 15 bits dropped by the rounding multiply leave a result
  // with n fraction bits. For an odd total the weight takes the larger part: n = 8 gives 4 and 3.
  const int left = (15 - n + 1) / 2, right = (15 - n) / 2;
  for (int o = 0; o < g.O(); ++o) {
    // Starting from zeros covers both the channels of other groups and the entries from K up to
    // K8.
    std::vector<int16_t> w(static_cast<size_t>(K8), 0);
    for (int fy = 0; fy < g.fh; ++fy)
      for (int fx = 0; fx < g.fw; ++fx)
        for (int c = 0; c < g.channels; ++c) {
          // For 2 channels in 2 groups with 5 filters, output 7 is in group 1; input channel 0
          // then has local index -1 and is skipped, channel 1 has local index 0.
          const int per_group = g.channels / g.groups, group = o / g.filters, local = c - group * per_group;
          if (local < 0 || local >= per_group) continue;
          // Folds as it copies: the source runs through the filter channel by channel, the target
          // position by position.
          w[static_cast<size_t>((fy * g.fw + fx) * g.channels + c)] =
              static_cast<int16_t>(s[static_cast<size_t>(local * g.fh * g.fw + fy * g.fw + fx) * g.O() + o]);
        }
    for (int p = 0; p < positions; ++p) {
      std::vector<int16_t> x(static_cast<size_t>(K8), 0);
      // Exactly K values are copied, so the tail of x stays zero and adds nothing, whatever
      // follows in the patch matrix.
      std::copy_n(patches.begin() + static_cast<ptrdiff_t>(p) * K, K, x.begin());
      __m128i acc = _mm_setzero_si128();
      for (int k = 0; k < K8; k += 8) {
        // This shift drops the bits above 16 without saturating, which is the wrap seen with a
        // weight of 16.0.
        const __m128i wv = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&w[size_t(k)])), left);
        const __m128i xv = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&x[size_t(k)])), right);
        // Saturating addition depends on the order, so the blocks must be added by ascending k,
        // slot by slot, to match the layer.
        acc = _mm_adds_epi16(acc, _mm_mulhrs_epi16(wv, xv));
      }
      // Three pairwise saturating additions bring eight slots to four, two and one. The pairing
      // matters when a partial sum saturates: slots 0 to 3 and 4 to 7 are summed apart and then
      // joined.
      acc = _mm_hadds_epi16(acc, acc);
      acc = _mm_hadds_epi16(acc, acc);
      acc = _mm_hadds_epi16(acc, acc);
      // The bias comes after the slots are joined; added earlier, it could change where a sum
      // saturates.
      acc = _mm_adds_epi16(acc, _mm_set1_epi16(static_cast<int16_t>(b[static_cast<size_t>(o)])));
      // The extract returns the 16 bits zero-extended, so the cast is needed to restore the sign.
      // Results are stored plane by plane, one plane per output.
      out[static_cast<size_t>(o * positions + p)] = static_cast<int16_t>(_mm_extract_epi16(acc, 0));
    }
  }
  return out;
}

// The patch depths K are 9, 27, 24, 5, 16 and 72, so both whole registers and padded tails occur.
const ConvGeometry kFixed16Geometries[] = {
    {1, 3, 1, 6, 5, 3, 3, 1, 1, 1, 1}, {3, 4, 1, 7, 6, 3, 3, 2, 2, 1, 1}, {4, 2, 2, 5, 5, 2, 3, 1, 2, 0, 1},
    {5, 9, 1, 4, 4, 1, 1, 1, 1, 0, 0}, {2, 5, 2, 9, 3, 4, 2, 3, 1, 2, 0}, {8, 3, 1, 4, 5, 3, 3, 1, 1, 1, 1},
};

// Every Fixed16 type on every geometry, random weights, biases and inputs, against the SSSE3
// reference bit for bit.
void ExpectTheSsseReference(std::span<const ConvGeometry> geometries, unsigned seed) {
  // The generator runs on across types and geometries, so a failing case needs the ones before it
  // to draw the same numbers.
  std::mt19937 rng(seed);
  for (int n = 7; n <= 11; ++n)
    for (const ConvGeometry& g : geometries) {
      // Full raw range half of the time: wrapping shifts and saturating slots included.
      const int span = (n + g.channels) % 2 == 0 ? 32767 : 3000;
      // Draws from -32768 to 32767 or from -3001 to 3000. The choice goes by the parity of n plus
      // channels, so over n = 7 to 11 a geometry meets both ranges.
      std::uniform_int_distribution<int> d(-span - 1, span);
      std::vector<int> s(static_cast<size_t>(g.k() * g.O())), b(static_cast<size_t>(g.O()));
      std::vector<int16_t> x(static_cast<size_t>(g.width * g.height * g.channels));
      for (int& v : s) v = d(rng);
      for (int& v : b) v = d(rng);
      for (int16_t& v : x) v = static_cast<int16_t>(d(rng));
      const Fixed16Run r = Fixed16Forward(n, g, s, b, x, g.width, g.height);
      // A fatal failure ends this helper only, not the test that called it, which here has nothing
      // left to do.
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(r.out, SsseReference(n, g, s, b, x, g.width, g.height))
          << "N " << n << " D " << g.channels << " F " << g.filters << " G " << g.groups << " span " << span;
    }
}

TEST(ConvolutionForward, Fixed16EqualsTheSsseReferenceOverThePatchMatrix) {
  ExpectTheSsseReference(kFixed16Geometries, 23);
}

// The product keeps one vector slot per output, sixteen outputs to a register, two registers
// together where 32 or more remain, and three positions at a time otherwise: output counts just
// below, at and above every register step, depths below, at and above eight, position counts
// that leave one or two positions after the groups of three, strides and groups.
TEST(ConvolutionForward, Fixed16OutputSlotsEqualTheSsseReference) {
  // Outputs are filters times groups: 6 channels, 16 filters and 3 groups give 48. The first rows
  // have 42 and 20 positions, which leave none and two after groups of three; the 8 x 8 input with
  // a 5 x 5 filter has 16, which leaves one.
  const ConvGeometry geometries[] = {
      {1, 16, 1, 7, 6, 5, 5, 1, 1, 2, 2},  {1, 17, 1, 5, 4, 3, 3, 1, 1, 1, 1},  {2, 15, 1, 5, 4, 2, 2, 1, 1, 0, 0},
      {3, 32, 1, 6, 5, 3, 3, 1, 1, 1, 1},  {1, 33, 1, 5, 4, 2, 3, 2, 1, 0, 1},  {6, 16, 3, 5, 5, 3, 3, 1, 2, 1, 0},
      {16, 32, 1, 8, 8, 5, 5, 1, 1, 0, 0}, {1, 31, 1, 1, 1, 1, 1, 1, 1, 0, 0},  {1, 49, 1, 3, 2, 1, 2, 1, 1, 0, 0},
      {8, 1, 1, 4, 3, 1, 1, 1, 1, 0, 0},   {9, 64, 1, 4, 4, 1, 1, 1, 1, 0, 0},  {1, 47, 1, 9, 2, 3, 1, 1, 1, 1, 0},
  };
  ExpectTheSsseReference(geometries, 31);
}

TEST(ConvolutionForward, Fixed16IsCloseToFloatWithoutSaturation) {
  // Operands whose shifts keep them whole and whose sums stay in range: each product rounds by at
  // most half a step, so the result lies within (K + 1) / 2 raw steps of float.
  std::mt19937 rng(29);
  for (int n = 7; n <= 11; ++n)
    for (const ConvGeometry& g : kFixed16Geometries) {
      // Operands stay within a quarter in real terms. At the largest depth, 72, a sum is at most
      // 72 / 16 + 1 / 4 = 4.75, well inside the range of 16 that Fixed16<11> has, the narrowest of
      // the types.
      std::uniform_int_distribution<int> d(-(1 << (n - 2)), 1 << (n - 2));
      std::vector<int> s(static_cast<size_t>(g.k() * g.O())), b(static_cast<size_t>(g.O()));
      std::vector<int16_t> x(static_cast<size_t>(g.width * g.height * g.channels));
      for (int& v : s) v = d(rng);
      for (int& v : b) v = d(rng);
      for (int16_t& v : x) v = static_cast<int16_t>(d(rng));
      const Fixed16Run fixed = Fixed16Forward(n, g, s, b, x, g.width, g.height);
      // The value of one raw unit. It is a power of two, so the conversions below are exact and
      // both layers get the same numbers.
      const float step = std::ldexp(1.0f, -n);
      std::vector<float> sf, bf, xf;
      for (int v : s) sf.push_back(static_cast<float>(v) * step);
      for (int v : b) bf.push_back(static_cast<float>(v) * step);
      for (int16_t v : x) xf.push_back(static_cast<float>(v) * step);
      const FloatRun real = Float(g, sf, bf, xf, g.width, g.height);
      ASSERT_EQ(fixed.status, 0);
      ASSERT_EQ(fixed.out.size(), real.out.size());
      // Dividing by step brings the float result to raw units. For K = 9 the allowance is 5 units:
      // 4.5 for the products and half a unit to spare, which also takes up the float rounding.
      for (size_t i = 0; i < real.out.size(); ++i)
        EXPECT_LE(std::fabs(fixed.out[i] - real.out[i] / step), (g.K() + 1) / 2.0) << "N " << n << " at " << i;
    }
}

}  // namespace

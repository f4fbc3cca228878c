// The Fixed16 forward pass of the fully connected layer: the worked examples (tail block, product
// rounding, slot saturation, shift loss, bias saturation), exact equality with a reference built
// here from SSSE3 instructions on random layers of every N, and closeness to the float layer when
// nothing saturates.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/src/layer_fully_connected.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using Perceptron::AbstractLayer;
using Info = DizRecogLayerInfo::AdditionalInfo;

// A layer from raw weights (outputs x inputs, row after row) and raw biases of N fraction bits;
// every raw value is exact as a float.
std::unique_ptr<AbstractLayer> MakeLayer(int n, int outputs, int inputs, const std::vector<int>& raw_weights,
                                         const std::vector<int>& raw_bias) {
  std::vector<float> w, b;
  const float step = std::ldexp(1.0f, -n);
  for (int r : raw_weights) w.push_back(static_cast<float>(r) * step);
  for (int r : raw_bias) b.push_back(static_cast<float>(r) * step);
  std::unique_ptr<AbstractLayer> layer;
  switch (n) {
    case 7:
      layer.reset(new Perceptron::LayerFullyConnected<Fixed16<7>>);
      break;
    case 8:
      layer.reset(new Perceptron::LayerFullyConnected<Fixed16<8>>);
      break;
    case 9:
      layer.reset(new Perceptron::LayerFullyConnected<Fixed16<9>>);
      break;
    case 10:
      layer.reset(new Perceptron::LayerFullyConnected<Fixed16<10>>);
      break;
    default:
      layer.reset(new Perceptron::LayerFullyConnected<Fixed16<11>>);
      break;
  }
  testing::internal::CaptureStderr();  // raw values on a bound announce themselves
  const int status =
      layer->Configure(LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(outputs, inputs, w).Bias(b), "");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  return layer;
}

std::vector<int16_t> Forward(const AbstractLayer& layer, const std::vector<int16_t>& input) {
  std::vector<int16_t> out(static_cast<size_t>(layer.outputWidth), 0x5A5A);
  Info info{};
  info.inputWidth = static_cast<int>(input.size());
  info.inputHeight = info.inputChannels = 1;
  EXPECT_EQ(layer.Apply(const_cast<int16_t*>(input.data()), out.data(), nullptr, &info, 0.0), 0);
  EXPECT_EQ(info.outputWidth, layer.outputWidth);
  return out;
}

std::vector<int> OneHot(int size, std::initializer_list<std::pair<int, int>> entries) {
  std::vector<int> v(static_cast<size_t>(size), 0);
  for (auto [index, value] : entries) v[static_cast<size_t>(index)] = value;
  return v;
}

TEST(FullyConnectedFixed16, WorkedExamples) {
  const struct {
    const char* what;
    int n, inputs;
    std::vector<int> weights;  // one output
    int bias;
    std::vector<int16_t> input;
    int16_t expected;
  } kCases[] = {
      {"half a step rounds up", 7, 1, {1}, 0, {64}, 1},
      {"minus half a step rounds up to 0", 7, 1, {-1}, 0, {64}, 0},
      {"1.0 x 0.5", 7, 1, {128}, 0, {64}, 64},
      {"a weight of 16.0 wraps in its shift", 7, 1, {2048}, 0, {128}, -2048},
      {"slot 0 saturates and comes back to 31", 7, 24, OneHot(24, {{0, 2047}, {8, 2047}, {16, 2047}}), 0,
       [] {
         std::vector<int16_t> x(24, 0);
         x[0] = 2047;
         x[8] = 2047;
         x[16] = -2047;
         return x;
       }(),
       31},
      {"the sum and the bias saturate",
       11,
       8,
       {2048, 2048, 2048, 2048, 0, 0, 0, 0},
       1000,
       {8000, 8000, 8000, 8000, 0, 0, 0, 0},
       32767},
      {"the sum and the bias saturate below",
       11,
       8,
       {2048, 2048, 2048, 2048, 0, 0, 0, 0},
       -1000,
       {-8000, -8000, -8000, -8000, 0, 0, 0, 0},
       -32768},
      {"an all-zero input gives the bias", 9, 5, {300, -7, 12, 5000, -4000}, -321, {0, 0, 0, 0, 0}, -321},
  };
  for (const auto& c : kCases) {
    const auto layer = MakeLayer(c.n, 1, c.inputs, c.weights, {c.bias});
    EXPECT_EQ(Forward(*layer, c.input), std::vector<int16_t>{c.expected}) << c.what;
  }
}

TEST(FullyConnectedFixed16, ReadsOnlyItsInputs) {
  // I = 13: R = 16, but the input vector holds exactly 13 elements (the sanitizer build would see
  // a read beyond them), and the zero weights of rows 13 to 15 leave the sums as they are.
  std::vector<int> w;
  for (int i = 0; i < 3 * 13; ++i) w.push_back((i * 37) % 200 - 100);
  const auto layer = MakeLayer(8, 3, 13, w, {1, 2, 3});
  std::vector<int16_t> x;
  for (int k = 0; k < 13; ++k) x.push_back(static_cast<int16_t>(k * 50 - 300));
  const std::vector<int16_t> out = Forward(*layer, x);
  for (int o = 0; o < 3; ++o) {
    int expected = 0;
    for (int k = 0; k < 13; ++k) {
      const int p = w[static_cast<size_t>(o * 13 + k)] * 16 * (x[static_cast<size_t>(k)] * 8);
      expected += (p + (1 << 14)) >> 15;
    }
    EXPECT_EQ(out[static_cast<size_t>(o)], expected + o + 1) << "output " << o;
  }
}

TEST(FullyConnectedFixed16, RefusesRecordsOfAnotherSize) {
  const auto layer = MakeLayer(10, 2, 5, std::vector<int>(10, 1), {0, 0});
  std::vector<int16_t> in(6, 1), out = {7, 7};
  Info info{};
  info.inputWidth = 6;
  info.inputHeight = info.inputChannels = 1;
  info.outputWidth = -4;
  EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), -1);
  EXPECT_EQ(info.outputWidth, -4);
  EXPECT_EQ(out, (std::vector<int16_t>{7, 7}));
  info.inputWidth = 5;
  EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, nullptr, 0.0), -1);
  EXPECT_EQ(layer->Apply(nullptr, out.data(), nullptr, &info, 0.0), -1);
  EXPECT_EQ(layer->Apply(in.data(), nullptr, nullptr, &info, 0.0), -1);
  EXPECT_EQ(info.outputWidth, -4);
}

// The eight-slot kernel written with SSSE3 instructions, one output at a time, over a copy of
// the input padded with zeros to R.
std::vector<int16_t> DenseSsseReference(int n, int outputs, int inputs, const std::vector<int>& w, const std::vector<int>& b,
                                   const std::vector<int16_t>& x) {
  const int padded = (inputs + 7) / 8 * 8;
  const int left = (15 - n + 1) / 2, right = (15 - n) / 2;
  std::vector<int16_t> xp(static_cast<size_t>(padded), 0);
  std::copy(x.begin(), x.end(), xp.begin());
  std::vector<int16_t> out;
  for (int o = 0; o < outputs; ++o) {
    std::vector<int16_t> column(static_cast<size_t>(padded), 0);
    for (int k = 0; k < inputs; ++k)
      column[static_cast<size_t>(k)] = static_cast<int16_t>(w[static_cast<size_t>(o * inputs + k)]);
    __m128i acc = _mm_setzero_si128();
    for (int k = 0; k < padded; k += 8) {
      const __m128i wv =
          _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&column[static_cast<size_t>(k)])), left);
      const __m128i xv =
          _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&xp[static_cast<size_t>(k)])), right);
      acc = _mm_adds_epi16(acc, _mm_mulhrs_epi16(wv, xv));
    }
    acc = _mm_hadds_epi16(acc, acc);
    acc = _mm_hadds_epi16(acc, acc);
    acc = _mm_hadds_epi16(acc, acc);
    acc = _mm_adds_epi16(acc, _mm_set1_epi16(static_cast<int16_t>(b[static_cast<size_t>(o)])));
    out.push_back(static_cast<int16_t>(_mm_extract_epi16(acc, 0)));
  }
  return out;
}

TEST(FullyConnectedFixed16, EqualsTheSsseReferenceOnRandomLayers) {
  std::mt19937 rng(19);
  const int kOutputs[] = {1, 3, 4, 5, 9, 33};
  const int kInputs[] = {1, 7, 8, 9, 16, 17, 40, 100};
  for (int n = 7; n <= 11; ++n)
    for (int outputs : kOutputs)
      for (int inputs : kInputs) {
        // Full raw range half of the time: wrapping shifts and saturating slots included.
        const int span = (outputs + inputs) % 2 == 0 ? 32767 : 2000;
        std::uniform_int_distribution<int> d(-span - 1, span);
        std::vector<int> w(static_cast<size_t>(outputs * inputs)), b(static_cast<size_t>(outputs));
        std::vector<int16_t> x(static_cast<size_t>(inputs));
        for (int& v : w) v = d(rng);
        for (int& v : b) v = d(rng);
        for (int16_t& v : x) v = static_cast<int16_t>(d(rng));
        const auto layer = MakeLayer(n, outputs, inputs, w, b);
        ASSERT_EQ(Forward(*layer, x), DenseSsseReference(n, outputs, inputs, w, b, x))
            << "N " << n << ", " << outputs << " x " << inputs << ", span " << span;
      }
}

TEST(FullyConnectedFixed16, CloseToTheFloatLayerWithoutSaturation) {
  // Operands small enough that no shift wraps and no sum saturates: each product rounds by at most
  // half a step, so the result lies within (I + 1) / 2 steps of the float layer.
  std::mt19937 rng(3);
  for (int n = 7; n <= 11; ++n)
    for (int inputs : {5, 31, 64}) {
      const int outputs = 6;
      std::uniform_int_distribution<int> d(-(1 << (n - 1)), 1 << (n - 1));
      std::vector<int> w(static_cast<size_t>(outputs * inputs)), b(static_cast<size_t>(outputs));
      std::vector<int16_t> x(static_cast<size_t>(inputs));
      for (int& v : w) v = d(rng);
      for (int& v : b) v = d(rng);
      for (int16_t& v : x) v = static_cast<int16_t>(d(rng));
      const auto layer = MakeLayer(n, outputs, inputs, w, b);
      const std::vector<int16_t> fixed = Forward(*layer, x);
      const float step = std::ldexp(1.0f, -n);
      std::vector<float> wf, bf, xf;
      for (int v : w) wf.push_back(static_cast<float>(v) * step);
      for (int v : b) bf.push_back(static_cast<float>(v) * step);
      for (int16_t v : x) xf.push_back(static_cast<float>(v) * step);
      Perceptron::LayerFullyConnected<float> real;
      ASSERT_EQ(
          real.Configure(LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(outputs, inputs, wf).Bias(bf), ""),
          0);
      std::vector<float> out(static_cast<size_t>(outputs));
      Info info{};
      info.inputWidth = inputs;
      info.inputHeight = info.inputChannels = 1;
      ASSERT_EQ(real.Apply(xf.data(), out.data(), nullptr, &info, 0.0), 0);
      for (int o = 0; o < outputs; ++o)
        EXPECT_LE(std::fabs(fixed[static_cast<size_t>(o)] - out[static_cast<size_t>(o)] / step), (inputs + 1) / 2.0)
            << "N " << n << " I " << inputs << " output " << o;
    }
}

// Several input vectors at once (as the convolution hands its patch columns over) share the weight
// registers: every vector's outputs are those of its own call, for vector counts on both sides of
// the pairs, output counts around the groups of four and eight, and inputs around the blocks of
// eight, with raw values over the whole range so that slots saturate and operands wrap.
TEST(FullyConnectedFixed16, VectorsTakenTogetherGiveEachVectorsOwnOutputs) {
  std::mt19937 random(29);
  const auto raw = [&] { return static_cast<int16_t>(random() >> 16); };
  for (const int outputs : {1, 3, 4, 5, 8, 9, 13, 16})
    for (const int inputs : {1, 7, 8, 9, 25})
      for (const int vectors : {1, 2, 3, 5}) {
        const int padded = (inputs + 7) / 8 * 8;
        std::vector<int16_t> weights(static_cast<size_t>(padded * outputs), 0), bias(static_cast<size_t>(outputs));
        std::vector<int16_t> input(static_cast<size_t>(inputs * vectors));
        for (int o = 0; o < outputs; ++o)
          for (int k = 0; k < inputs; ++k) weights[static_cast<size_t>(o * padded + k)] = raw();
        for (int16_t& b : bias) b = raw();
        for (int16_t& x : input) x = raw();
        std::vector<int16_t> together(static_cast<size_t>(outputs * vectors)), alone(together.size());
        Perceptron::dense::Fixed16Product(weights.data(), padded, outputs, inputs, input.data(), bias.data(),
                                          together.data(), 3, 2, vectors);
        for (int n = 0; n < vectors; ++n)
          Perceptron::dense::Fixed16Product(weights.data(), padded, outputs, inputs, input.data() + n * inputs,
                                            bias.data(), alone.data() + n * outputs, 3, 2);
        EXPECT_EQ(together, alone) << outputs << " outputs, " << inputs << " inputs, " << vectors << " vectors";
      }
}

}  // namespace

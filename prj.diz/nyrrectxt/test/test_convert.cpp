// The conversions between float and the quantised types, and the conversion layer's Configure:
// the worked examples as one table, the record rules, and vector against scalar steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/src/layer_convert.h"
#include "nyrrectxt/src/layer_factories.h"

namespace {

using namespace Perceptron;
using nn_test::LayerMessage;
using nn_test::LayerProto;
using Info = DizRecogLayerInfo::AdditionalInfo;

// Checks the conversions on raw buffers: a test builds a converter, describes the vector in a
// record, and compares the output and the record after Apply. The record carries data both ways:
// it brings shape, scale and zero point, and comes back with the output shape and, depending on
// the direction, a new scale or zero point. Worked examples are kept as doubles in one table and
// turned into bytes of the element type for the call. The last test calls the convert templates
// directly, with and without vector steps, and demands equal results.
constexpr int kReal32 = LayerProto::REAL32;
constexpr int kFixed8 = LayerProto::FIXED8_32;
constexpr int kFixed8i = -1;  // the 8-bit quantised input, which has no DataType

// The 8-bit target has a factory of its own that takes just the source type, so it must be picked
// out before CreateConvertLayer would receive -1. As a source, kFixed8i is not handled.
std::unique_ptr<AbstractLayer> Conversion(int from, int to) {
  return to == kFixed8i ? CreateQuantizedInputConverter(from) : CreateConvertLayer(from, to);
}

Info RecordOf(int n, float scale, uint8_t zero_point) {
  Info info{};
  info.inputWidth = n;
  info.inputHeight = 1;
  info.inputChannels = 1;
  // -9 cannot be a copied dimension in these tests, so an output shape that was not written shows
  // up.
  info.outputWidth = info.outputHeight = info.outputChannels = -9;
  info.scale = scale;
  info.zeroPoint = zero_point;
  return info;
}

// Values of a vector as doubles: float, int32 (fixed8_32) or uint8 (fixed8_32i).
std::vector<uint8_t> EncodedBytes(int type, const std::vector<double>& values) {
  std::vector<uint8_t> out;
  for (double v : values) {
    uint8_t b[4];
    size_t n = 4;
    if (type == kReal32) {
      const float f = static_cast<float>(v);
      std::memcpy(b, &f, 4);
    } else if (type == kFixed8) {
      // Doubles hold each int32 exactly, so the table can state both int32 limits; a value outside
      // that range must not be used, as the cast would be undefined.
      const int32_t i = static_cast<int32_t>(v);
      std::memcpy(b, &i, 4);
    } else {
      // Any type other than kReal32 and kFixed8 ends here as one byte, so a Fixed16 example cannot
      // go through this helper.
      b[0] = static_cast<uint8_t>(v);
      n = 1;
    }
    out.insert(out.end(), b, b + n);
  }
  return out;
}

// One row of the table. The values before and after the call are chosen together: a differing pair
// proves that the field was written, an equal pair that it kept its value, like the zero point 77
// of the first row.
struct Example {
  const char* what;
  int from, to;
  std::vector<double> input;
  float scale_before;
  uint8_t zero_point_before;
  std::vector<double> output;
  float scale_after;
  uint8_t zero_point_after;
};

TEST(ConvertLayer, WorkedExamples) {
  // Scales for vectors spanning 1, 2, 3 and 20, formed in float because the resulting scale is
  // compared exactly. The float k1 lies slightly above 1/255, so 0.5 lands just under 127.5 and
  // gives 127, while 0.25 gives 63.75 and so 64.
  const float k1 = 1.0f / 255.0f, k2 = 2.0f / 255.0f, k3 = 3.0f / 255.0f, k20 = 20.0f / 255.0f;
  // Two neighbouring floats near 1e20 differ by 2^43, so the scale is about 3.4e10 and the
  // quotient about 2.9e9, past the int32 limit of roughly 2.1e9.
  const float huge = 1e20f;
  const double huge_next = static_cast<double>(std::nextafter(huge, 2 * huge));
  // A constant vector gets scale 1 instead of a division by a zero spread. For the 8-bit target
  // the range is stretched to reach zero: {-1, -0.5, -2} spans 1.5, yet its scale is 2/255.
  const std::vector<Example> examples = {
      {"quantise", kReal32, kFixed8, {0, 0.25, 0.5, 1}, 7.0f, 77, {0, 64, 127, 255}, k1, 77},
      {"quantise around zero", kReal32, kFixed8, {-1, 0, 1, 0.5, -0.5}, 0.0f, 0, {-127, 0, 127, 64, -64}, k2, 0},
      {"quantise constant, ties to even", kReal32, kFixed8, {2.5, 2.5}, 0.0f, 3, {2, 2}, 1.0f, 3},
      {"quantise constant 3.5", kReal32, kFixed8, {3.5}, 0.0f, 0, {4}, 1.0f, 0},
      {"quantise constant -2.5", kReal32, kFixed8, {-2.5, -2.5, -2.5}, 0.0f, 0, {-2, -2, -2}, 1.0f, 0},
      {"quantise spread below 1e-10", kReal32, kFixed8, {1e-11, 5e-11}, 0.0f, 0, {0, 0}, 1.0f, 0},
      {"quantise spread above 1e-10", kReal32, kFixed8, {0, 2e-10}, 0.0f, 0, {0, 255}, 2e-10f / 255.0f, 0},
      {"quantise far from zero", kReal32, kFixed8, {10, 11, 10.5}, 0.0f, 0, {2550, 2805, 2677}, k1, 0},
      {"quantise beyond int32",
       kReal32,
       kFixed8,
       {huge, huge_next},
       0.0f,
       0,
       {-2147483648.0, -2147483648.0},
       (std::nextafter(huge, 2 * huge) - huge) / 255.0f,
       0},
      {"dequantise", kFixed8, kReal32, {2, -3, 0}, 0.5f, 9, {1, -1.5, 0}, 0.0f, 9},
      {"zero point, all zero", kReal32, kFixed8i, {0, 0, 0}, 5.0f, 5, {0, 0, 0}, 1.0f, 0},
      {"zero point, positive", kReal32, kFixed8i, {0, 1, 0.5, 3}, 0.0f, 9, {0, 85, 42, 255}, k3, 0},
      {"zero point, symmetric", kReal32, kFixed8i, {-1, 0, 1}, 0.0f, 0, {0, 127, 254}, k2, 127},
      {"zero point, negative", kReal32, kFixed8i, {-1, -0.5, -2}, 0.0f, 0, {126, 190, 0}, k2, 254},
      {"requantise, step 1", kFixed8, kFixed8i, {0, 255, 100}, 0.5f, 3, {0, 255, 100}, 0.5f, 0},
      {"requantise", kFixed8, kFixed8i, {-10, 0, 10, 5}, 1.0f, 0, {0, 127, 254, 190}, k20, 127},
      {"requantise, all zero", kFixed8, kFixed8i, {0, 0}, 0.75f, 6, {0, 0}, 0.75f, 0},
      {"requantise, full int32 span",
       kFixed8,
       kFixed8i,
       {-2147483648.0, 2147483647.0},
       1.0f,
       0,
       {0, 254},
       4294967295.0f / 255.0f,
       127},
      {"copy float", kReal32, kReal32, {1.5, -0.0, 3e38}, 0.25f, 4, {1.5, -0.0, 3e38}, 0.25f, 4},
      {"copy fixed8_32", kFixed8, kFixed8, {-7, 2147483647.0}, 0.25f, 4, {-7, 2147483647.0}, 0.25f, 4},
  };
  for (const Example& e : examples) {
    const std::unique_ptr<AbstractLayer> layer = Conversion(e.from, e.to);
    ASSERT_NE(layer, nullptr) << e.what;
    const int n = static_cast<int>(e.input.size());
    std::vector<uint8_t> in = EncodedBytes(e.from, e.input);
    const std::vector<uint8_t> expected = EncodedBytes(e.to, e.output);
    // The spare bytes hold a marker, and the first of them shows a write past the end.
    std::vector<uint8_t> out(expected.size() + 4, 0xEE);
    Info info = RecordOf(n, e.scale_before, e.zero_point_before);
    ASSERT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0) << e.what;
    // Comparing bytes rather than numbers makes the copied -0.0 keep its sign, which a float
    // comparison would not notice.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<ptrdiff_t>(expected.size())), expected)
        << e.what;
    EXPECT_EQ(out[expected.size()], 0xEE) << e.what << ": wrote past the vector";
    EXPECT_EQ(info.scale, e.scale_after) << e.what;
    EXPECT_EQ(info.zeroPoint, e.zero_point_after) << e.what;
    EXPECT_EQ(info.outputWidth, n) << e.what;
    EXPECT_EQ(info.outputHeight, 1) << e.what;
    EXPECT_EQ(info.outputChannels, 1) << e.what;
  }
}

// No element is read or written for an empty or negative shape; the record still changes by rule.
TEST(ConvertLayer, EmptyVectors) {
  struct Case {
    int from, to;
    float scale;
    uint8_t zero_point;
  };
  // The record starts with scale 0.5 and zero point 9. Quantising resets the scale to 1,
  // dequantising clears it to 0, the 8-bit target also clears the zero point, and the copies leave
  // both. An empty requantisation thus ends at scale 1, although the all-zero one in the table
  // above keeps its 0.75.
  const std::vector<Case> cases = {{kReal32, kFixed8, 1.0f, 9},  {kFixed8, kReal32, 0.0f, 9},
                                   {kReal32, kFixed8i, 1.0f, 0}, {kFixed8, kFixed8i, 1.0f, 0},
                                   {kReal32, kReal32, 0.5f, 9},   {kFixed8, kFixed8, 0.5f, 9}};
  // A negative width counts as empty here and returns 0, whereas conversions with a Fixed16 side
  // answer it with -1.
  for (int n : {0, -3}) {
    for (const Case& c : cases) {
      const std::unique_ptr<AbstractLayer> layer = Conversion(c.from, c.to);
      uint8_t in[4] = {1, 2, 3, 4}, out[4] = {5, 6, 7, 8};
      Info info = RecordOf(n, 0.5f, 9);
      EXPECT_EQ(layer->Apply(in, out, nullptr, &info, 0.0), 0) << c.from << " " << c.to << " n " << n;
      EXPECT_EQ(info.scale, c.scale);
      EXPECT_EQ(info.zeroPoint, c.zero_point);
      EXPECT_EQ(out[0], 5);
      EXPECT_EQ(in[0], 1);
    }
  }
}

TEST(ConvertLayer, MissingArgumentsChangeNothing) {
  // FIXED16_9 is among the targets because that conversion scales its input in place; the check of
  // in[0] shows that the pointers are tested before any scaling.
  for (int to : {kReal32, kFixed8, kFixed8i, int{LayerProto::FIXED16_9}}) {
    const std::unique_ptr<AbstractLayer> layer = Conversion(kReal32, to);
    float in[2] = {1.0f, 2.0f}, out[2] = {7.0f, 7.0f};
    const Info before = RecordOf(2, 0.5f, 3);
    Info info = before;
    EXPECT_EQ(layer->Apply(nullptr, out, nullptr, &info, 0.0), -1);
    EXPECT_EQ(layer->Apply(in, nullptr, nullptr, &info, 0.0), -1);
    EXPECT_EQ(layer->Apply(in, out, nullptr, nullptr, 0.0), -1);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(in[0], 1.0f);
  }
}

TEST(ConvertLayer, ConfigureTakesOnlyTheShape) {
  const std::unique_ptr<AbstractLayer> layer = CreateConvertLayer(LayerProto::FIXED16_9, kReal32);
  ASSERT_EQ(layer->Configure(LayerMessage("fc", LayerProto::FullyConnected), ""), 0);
  // The layer keeps its fixed name and does not take "fc" from the message.
  EXPECT_EQ(layer->name, "convert_layer");
  for (int v : {layer->inputWidth, layer->inputHeight, layer->inputChannels, layer->outputWidth, layer->outputHeight,
                layer->outputChannels, layer->applyStart, layer->applyEnd})
    EXPECT_EQ(v, -1);
  // The same layer is configured again, so the -1 values must be replaced. One set of dimensions
  // fills the input and the output side, and the range 2 to 9 is dropped.
  ASSERT_EQ(layer->Configure(LayerMessage("c", LayerProto::Convolution).Dim(5, 3).Channels(4).ApplyRange(2, 9), ""), 0);
  EXPECT_EQ(layer->inputWidth, 5);
  EXPECT_EQ(layer->outputWidth, 5);
  EXPECT_EQ(layer->inputHeight, 3);
  EXPECT_EQ(layer->outputHeight, 3);
  EXPECT_EQ(layer->inputChannels, 4);
  EXPECT_EQ(layer->outputChannels, 4);
  EXPECT_EQ(layer->applyStart, -1);
  EXPECT_EQ(layer->applyEnd, -1);
  // A null record gives -1, which stays distinct from the size 0 reported for a real one.
  EXPECT_EQ(layer->GetBufferSize(nullptr), -1);
  Info info = RecordOf(3, 0.0f, 0);
  EXPECT_EQ(layer->GetBufferSize(&info), 0);
}

// Vector steps against the scalar rule, at lengths around the vector width and at unaligned
// addresses, on vectors with repeated extremes, signed zeros and NaNs.
TEST(ConvertLayer, VectorAndScalarStepsAgree) {
  // The fixed seed repeats the same draws on each run, so a failure can be reproduced from the n,
  // offset and round in its message.
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<float> value(-40.0f, 40.0f);
  std::uniform_int_distribution<int32_t> integer(-100000, 100000);
  // -40 and 40 are also the bounds of the random values, so the extremes can occur several times,
  // and the NaN tests that both versions treat it alike when they search for the minimum and
  // maximum.
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-12f, -40.0f, 40.0f};
  for (int n = 1; n <= 40; ++n) {
    for (int offset = 0; offset < 2; ++offset) {
      for (int round = 0; round < 4; ++round) {
        std::vector<float> f(static_cast<size_t>(n + offset));
        std::vector<int32_t> q(static_cast<size_t>(n + offset));
        for (int i = 0; i < n + offset; ++i) {
          f[static_cast<size_t>(i)] = (rng() % 7 == 0) ? specials[rng() % 6] : value(rng);
          // Round 3 makes the integers all zero and round 2 makes the floats constant, which
          // reaches the branches for a vector without spread; rounds 0 and 1 stay random.
          q[static_cast<size_t>(i)] = round == 3 ? 0 : integer(rng);
        }
        if (round == 2) f.assign(f.size(), 1.25f);
        const float* fin = f.data() + offset;
        const int32_t* qin = q.data() + offset;
        const std::string what =
            "n " + std::to_string(n) + " offset " + std::to_string(offset) + " round " + std::to_string(round);
        {
          std::vector<int32_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
          // Both records start equal, so the byte comparison also catches a scale that differs by
          // a single rounding.
          Info ia = RecordOf(n, 0.5f, 1), ib = ia;
          convert::Quantise<true>(fin, a.data(), n, ia);
          convert::Quantise<false>(fin, b.data(), n, ib);
          EXPECT_EQ(a, b) << what;
          EXPECT_EQ(std::memcmp(&ia, &ib, sizeof ia), 0) << what;
        }
        {
          std::vector<float> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
          // The scale is 2^-7 and the integers stay within 100000, so the products are exact in
          // float and no rounding can blur the comparison.
          Info ia = RecordOf(n, 0.0078125f, 1), ib = ia;
          convert::Dequantise<true>(qin, a.data(), n, ia);
          convert::Dequantise<false>(qin, b.data(), n, ib);
          EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << what;
          EXPECT_EQ(std::memcmp(&ia, &ib, sizeof ia), 0) << what;
        }
        {
          std::vector<uint8_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
          Info ia = RecordOf(n, 0.5f, 1), ib = ia;
          convert::QuantiseWithZeroPoint<true>(fin, a.data(), n, ia);
          convert::QuantiseWithZeroPoint<false>(fin, b.data(), n, ib);
          EXPECT_EQ(a, b) << what;
          EXPECT_EQ(std::memcmp(&ia, &ib, sizeof ia), 0) << what;
        }
        {
          std::vector<uint8_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
          Info ia = RecordOf(n, 0.5f, 1), ib = ia;
          convert::RequantiseWithZeroPoint<true>(qin, a.data(), n, ia);
          convert::RequantiseWithZeroPoint<false>(qin, b.data(), n, ib);
          EXPECT_EQ(a, b) << what;
          EXPECT_EQ(std::memcmp(&ia, &ib, sizeof ia), 0) << what;
        }
      }
    }
  }
}

}  // namespace

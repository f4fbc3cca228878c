// The conversions with a Fixed16 side: every raw value of every Fixed16 pair against an integer
// reference, float to Fixed16 and back, and the refused pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nyrrectxt/src/layer_convert.h"
#include "nyrrectxt/src/layer_factories.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace {

using namespace Perceptron;
using Proto = pb::Recognizer_NeuralNetworkLayer;
using Info = DizRecogLayerInfo::AdditionalInfo;

// Checks conversions with a Fixed16 side by sending whole vectors through the layers. A raw value
// has 16 bits, so all 65536 fit in one vector, and each pair of formats is held against an integer
// rule written here apart from the layer. Tests name a format by its fraction bits and translate
// that into the model's type number for the factory. Each record is set up anew before Apply,
// which writes the output shape into it. The expected return code is 0 for a conversion, -1 for a
// negative width and -3 for a refused pair.
constexpr int kRawCount = 65536;

// Holds for 7 to 11 bits only and relies on the model numbering these types without a gap, in
// falling order of bits: 9 bits give 5.
int TypeOfBits(int bits) { return 14 - bits; }  // FIXED16_11 is 3 .. FIXED16_7 is 7

Info Fixed16RecordOf(int n) {
  Info info{};
  info.inputWidth = n;
  info.inputHeight = info.inputChannels = 1;
  info.outputWidth = info.outputHeight = info.outputChannels = -9;
  // Fixed16 conversions use neither field, so 0.25 and 5 serve as markers that must survive the
  // call.
  info.scale = 0.25f;
  info.zeroPoint = 5;
  return info;
}

std::vector<int16_t> EveryRawValue() {
  std::vector<int16_t> v(kRawCount);
  // Index i holds the raw value i - 32768, so the vector runs in rising order from the lowest
  // value to the highest.
  for (int i = 0; i < kRawCount; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
  return v;
}

int16_t Fixed16Reference(int x, int from, int to) {
  // Multiplies instead of shifting, as x may be negative. The largest product, 32768 * 16, fits an
  // int, so clamping afterwards is enough. Equal formats must take this branch, because k = 0
  // below would shift by -1.
  if (to >= from) return static_cast<int16_t>(std::clamp(x * (1 << (to - from)), -32768, 32767));
  const int k = from - to;
  const int h = 1 << (k - 1);
  // Half a step is added away from zero and the division then truncates towards zero, so halves
  // round away: from 9 to 7 bits, 6 gives 8 / 4 = 2 and -6 gives -2. No clamp is needed, since the
  // result is at most 32768 / 2 = 16384.
  return static_cast<int16_t>(x >= 0 ? (x + h) / (1 << k) : (x - h) / (1 << k));
}

TEST(ConvertFixed16, EveryPairOverEveryRawValue) {
  const std::vector<int16_t> input = EveryRawValue();
  for (int from = 7; from <= 11; ++from) {
    for (int to = 7; to <= 11; ++to) {
      const std::unique_ptr<AbstractLayer> layer = CreateConvertLayer(TypeOfBits(from), TypeOfBits(to));
      ASSERT_NE(layer, nullptr);
      std::vector<int16_t> in = input;
      // The extra element is a marker behind the vector and shows a write past its end.
      std::vector<int16_t> out(kRawCount + 1, 0x5A5A);
      Info info = Fixed16RecordOf(kRawCount);
      ASSERT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0) << from << " -> " << to;
      int mismatches = 0;
      // Stops after five mismatches, so a wrong rule does not flood the log with thousands of
      // lines.
      for (int i = 0; i < kRawCount && mismatches < 5; ++i) {
        const int16_t expected = Fixed16Reference(input[static_cast<size_t>(i)], from, to);
        if (out[static_cast<size_t>(i)] != expected) {
          ++mismatches;
          ADD_FAILURE() << from << " -> " << to << " raw " << input[static_cast<size_t>(i)] << " gives "
                        << out[static_cast<size_t>(i)] << ", expected " << expected;
        }
      }
      EXPECT_EQ(out[kRawCount], 0x5A5A);
      EXPECT_EQ(in, input);  // the input is only read
      EXPECT_EQ(info.outputWidth, kRawCount);
      EXPECT_EQ(info.scale, 0.25f);
      EXPECT_EQ(info.zeroPoint, 5);
    }
  }
}

TEST(ConvertFixed16, WorkedExamples) {
  struct Case {
    int from, to;
    std::vector<int16_t> in, out;
  };
  // From 7 to 9 bits the factor is 4: 8192 becomes 32768 and saturates at 32767. From 11 to 7 the
  // divisor is 16: 7 + 8 = 15 gives 0, while 8 + 8 = 16 gives 1.
  const std::vector<Case> cases = {
      {7, 9, {8192, -8193, 1, -1}, {32767, -32768, 4, -4}},
      {9, 7, {2, -2, 1, 6, -6}, {1, -1, 0, 2, -2}},
      {11, 7, {8, -8, 7, 32767}, {1, -1, 0, 2048}},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<AbstractLayer> layer = CreateConvertLayer(TypeOfBits(c.from), TypeOfBits(c.to));
    std::vector<int16_t> in = c.in, out(c.in.size());
    Info info = Fixed16RecordOf(static_cast<int>(in.size()));
    ASSERT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0);
    EXPECT_EQ(out, c.out) << c.from << " -> " << c.to;
  }
}

TEST(ConvertFixed16, FloatIntoFixed16RoundsHalvesAwayAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> in = {1.0f, 0.001953125f, -0.001953125f, 200.0f, -1e30f, nan, inf, -inf, 0.0029296875f};
  // Inputs are multiplied by 256 first: 0.001953125 becomes exactly 0.5 and rounds to 1,
  // 0.0029296875 becomes 0.75 and also gives 1, and 200 becomes 51200 and saturates. NaN gives 0.
  const std::vector<int16_t> expected = {256, 1, -1, 32767, -32768, 0, 32767, -32768, 1};
  const std::vector<float> original = in;
  const std::unique_ptr<AbstractLayer> layer = CreateConvertLayer(Proto::REAL32, Proto::FIXED16_8);
  std::vector<int16_t> out(in.size());
  Info info = Fixed16RecordOf(static_cast<int>(in.size()));
  ASSERT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0);
  EXPECT_EQ(out, expected);
  // The input keeps the scaled values.
  for (size_t i = 0; i < in.size(); ++i) {
    // NaN is unequal to itself, so it needs its own check.
    if (std::isnan(original[i]))
      EXPECT_TRUE(std::isnan(in[i]));
    else
      EXPECT_EQ(in[i], original[i] * 256.0f) << i;
  }
}

TEST(ConvertFixed16, Fixed16IntoFloatIsExactAndComesBack) {
  const std::vector<int16_t> input = EveryRawValue();
  for (int bits = 7; bits <= 11; ++bits) {
    const std::unique_ptr<AbstractLayer> there = CreateConvertLayer(TypeOfBits(bits), Proto::REAL32);
    const std::unique_ptr<AbstractLayer> back = CreateConvertLayer(Proto::REAL32, TypeOfBits(bits));
    std::vector<int16_t> in = input;
    std::vector<float> real(kRawCount);
    std::vector<int16_t> again(kRawCount);
    Info info = Fixed16RecordOf(kRawCount);
    ASSERT_EQ(there->Apply(in.data(), real.data(), nullptr, &info, 0.0), 0);
    // The step 257 divides 65535, so the sample includes both the first and the last raw value. It
    // must run before the way back, which scales the floats in place.
    for (int i = 0; i < kRawCount; i += 257)
      ASSERT_EQ(real[static_cast<size_t>(i)], std::ldexp(static_cast<float>(input[static_cast<size_t>(i)]), -bits));
    info = Fixed16RecordOf(kRawCount);
    ASSERT_EQ(back->Apply(real.data(), again.data(), nullptr, &info, 0.0), 0);
    // This comparison covers every value: 16 bits fit a float's significand and the scale is a
    // power of two, so nothing is lost on the way.
    EXPECT_EQ(again, input) << bits;
  }
  const std::unique_ptr<AbstractLayer> eleven = CreateConvertLayer(Proto::FIXED16_11, Proto::REAL32);
  int16_t raw[2] = {-32768, 1};
  float out[2] = {};
  Info info = Fixed16RecordOf(2);
  ASSERT_EQ(eleven->Apply(raw, out, nullptr, &info, 0.0), 0);
  // One raw step is 1/2048 here, so -32768 means -16.
  EXPECT_EQ(out[0], -16.0f);
  EXPECT_EQ(out[1], 0.00048828125f);
}

TEST(ConvertFixed16, QuantisedPartnersAreRefused) {
  for (int bits = 7; bits <= 11; ++bits) {
    std::vector<std::unique_ptr<AbstractLayer>> refused;
    refused.push_back(CreateConvertLayer(TypeOfBits(bits), Proto::FIXED8_32));
    refused.push_back(CreateConvertLayer(Proto::FIXED8_32, TypeOfBits(bits)));
    refused.push_back(CreateQuantizedInputConverter(TypeOfBits(bits)));
    for (const auto& layer : refused) {
      // The factories still return a layer for these pairs; the refusal comes from Apply.
      ASSERT_NE(layer, nullptr);
      int32_t in[3] = {1, 2, 3}, out[3] = {7, 7, 7};
      Info info = Fixed16RecordOf(3);
      // The record now describes six elements while the buffers hold three, so a refusal must come
      // before any element is touched. The output shape is filled in all the same.
      info.inputHeight = 2;
      EXPECT_EQ(layer->Apply(in, out, nullptr, &info, 0.0), -3) << bits;
      EXPECT_EQ(info.outputWidth, 3);
      EXPECT_EQ(info.outputHeight, 2);
      EXPECT_EQ(info.outputChannels, 1);
      EXPECT_EQ(out[0], 7);
      EXPECT_EQ(out[2], 7);
    }
  }
}

TEST(ConvertFixed16, EmptyAndNegativeVectors) {
  // Covers a plain copy, a widening, a narrowing and both directions with float.
  const std::vector<std::pair<int, int>> pairs = {{Proto::FIXED16_9, Proto::FIXED16_9},
                                                  {Proto::FIXED16_9, Proto::FIXED16_11},
                                                  {Proto::FIXED16_9, Proto::FIXED16_7},
                                                  {Proto::FIXED16_9, Proto::REAL32},
                                                  {Proto::REAL32, Proto::FIXED16_9}};
  for (const auto& [from, to] : pairs) {
    const std::unique_ptr<AbstractLayer> layer = CreateConvertLayer(from, to);
    float in[2] = {3.0f, 4.0f}, out[2] = {7.0f, 7.0f};
    Info info = Fixed16RecordOf(0);
    EXPECT_EQ(layer->Apply(in, out, nullptr, &info, 0.0), 0) << from << " -> " << to;
    EXPECT_EQ(out[0], 7.0f);
    // Matters most for the float source, whose conversion would otherwise leave scaled values in
    // the input.
    EXPECT_EQ(in[0], 3.0f);
    info = Fixed16RecordOf(-2);
    EXPECT_EQ(layer->Apply(in, out, nullptr, &info, 0.0), -1) << from << " -> " << to;
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(in[0], 3.0f);
  }
}

}  // namespace

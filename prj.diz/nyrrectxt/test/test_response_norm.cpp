// The response normalisations within and across maps: the configuration of the across-maps kind
// and the window rule of both, the worked examples of both kinds in tables, and the rules of
// Apply (pointers, shapes, the fixed8_32 refusal, stopwatches) for every numeric type.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "nyrrectxt/src/layer_response_norm_rules.h"
#include "nyrrectxt/src/stopwatches.h"
#include "test_response_norm_support.h"
#include "test-support/values.h"

namespace {

using namespace rn_test;
using nn_test::LayerMessage;
using nn_test::LayerProto;

TEST(ResponseNormConfigure, AGivenWindowSideBelowOneIsRefused) {
  // Each side is 0 once while the other is a valid 3, so both have to be checked. The refusal is
  // for a side that is given; a message without any window is accepted.
  for (const RnType& t : RnTypes())
    for (const auto& window : {std::pair{0, 3}, std::pair{3, 0}}) {
      const auto within = t.within();
      EXPECT_EQ(within->Configure(RnMessage({window.first, window.second, 2, 4, 4, 1.0f, 0.5f}, kWithin), ""), -1)
          << t.name << " " << window.first << " x " << window.second;
      // The name is stored before the window is checked and the shape only after it, so a refused
      // layer has its name but still 0 channels.
      EXPECT_EQ(within->name, "rn");
      EXPECT_EQ(within->inputChannels, 0) << t.name;
    }
}

TEST(ResponseNormMapsConfigure, ReadsItsParameters) {
  for (const RnType& t : RnTypes()) {
    const auto layer = t.across();
    // The stopwatch is global and shared by all layers of the kind, so only the difference over
    // this call means anything.
    const int64_t before = Perceptron::gsw_MLP_RNAM_Configure.activations.load();
    // The window's width is not read, so 0 there is no fault.
    ASSERT_EQ(layer->Configure(RnMessage({0, 5, 3, 6, 4, 0.25f, 0.75f}, kAcross).ApplyRange(1, 8), "x"), 0) << t.name;
    EXPECT_EQ(Perceptron::gsw_MLP_RNAM_Configure.activations.load() - before, 1) << t.name;
    const AbstractLayer& l = *layer;
    EXPECT_EQ(l.name, "rn");
    // The map window is the second window value, 5; then come alpha and beta. 0.25 and 0.75 are
    // exact in binary, so they can be compared as doubles for every type.
    EXPECT_EQ(t.across_parameters(l), (std::vector<double>{5, 0.25, 0.75})) << t.name;
    EXPECT_EQ(l.inputWidth, 6);
    EXPECT_EQ(l.outputWidth, 6);
    EXPECT_EQ(l.inputHeight, 4);
    EXPECT_EQ(l.outputHeight, 4);
    EXPECT_EQ(l.inputChannels, 3);
    EXPECT_EQ(l.outputChannels, 3);
    EXPECT_EQ(l.applyStart, 1);
    EXPECT_EQ(l.applyEnd, 8);
    EXPECT_EQ(l.GetLayerType(), 3);
    EXPECT_EQ(l.GetBufferSize(nullptr), -1);

    // Absent fields count as 0, the apply range as the whole vector.
    const auto bare = t.across();
    // An absent window is accepted and reads as 0, whereas a window given as 0 is refused, as
    // RefusesWithMinusOne shows. The two Bias values are alpha = 1 and beta = 2.
    ASSERT_EQ(bare->Configure(LayerMessage("b", kAcross).Bias({1.0f, 2.0f}), ""), 0) << t.name;
    const AbstractLayer& b = *bare;
    EXPECT_EQ(t.across_parameters(b), (std::vector<double>{0, 1, 2})) << t.name;
    EXPECT_EQ(b.inputChannels, 0);
    EXPECT_EQ(b.inputWidth, 0);
    EXPECT_EQ(b.applyStart, -1);
    EXPECT_EQ(b.applyEnd, -1);
  }
}

TEST(ResponseNormMapsConfigure, RefusesWithMinusOne) {
  // Each message has one fault. name_after tells how far Configure got: only a message without a
  // name leaves the layer unnamed, the others fail after the name was stored. Bias must hold
  // exactly two values, so both one and three are tried.
  const struct {
    const char* what;
    LayerMessage message;
    const char* name_after;
  } refusals[] = {
      {"no name", RnMessage({1, 3, 2, 2, 2, 1, 1}, kAcross).WithoutName(), ""},
      {"three Bias values", RnMessage({1, 3, 2, 2, 2, 1, 1}, kAcross).Bias({1, 2, 3}), "rn"},
      {"one Bias value", RnMessage({1, 3, 2, 2, 2, 1, 1}, kAcross).Bias({1}), "rn"},
      {"a map window of 0", RnMessage({1, 0, 2, 2, 2, 1, 1}, kAcross), "rn"},
      {"a negative map window", RnMessage({1, -3, 2, 2, 2, 1, 1}, kAcross), "rn"},
  };
  for (const RnType& t : RnTypes())
    for (const auto& r : refusals) {
      const auto layer = t.across();
      // Read again for every refusal, since a refused Configure counts as an activation too.
      const int64_t before = Perceptron::gsw_MLP_RNAM_Configure.activations.load();
      EXPECT_EQ(layer->Configure(r.message, ""), -1) << t.name << ": " << r.what;
      EXPECT_EQ(Perceptron::gsw_MLP_RNAM_Configure.activations.load() - before, 1) << t.name;
      EXPECT_EQ(layer->name, r.name_after) << t.name << ": " << r.what;
      // Nothing but the name is kept from a refused message, not even the parameters that were
      // valid.
      EXPECT_EQ(t.across_parameters(*layer), (std::vector<double>{0, 0, 0})) << t.name << ": " << r.what;
      EXPECT_EQ(layer->inputChannels, 0) << t.name << ": " << r.what;
    }
}

// A worked example: one type, one kind, a setup, the input and the expected output (floats, or
// raw values for Fixed16).
struct RnExample {
  const char* what;
  // kWithin sums the squares around an element in its own map, kAcross those at the same place in
  // neighbouring maps. With window 5 and alpha 5 the factor is 1 + the sum: map 0 of the values 1,
  // 2, 4, ... sees maps 0 to 2 and gets 1 + 1 + 4 + 16 = 22. A window of 4 also reaches two maps
  // to each side, so up to five squares are summed but divided by 4.
  LayerProto::Type kind;
  // A raw value r stands for r / 2^n, so 1024 is 1.0 with 10 fraction bits and 8192 is 4.0 with
  // 11.
  int n;  // 0 float, else the Fixed16 fraction bits
  // In order: window width, window height, channels, map width, map height, alpha, beta. Across
  // maps the window height is the number of maps and the width is not read.
  RnSetup s;
  std::vector<double> input, expected;
  // Removes the window field from the message after it was built. A window of 0 x 0 left in it
  // would be refused by Configure, so this is the only way to reach an area of 0.
  bool without_window = false;
};

using tro_test::kInf;
using tro_test::kNaN;

// Within a map a float v becomes v / (1 + alpha * sum / area)^beta. For alpha 0.75, beta 0.5 and v
// = 2 that is (1 + 3)^0.5 = 2, so 1. Fixed16 divides by the integer part of the factor: raw 8192
// with 11 fraction bits is 4.0, its square 16 is held at raw 32767, just below 16, the factor is
// just below 17, and 8192 / 16 = 512. Across maps with 10 fraction bits, D = 64 is 65536, whose
// low 16 bits are 0, and 32.0 is 32768, which int16 stores as -32768.
const RnExample kRnExamples[] = {
    {"1.0 over a factor of 2 halves", kWithin, 10, {1, 1, 1, 1, 1, 1.0f, 1.0f}, {1024}, {512}},
    {"a factor of 1.9 divides by its integer part 1", kWithin, 10, {1, 1, 1, 1, 1, 0.9f, 1.0f}, {1024}, {1024}},
    {"negative values round toward zero", kWithin, 10, {1, 1, 1, 1, 1, 1.0f, 1.0f}, {-1024}, {-511}},
    {"4.0 squares to raw 32767 with 11 fraction bits", kWithin, 11, {1, 1, 1, 1, 1, 1.0f, 1.0f}, {8192}, {512}},
    {"4.8828125 squares to raw 19900, not the maximum", kWithin, 11, {1, 1, 1, 1, 1, 1.0f, 1.0f}, {10000}, {1000}},
    {"a large value squares negative where its shifted operands wrap apart", kWithin, 10,
     {1, 1, 1, 1, 1, 1.0f, 1.0f}, {5000}, {-356}},
    {"a factor below 1 gives no divisor", kWithin, 10, {1, 1, 1, 1, 1, -0.5f, 1.0f}, {1024}, {0}},
    {"a factor beyond int32 gives no divisor", kWithin, 10, {1, 1, 1, 1, 1, 1.0f, 40.0f}, {2048}, {0}},
    {"no window: no divisor", kWithin, 9, {0, 0, 1, 2, 1, 1.0f, 1.0f}, {512, 0}, {0, 0}, true},
    {"alpha 0 keeps the values", kWithin, 8, {3, 3, 1, 2, 2, 0.0f, 0.75f}, {-32768, 5, 32767, -1}, {-32768, 5, 32767, -1}},
    {"beta 0 keeps the values", kWithin, 0, {3, 3, 1, 2, 2, 2.0f, 0.0f}, {-3.5, 0.1, 7, -0.0}, {-3.5, 0.1, 7, -0.0}},
    {"a 1 x 1 window: (1 + alpha v^2)^beta", kWithin, 0, {1, 1, 1, 2, 1, 0.75f, 0.5f}, {2, -2}, {1, -1}},
    {"a 3 x 3 window: 4 squares at the corner, 9 inside, over 9", kWithin, 0, {3, 3, 1, 3, 3, 9.0f, 1.0f},
     {1, 1, 5, 1, 1, 5, 5, 5, 5},
     {1.0 / 5, 1.0 / 55, 5.0 / 53, 1.0 / 55, 1.0 / 130, 5.0 / 103, 5.0 / 53, 5.0 / 103, 5.0 / 77}},
    {"a 2 x 2 window: a 3 x 3 neighbourhood over 4", kWithin, 0, {2, 2, 1, 3, 3, 4.0f, 1.0f},
     {1, 1, 1, 1, 1, 1, 1, 1, 1},
     {1.0 / 5, 1.0 / 7, 1.0 / 5, 1.0 / 7, 1.0 / 10, 1.0 / 7, 1.0 / 5, 1.0 / 7, 1.0 / 5}},
    {"no window: IEEE division by the area 0", kWithin, 0, {0, 0, 1, 2, 1, 1.0f, 1.0f}, {2, 0}, {0, kNaN}, true},
    {"across: D = 1 rounds 0.5 up to 1.0", kAcross, 10, {1, 1, 1, 1, 1, 0.0f, 1.0f}, {512}, {1024}},
    {"across: D = 1 takes -1.0 to 0", kAcross, 10, {1, 1, 1, 1, 1, 0.0f, 1.0f}, {-1024}, {0}},
    {"across: 3.0 over D = 2.0 gives 2.0", kAcross, 10, {1, 9, 1, 1, 1, 1.0f, 1.0f}, {3072}, {2048}},
    {"across: 0.5 over D = 1.2 gives 1.0", kAcross, 10, {1, 1, 1, 1, 1, 0.8f, 1.0f}, {512}, {1024}},
    {"across: 31.5 gives q = 32, stored as -32.0", kAcross, 10, {1, 1, 1, 1, 1, 0.0f, 1.0f}, {32256}, {-32768}},
    {"across: D = 64 is a raw divisor of 0", kAcross, 10, {1, 1, 1, 1, 1, 63.0f, 1.0f}, {1024}, {0}},
    {"across: no window: no divisor", kAcross, 7, {1, 0, 2, 1, 1, 1.0f, 1.0f}, {128, 0}, {0, 0}, true},
    {"across: ten maps, window 5: maps 0-2, 3-7, 7-9 over 5", kAcross, 0, {1, 5, 10, 1, 1, 5.0f, 1.0f},
     {1, 2, 4, 8, 16, 32, 64, 128, 256, 512},
     {1.0 / 22, 2.0 / 86, 4.0 / 342, 8.0 / 1365, 16.0 / 5457, 32.0 / 21825, 64.0 / 87297, 128.0 / 349185,
      256.0 / 348161, 512.0 / 344065}},
    {"across: a window of 4 sums up to 5 maps over 4", kAcross, 0, {1, 4, 5, 1, 1, 4.0f, 1.0f}, {1, 1, 1, 1, 1},
     {1.0 / 4, 1.0 / 5, 1.0 / 6, 1.0 / 5, 1.0 / 4}},
    {"across: one map: (1 + alpha v^2 / window)^beta", kAcross, 0, {1, 3, 1, 2, 1, 6.0f, 1.0f}, {2, 1}, {2.0 / 9, 1.0 / 3}},
    {"across: alpha 0 keeps float values", kAcross, 0, {1, 3, 2, 1, 1, 0.0f, 2.0f}, {-1.25, 3e-8}, {-1.25, 3e-8}},
    {"across: no window: IEEE division by 0", kAcross, 0, {1, 0, 1, 2, 1, 1.0f, 1.0f}, {-3, 0}, {-0.0, kNaN}, true},
};

// Turns table values into the bytes a layer reads or writes: 4 bytes for a float, 2 for a Fixed16,
// in the machine's own byte order.
std::vector<uint8_t> RnBytes(int n, const std::vector<double>& values) {
  std::vector<uint8_t> out;
  for (double v : values) {
    if (n == 0) {
      // A quotient such as 1.0 / 55 is computed in double and rounded to float once here, so the
      // layer has to deliver that same float.
      const float f = static_cast<float>(v);
      out.insert(out.end(), reinterpret_cast<const uint8_t*>(&f), reinterpret_cast<const uint8_t*>(&f) + 4);
    } else {
      // Table values for Fixed16 are raw already and are not scaled by n, which only selects the
      // type.
      const auto r = static_cast<int16_t>(v);
      out.insert(out.end(), reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + 2);
    }
  }
  return out;
}

TEST(ResponseNormApply, WorkedExamples) {
  for (const RnExample& e : kRnExamples) {
    // Relies on the float type standing first in RnTypes. For Fixed16 the number of fraction bits
    // is part of the type, so it has to be looked up.
    const RnType& t = e.n == 0 ? RnTypes()[0] : Fixed16Type(e.n);
    const auto layer = e.kind == kWithin ? t.within() : t.across();
    LayerMessage m = RnMessage(e.s, e.kind);
    if (e.without_window) m.mutable_message().clear_windowsize();
    ASSERT_EQ(layer->Configure(m, ""), 0) << e.what;
    // The output has the size of the input, as normalisation keeps the shape. The fill 0xCD makes
    // an element that was never written fail its comparison, unless its expected bytes are the
    // same.
    std::vector<uint8_t> in = RnBytes(e.n, e.input), out(in.size(), 0xCD);
    const std::vector<uint8_t> expected = RnBytes(e.n, e.expected);
    // The shape record must match the configured layer, because Apply refuses any other shape.
    Info info = Record(e.s);
    ASSERT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0) << e.what;
    // Byte for byte, except that any NaN matches an expected NaN.
    const size_t size = e.n == 0 ? 4 : 2;
    for (size_t i = 0; i < e.expected.size(); ++i) {
      float got = 0;
      if (e.n == 0) std::memcpy(&got, out.data() + 4 * i, 4);
      // An invalid operation fixes neither sign nor payload of its NaN, so bytes cannot be
      // compared there. Everywhere else they are, which also tells -0.0 from 0.0.
      if (e.n == 0 && std::isnan(e.expected[i]) && std::isnan(got)) continue;
      EXPECT_EQ(std::memcmp(out.data() + size * i, expected.data() + size * i, size), 0)
          << t.name << ": " << e.what << ", element " << i << " is " << (e.n == 0 ? got : 0.0f);
    }
    // The input is rebuilt from the table to show that Apply did not write into it.
    EXPECT_EQ(in, RnBytes(e.n, e.input)) << e.what;
  }
}

TEST(ResponseNormApply, RulesForEveryType) {
  for (const RnType& t : RnTypes())
    for (const LayerProto::Type kind : {kWithin, kAcross}) {
      const std::string what = std::string(t.name) + (kind == kWithin ? " within" : " across");
      const auto layer = kind == kWithin ? t.within() : t.across();
      // 2 maps of 3 x 2 make 12 elements, which are 48 bytes as float and 24 as Fixed16.
      const RnSetup s{3, 3, 2, 3, 2, 1.0f, 0.5f};
      ASSERT_EQ(layer->Configure(RnMessage(s, kind), ""), 0) << what;
      // Both buffers have the float size. For Fixed16 the second half of out stays unused and
      // shows any write past the end.
      std::vector<uint8_t> in(48, 0x10), out(48, 0x33);
      const std::vector<uint8_t> untouched = out;
      Info info = Record(s);
      // Scale and zero point must pass through Apply unchanged. An output width of -9 is no
      // possible result, so it tells whether the output shape has been written.
      info.scale = 0.5f;
      info.zeroPoint = 3;
      info.outputWidth = -9;
      const Info before = info;
      const bool fixed8 = t.n < 0;
      DizStopwatch& applied = kind == kWithin ? Perceptron::gsw_MLP_RN_Apply : Perceptron::gsw_MLP_RNAM_Apply;
      const int64_t count = applied.activations.load();
      // fixed8_32 answers -3 even to null pointers and wrong shapes, so its refusal comes before
      // the argument checks; the other types answer those with -1.
      const int refusal = fixed8 ? -3 : -1;
      EXPECT_EQ(layer->Apply(nullptr, out.data(), nullptr, &info, 0.0), refusal) << what;
      EXPECT_EQ(layer->Apply(in.data(), nullptr, nullptr, &info, 0.0), refusal) << what;
      EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, nullptr, 0.0), refusal) << what;
      // A record of another shape is refused before anything is written.
      for (Info other : {Record({3, 3, 3, 3, 2, 1, 1}), Record({3, 3, 2, 2, 2, 1, 1}), Record({3, 3, 2, 3, 3, 1, 1})}) {
        // Each record differs from the layer in one of channels, width and height. Its output
        // shape must not be touched by the refusal either.
        const Info other_before = other;
        EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, &other, 0.0), refusal) << what;
        EXPECT_EQ(other.outputWidth, other_before.outputWidth) << what;
      }
      EXPECT_EQ(out, untouched) << what;
      EXPECT_EQ(info.outputWidth, before.outputWidth) << what;
      const int status = layer->Apply(in.data(), out.data(), nullptr, &info, 0.0);
      EXPECT_EQ(status, fixed8 ? -3 : 0) << what;
      // float within a map and every instance across maps are timed; fixed8_32 has no forward pass.
      const bool timed = !fixed8 && (kind == kAcross || t.n == 0);
      // Seven calls: three with a null pointer, three with a wrong shape and one that succeeds.
      // The refused calls are counted too, so the stopwatch starts before the checks.
      EXPECT_EQ(applied.activations.load() - count, timed ? 7 : 0) << what;
      EXPECT_EQ(info.scale, 0.5f) << what;
      EXPECT_EQ(info.zeroPoint, 3) << what;
      if (fixed8) {
        EXPECT_EQ(out, untouched) << what;
        EXPECT_EQ(info.outputWidth, -9) << what;
        // What follows checks the results of a forward pass, and this type has none.
        continue;
      }
      EXPECT_EQ(info.outputWidth, 3) << what;
      EXPECT_EQ(info.outputHeight, 2) << what;
      EXPECT_EQ(info.outputChannels, 2) << what;
      // 12 elements of 4 or 2 bytes: 48 for float, the whole buffer, and 24 for Fixed16.
      const size_t written = (t.n == 0 ? 4u : 2u) * 12u;
      // Checks both directions at once: bytes within the result must differ from the mark 0x33 and
      // bytes beyond it must still be 0x33. A changed input or setup must therefore not produce a
      // 0x33 byte in its result.
      for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i] == 0x33, i >= written) << what << " byte " << i;
    }
}

TEST(ResponseNormApply, EmptyAndUnwrappableShapes) {
  for (const RnType& t : RnTypes()) {
    // fixed8_32 answers -3 whatever the shape, so it has nothing to show here.
    if (t.n < 0) continue;
    for (const LayerProto::Type kind : {kWithin, kAcross}) {
      std::vector<uint8_t> in(16, 1), out(16, 0x33);
      // No maps: the output shape is written and nothing else.
      const auto none = kind == kWithin ? t.within() : t.across();
      // Built without RnMessage so that the channels stay absent and read as 0, while window and
      // map size are valid.
      ASSERT_EQ(none->Configure(LayerMessage("rn", kind).Bias({1, 1}).Window(1, 1).Dim(2, 2), ""), 0);
      Info info = Record({1, 1, 0, 2, 2, 1, 1});
      EXPECT_EQ(none->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0) << t.name;
      EXPECT_EQ(info.outputWidth, 2);
      EXPECT_EQ(info.outputChannels, 0);
      EXPECT_EQ(out, std::vector<uint8_t>(16, 0x33)) << t.name;
      // A negative map size cannot be wrapped: the wrap's -1, nothing written.
      const auto negative = kind == kWithin ? t.within() : t.across();
      // Configure takes the width of -2 as it is; the fault shows only in Apply.
      ASSERT_EQ(negative->Configure(RnMessage({1, 1, 2, -2, 2, 1, 1}, kind), ""), 0);
      // The same shape as the layer's, so the record passes the comparison and the call gets as
      // far as wrapping the data.
      Info bad = Record({1, 1, 2, -2, 2, 1, 1});
      EXPECT_EQ(negative->Apply(in.data(), out.data(), nullptr, &bad, 0.0), -1) << t.name;
      EXPECT_EQ(out, std::vector<uint8_t>(16, 0x33)) << t.name;
    }
  }
}

}  // namespace

namespace {

// Comparing bits is stricter than ==: it separates 0.0 from -0.0 and lets a NaN equal itself when
// sign and payload agree.
uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

// The reference: power and division are done in double and rounded to float once at the end. A
// power already rounded to float would give other last bits.
float PowQuotient(float v, double base) { return static_cast<float>(v / std::pow(base, 0.75)); }

// The float quotient by the power 3/4 has the bits of float(v / pow(base, 0.75)): for values
// and bases that are not ordinary numbers, for random values over the whole float range and
// bases over many magnitudes, and for quotients placed next to a point halfway between two
// floats, where only pow itself decides.
TEST(ResponseNormRules, QuotientByThePowerThreeQuartersHasThePowsBits) {
  using Perceptron::response_norm::QuotientOfPower;
  // All 11 values meet all 14 bases, 154 pairs. They include both zeros, the smallest subnormals,
  // the largest floats, infinity and NaN.
  const float values[] = {0.0f, -0.0f, 1.0f, -3.0f, std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  // 16 gives exactly 8, the two zeros lead to a division by zero, -2 gives NaN, and 1e-310 is a
  // subnormal double. The neighbours of 1 and the huge bases test the ends of whatever range a
  // faster path accepts.
  const double bases[] = {1.0, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 16.0, 0.5, 0.0, -0.0, -2.0,
                          1e-310, 1e299, 1e301, std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (const float v : values)
    for (const double base : bases)
      EXPECT_EQ(FloatBits(QuotientOfPower(v, base, 0.75)), FloatBits(PowQuotient(v, base))) << v << " " << base;

  // A fixed seed, so a failure comes back with the same numbers in the next run.
  std::mt19937_64 random(75);
  std::uniform_real_distribution<double> magnitude(0.0, 60.0);
  for (int i = 0; i < (1 << 20); ++i) {
    // Any 32-bit pattern is taken as a float, so NaNs, infinities and subnormals turn up among the
    // values.
    const float v = std::bit_cast<float>(static_cast<uint32_t>(random()));
    // Even rounds give 1 + m * 2^-k with m below 60 and k from 0 to 49, from barely above 1 up to
    // 61. Odd rounds give e^0 to e^60, about 1e26.
    const double base = i % 2 == 0 ? 1.0 + std::ldexp(magnitude(random), -static_cast<int>(random() % 50))
                                   : std::exp(magnitude(random));
    // ASSERT stops at the first difference instead of printing up to a million of them.
    ASSERT_EQ(FloatBits(QuotientOfPower(v, base, 0.75)), FloatBits(PowQuotient(v, base))) << v << " " << base;
  }

  // 3 / pow(base, 0.75) within a few units of the last place of a halfway point m.
  for (int i = 0; i < (1 << 16); ++i) {
    // A random float in [1, 2) built from 23 random fraction bits, then scaled by 2^0 down to
    // 2^-39. Both steps are exact.
    const float f = std::ldexp(1.0f + static_cast<float>(random() % (1 << 23)) * 0x1p-23f, -static_cast<int>(random() % 40));
    // The midpoint of f and the next float above it. It needs one bit more than a float has, so a
    // double holds it exactly.
    const double m = (static_cast<double>(f) + std::nextafter(f, 2.0f * f)) / 2;
    // Solving 3 / base^0.75 = m gives base = (3 / m)^(4/3). The factor then moves the base by -4
    // to 4 steps of 2^-52, so the quotient falls on either side of m and an error in its last bits
    // would change the rounded float. The remainder is cast to int before the 4 is taken off, as
    // the unsigned difference would wrap.
    const double base = std::pow(3.0 / m, 4.0 / 3.0) * (1 + static_cast<double>(static_cast<int>(random() % 9) - 4) * 0x1p-52);
    ASSERT_EQ(FloatBits(QuotientOfPower(3.0f, base, 0.75)), FloatBits(PowQuotient(3.0f, base))) << f << " " << base;
  }
}

}  // namespace

namespace {

// Four quotients at once have the bits of the one-at-a-time rule in every slot: special values
// and bases, random ones, and quotients next to a float halfway point (which the rule leaves to
// pow), each placed in every slot beside ordinary neighbours.
TEST(ResponseNormRules, FourQuotientsAtOnceHaveTheBitsOfOneAtATime) {
  using Perceptron::response_norm::QuotientOfPower;
  using Perceptron::response_norm::QuotientsOfPowerThreeQuarters;
  std::mt19937_64 random(76);
  // 8 values by 10 bases and two cases from each of 16384 rounds: 80 + 32768 = 32848 cases, each
  // tried in four slots.
  std::vector<std::pair<float, double>> cases;
  const float values[] = {0.0f, -0.0f, 1.0f, -3.0f, std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  const double bases[] = {1.0, std::nextafter(1.0, 2.0), 16.0, 0.5, 0.0, -2.0, 1e-310, 1e301,
                          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (const float v : values)
    for (const double base : bases) cases.emplace_back(v, base);
  std::uniform_real_distribution<double> magnitude(0.0, 60.0);
  for (int i = 0; i < (1 << 14); ++i) {
    const float v = std::bit_cast<float>(static_cast<uint32_t>(random()));
    // Bases from just above 1 up to 61, joined with a value of any bit pattern.
    cases.emplace_back(v, 1.0 + std::ldexp(magnitude(random), -static_cast<int>(random() % 50)));
    const float f = std::ldexp(1.0f + static_cast<float>(random() % (1 << 23)) * 0x1p-23f, -static_cast<int>(random() % 40));
    const double m = (static_cast<double>(f) + std::nextafter(f, 2.0f * f)) / 2;
    // As in the test before, a base whose quotient with 3 lies within a few last places of the
    // halfway point m.
    cases.emplace_back(3.0f, std::pow(3.0 / m, 4.0 / 3.0) * (1 + static_cast<double>(static_cast<int>(random() % 9) - 4) * 0x1p-52));
  }
  for (size_t i = 0; i < cases.size(); ++i)
    for (int slot = 0; slot < 4; ++slot) {
      // The aligned loads and the store below need 16 byte alignment for the floats and 32 for the
      // doubles; without it they may fault. The neighbours are ordinary numbers, so the slot under
      // test is the only one that can need special treatment.
      alignas(16) float v[4] = {1.5f, -2.5f, 0.25f, 7.0f};
      alignas(32) double base[4] = {2.0, 3.0, 1.25, 100.0};
      v[slot] = cases[i].first;
      base[slot] = cases[i].second;
      alignas(16) float got[4];
      _mm_store_ps(got, QuotientsOfPowerThreeQuarters(_mm_load_ps(v), _mm256_load_pd(base)));
      // All four results are compared, not just the chosen slot: falling back to pow for one slot
      // must not disturb the other three.
      for (int j = 0; j < 4; ++j)
        ASSERT_EQ(FloatBits(got[j]), FloatBits(QuotientOfPower(v[j], base[j], 0.75)))
            << "case " << i << " in slot " << slot << ", slot " << j << ": " << v[j] << " " << base[j];
    }
}

}  // namespace

namespace {

// Where the square roots decide the float of the power 3/4, it is the float of pow's power: for
// powers next to a float halfway point, where many are left open, and for random bases.
TEST(ResponseNormRules, PowerThreeQuartersDecidedByTheRootsIsPowsFloat) {
  using namespace Perceptron::response_norm;
  std::mt19937_64 random(77);
  // Counts the bases whose float the roots could not settle, in both groups together.
  int open = 0;
  for (int i = 0; i < (1 << 16); ++i) {
    // Floats from 2^-10 up to below 2^30, here standing for the power itself and not for a
    // quotient.
    const float f = std::ldexp(1.0f + static_cast<float>(random() % (1 << 23)) * 0x1p-23f, static_cast<int>(random() % 40) - 10);
    const double m = (static_cast<double>(f) + std::nextafter(f, 2.0f * f)) / 2;
    // The inverse of the power: base = m^(4/3) makes base^0.75 land on the halfway point m, moved
    // by up to 4 steps of 2^-52 to either side.
    const double near = std::pow(m, 4.0 / 3.0) * (1 + static_cast<double>(static_cast<int>(random() % 9) - 4) * 0x1p-52);
    // The exponent runs from 0 to 999 / 64, about 15.6, so these bases spread from 1 to about 6
    // million with no tie to a halfway point.
    const double wide = std::exp(std::ldexp(static_cast<double>(random() % 1000), -6));
    for (const double base : {near, wide}) {
      float decided;
      // On false the value in decided must not be used: the power is too close to a halfway point
      // for the roots to tell which float pow's result rounds to.
      if (!FloatDecided(PowerThreeQuarters(base), &decided)) {
        ++open;
        continue;
      }
      ASSERT_EQ(FloatBits(decided), FloatBits(static_cast<float>(std::pow(base, 0.75)))) << base;
    }
  }
  // Guards the test itself: if no base were left open, the halfway cases would not have reached
  // the limit of what the roots can decide.
  EXPECT_GT(open, 0);
}

}  // namespace

// Weight matrices from layer messages, for every scalar type: the three source forms and their
// precedence, the layout, the conversions with their overflow message, the 8-bit quantisation,
// and the refusals of malformed messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "activation_support.h"
#include "model_builder.h"
#include "nyrrectxt/src/weights.h"
#include "test-support/page-faults.h"
#include "test-support/values.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;

using tro_test::kInf;
// INT32_MIN is exact in a double, so the comparisons against it can be made for equality.
constexpr double kSmallestInt32 = -2147483648.0;

// The outcome of one fill with its elements widened to double, so that one set of checks serves
// every scalar type. The -1 defaults of scale and zero_point mean that the fill wrote nothing
// there.
struct Filled {
  int status = 0;
  Eigen::Index rows = 0, cols = 0;
  std::vector<double> by_rows;  // element (r, c) at r * cols + c
  std::vector<double> storage;  // the matrix's memory order
  float scale = -1.0f;
  int zero_point = -1;
  std::string messages;  // what went to stderr
};

// Runs one fill into a 1 x 1 matrix whose bytes are all 0x5A. A refused fill that leaves the
// matrix alone therefore still shows that size and pattern, which QuantisedNeedsItsOutputs relies
// on.
template <class T>
Filled FillAs(const LayerProto& message, bool with_outputs) {
  Perceptron::WeightMatrix<T> matrix(1, 1);
  std::memset(matrix.data(), 0x5A, sizeof(T));
  Filled f;
  // 0xEE marks the zero point as unwritten. A fill that really produced 238 would be reported as
  // -1, so test data must not lead to that zero point.
  unsigned char zero_point = 0xEE;
  // The capture encloses the fill alone; it has to be closed by GetCapturedStderr before another
  // one starts, as the tests call this function many times in a row.
  testing::internal::CaptureStderr();
  f.status = Perceptron::Utils::NeuralNetworkUtils<T>::FillEigenMatrixWithWeights(
      matrix, message, with_outputs ? &f.scale : nullptr, with_outputs ? &zero_point : nullptr);
  f.messages = testing::internal::GetCapturedStderr();
  if (zero_point != 0xEE) f.zero_point = zero_point;
  f.rows = matrix.rows();
  f.cols = matrix.cols();
  // Indexing by (r, c) gives the logical order whatever the storage order is; the loop over data()
  // below records the memory order, so the two together expose a transposed layout.
  for (Eigen::Index r = 0; r < f.rows; ++r)
    for (Eigen::Index c = 0; c < f.cols; ++c) f.by_rows.push_back(nn_test::RawOf(matrix(r, c)));
  for (Eigen::Index i = 0; i < matrix.size(); ++i) f.storage.push_back(nn_test::RawOf(matrix.data()[i]));
  return f;
}

// Groups the scalar types by how their expected value is computed.
enum class WeightKind { kFloat, kFixed16, kInteger, kQuantised };

struct WeightType {
  const char* name;
  WeightKind kind;
  int n;  // fraction bits of Fixed16
  // An instance of FillAs; the pointer hides the scalar type, so a test can loop over all types at
  // run time.
  Filled (*fill)(const LayerProto&, bool);
};

const WeightType kWeightTypes[] = {
    {"float", WeightKind::kFloat, 0, &FillAs<float>},
    {"Fixed16<7>", WeightKind::kFixed16, 7, &FillAs<Fixed16<7>>},
    {"Fixed16<8>", WeightKind::kFixed16, 8, &FillAs<Fixed16<8>>},
    {"Fixed16<9>", WeightKind::kFixed16, 9, &FillAs<Fixed16<9>>},
    {"Fixed16<10>", WeightKind::kFixed16, 10, &FillAs<Fixed16<10>>},
    {"Fixed16<11>", WeightKind::kFixed16, 11, &FillAs<Fixed16<11>>},
    {"fixed8_32", WeightKind::kInteger, 0, &FillAs<fixed8_32>},
    {"fixed8_32i", WeightKind::kQuantised, 0, &FillAs<fixed8_32i>},
};

// The value each type stores for v, for values that convert without saturation; fixed8_32i is
// checked by dequantisation instead.
double ExpectedWeight(const WeightType& t, double v) {
  // The quantised kind falls through to the final 0, which ExpectValues never compares, because it
  // handles that kind before calling here.
  switch (t.kind) {
    case WeightKind::kFloat:
      return v;
    case WeightKind::kFixed16:
      // The raw value is v times 2^n with the fraction dropped toward zero: 0.25 with 7 fraction
      // bits is 32, and -0.5 is -64.
      return std::trunc(v * (1 << t.n));
    case WeightKind::kInteger:
      return std::trunc(v);
    case WeightKind::kQuantised:
      break;
  }
  return 0;
}

// Compares a successful fill with the source values given row by row, and requires that nothing
// was printed. For the quantised kind f must come from a fill with outputs, since its scale and
// zero point are used to convert back. A failed ASSERT leaves only this function, so the caller
// goes on with the next type.
void ExpectValues(const WeightType& t, const Filled& f, const std::vector<double>& values, const char* what) {
  ASSERT_EQ(f.status, 0) << t.name << ": " << what;
  ASSERT_EQ(f.by_rows.size(), values.size()) << t.name << ": " << what;
  for (size_t k = 0; k < values.size(); ++k) {
    // One scale step is the tolerance because storing drops fractions. For 0.25 with scale 2/255
    // and zero point 63 the stored 94 reads back as 31 * 2/255, about 0.243, which is within
    // 0.0078.
    if (t.kind == WeightKind::kQuantised) {
      // (stored - zero point) * scale lands within one scale step of the value.
      EXPECT_NEAR((f.by_rows[k] - f.zero_point) * f.scale, values[k], f.scale) << t.name << ": " << what;
    } else {
      EXPECT_EQ(f.by_rows[k], ExpectedWeight(t, values[k])) << t.name << ": " << what << " [" << k << "]";
    }
  }
  EXPECT_EQ(f.messages, "") << t.name << ": " << what;
}

TEST(Weights, RowsOfTheSourceInColumnMajorStorage) {
  const LayerMessage m = LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(2, 3, {1, 2, 3, 4, 5, 6});
  for (const WeightType& t : kWeightTypes) {
    const Filled f = t.fill(m, true);
    EXPECT_EQ(f.rows, 2) << t.name;
    EXPECT_EQ(f.cols, 3) << t.name;
    ExpectValues(t, f, {1, 2, 3, 4, 5, 6}, "float weights");
    // Only float stores the source numbers unchanged, so the memory order is spelled out for it
    // alone: the columns (1, 4), (2, 5) and (3, 6) one after the other.
    if (t.kind == WeightKind::kFloat) {
      EXPECT_EQ(f.storage, (std::vector<double>{1, 4, 2, 5, 3, 6}));
    }
  }
}

TEST(Weights, IntegersOverADenominator) {
  const LayerMessage m = LayerMessage("fc", LayerProto::FullyConnected).IntegerWeights(1, 3, {1, -2, 6}, 4);
  for (const WeightType& t : kWeightTypes) {
    const Filled f = t.fill(m, true);
    // The 32-bit integer type gets its own branch because its results lose the fractions: 1/4 and
    // -2/4 become 0 and 6/4 becomes 1.
    if (t.kind == WeightKind::kInteger) {
      // Integer division, truncating.
      EXPECT_EQ(f.status, 0);
      EXPECT_EQ(f.by_rows, (std::vector<double>{0, 0, 1}));
    } else {
      ExpectValues(t, f, {0.25, -0.5, 1.5}, "integers over 4");
    }
  }
  // The quotients 0.25, -0.5 and 1.5 times 128.
  EXPECT_EQ(FillAs<Fixed16<7>>(m, false).by_rows, (std::vector<double>{32, -64, 192}));
  const Filled q = FillAs<fixed8_32i>(m, true);
  // The values span -0.5 to 1.5, a width of 2 spread over 255 steps.
  EXPECT_EQ(q.scale, 2.0f / 255.0f);
  // 0.5 / (2/255) is 63.75, cut to 63.
  EXPECT_EQ(q.zero_point, 63);
  // In steps of 2/255 the values are 31.875, -63.75 and 191.25; adding 63 and dropping the
  // fraction gives 94, 0 and 254.
  EXPECT_EQ(q.by_rows, (std::vector<double>{94, 0, 254}));
}

TEST(Weights, HalfPrecisionBytes) {
  // 00 3C 00 C0: 1.0 and -2.0.
  const LayerMessage m = LayerMessage("fc", LayerProto::FullyConnected).HalfWeights(1, 2, {0x3C00, 0xC000});
  // Pins the byte order, low byte first. The explicit length is needed because the literal begins
  // with a zero byte, which would otherwise end the string at once.
  ASSERT_EQ(m.message().packedweights(), std::string("\x00\x3C\x00\xC0", 4));
  for (const WeightType& t : kWeightTypes) ExpectValues(t, t.fill(m, true), {1.0, -2.0}, "half precision");
  EXPECT_EQ(FillAs<Fixed16<8>>(m, false).by_rows, (std::vector<double>{256, -512}));
}

// Each message holds competing forms with different values, so the result tells which one was
// read: the floats are 7 and 8, the integers 2/2 and 4/2, and the half-precision pair differs from
// both.
TEST(Weights, TheFirstPresentSourceWins) {
  // The denominator selects the integers over every other form.
  LayerMessage integer_first = LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(1, 2, {7, 8});
  integer_first.HalfWeights(1, 2, {0x3C00, 0x3C00}).IntegerWeights(1, 2, {2, 4}, 2);
  // Numerators without a denominator are no source: the half-precision bytes come next...
  LayerMessage half_next = LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(1, 2, {7, 8});
  half_next.IntegerWeights(1, 2, {2, 4}, 2).HalfWeights(1, 2, {0xC000, 0x3C00});
  // Must follow IntegerWeights, which sets the denominator; with it still present the result would
  // be 1 and 2 instead of -2 and 1.
  half_next.mutable_message().clear_integerdenominator();
  // ...and the plain floats last.
  LayerMessage plain_last = LayerMessage("fc", LayerProto::FullyConnected).IntegerWeights(1, 2, {2, 4}, 2);
  plain_last.FloatWeights(1, 2, {7, 8});
  plain_last.mutable_message().clear_integerdenominator();
  for (const WeightType& t : kWeightTypes) {
    ExpectValues(t, t.fill(integer_first, true), {1, 2}, "denominator present");
    ExpectValues(t, t.fill(half_next, true), {-2, 1}, "numerators without denominator, bytes");
    ExpectValues(t, t.fill(plain_last, true), {7, 8}, "numerators without denominator, floats");
  }
}

TEST(Weights, Fixed16SaturatesWithAMessage) {
  // Raw values are the inputs times 128, cut toward zero: 1/3 gives 42.67 and so 42, -255.99 gives
  // -32766.72 and so -32766, -0.00390625 gives -0.5 and so 0. The value 255.9921875 is exactly
  // 32767 and still brings the message, because the message depends on the result lying on a
  // bound, not on having passed it. NaN becomes 0 silently.
  const struct {
    float value;
    double raw;
    bool message;
  } kCases[] = {{1.0f / 3.0f, 42, false},  {255.9921875f, 32767, true}, {256.0f, 32767, true},
                {-256.0f, -32768, true},   {-255.99f, -32766, false},   {1e9f, 32767, true},
                {std::nanf(""), 0, false}, {-0.00390625f, 0, false}};
  for (const auto& c : kCases) {
    const Filled f =
        FillAs<Fixed16<7>>(LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(1, 1, {c.value}), false);
    EXPECT_EQ(f.status, 0) << c.value;
    EXPECT_EQ(f.by_rows, std::vector<double>{c.raw}) << c.value;
    EXPECT_EQ(f.messages, c.message ? "Overflow in initialization.\n" : "") << c.value;
  }
  // One message per value on a bound; filling goes on.
  const Filled both = FillAs<Fixed16<11>>(
      LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(1, 3, {16.0f, 0.5f, -16.0f}), false);
  // With 11 fraction bits 16.0 would be 32768 and is held at 32767, while -16.0 is exactly -32768;
  // both lie on a bound, hence two messages, and the 0.5 between them is still stored.
  EXPECT_EQ(both.by_rows, (std::vector<double>{32767, 1024, -32768}));
  EXPECT_EQ(both.messages, "Overflow in initialization.\nOverflow in initialization.\n");
}

// The range is stretched to include zero: {2, 4} takes its scale from 0 to 4 and {-2, -2} from -2
// to 0. All zeros have no width, and the scale is then 1. In the first case 1 / (4/255) is 63.75,
// so the zero point is 63, and 3 is stored as 191.25 + 63, cut to 254.
TEST(Weights, QuantisedScaleAndZeroPoint) {
  const struct {
    std::vector<float> values;
    float scale;
    int zero_point;
    std::vector<double> stored;
  } kCases[] = {
      {{-1, 0, 3}, 4.0f / 255.0f, 63, {0, 63, 254}},
      {{2, 4}, 4.0f / 255.0f, 0, {127, 254}},
      {{0, 0, 0}, 1.0f, 0, {0, 0, 0}},
      {{-2, -2}, 2.0f / 255.0f, 254, {0, 0}},  // 2 / scale is 254.99998 in single precision
  };
  for (const auto& c : kCases) {
    const auto n = static_cast<int>(c.values.size());
    const Filled f =
        FillAs<fixed8_32i>(LayerMessage("conv", LayerProto::Convolution).FloatWeights(1, n, c.values), true);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.scale, c.scale) << c.values[0];
    EXPECT_EQ(f.zero_point, c.zero_point) << c.values[0];
    EXPECT_EQ(f.by_rows, c.stored) << c.values[0];
  }
}

TEST(Weights, EmptyShapes) {
  const LayerMessage nothing("fc", LayerProto::FullyConnected);
  LayerMessage packed_empty("fc", LayerProto::FullyConnected);
  packed_empty.mutable_message().set_packedweights("");
  for (const WeightType& t : kWeightTypes) {
    const Filled f = t.fill(nothing, true);
    // A quantised matrix without values has no range to take its scale from.
    EXPECT_EQ(f.status, t.kind == WeightKind::kQuantised ? -1 : 0) << t.name;
    // The shape is checked only for the types whose fill succeeds.
    if (t.kind != WeightKind::kQuantised) {
      EXPECT_EQ(f.rows * f.cols, 0) << t.name;
    }
    EXPECT_EQ(t.fill(packed_empty, true).status, -1) << t.name;
  }
}

// Each message starts well formed and is then damaged in one respect, so a refusal can be traced
// to a single rule. Every type must refuse every one of them.
TEST(Weights, MalformedMessagesAreRefused) {
  const auto fc = [] { return LayerMessage("fc", LayerProto::FullyConnected); };
  LayerMessage short_floats = fc().FloatWeights(2, 2, {1, 2, 3, 4});
  short_floats.mutable_message().mutable_weights()->RemoveLast();
  LayerMessage short_integers = fc().IntegerWeights(2, 2, {1, 2, 3, 4}, 3);
  short_integers.mutable_message().mutable_integerpackedweights()->RemoveLast();
  LayerMessage odd_bytes = fc().HalfWeights(1, 2, {0x3C00, 0x3C00});
  odd_bytes.mutable_message().mutable_packedweights()->pop_back();
  LayerMessage no_values = fc();
  no_values.mutable_message().mutable_weightsshape()->set_width(2);
  no_values.mutable_message().mutable_weightsshape()->set_height(2);
  LayerMessage negative = fc().FloatWeights(1, 1, {1});
  negative.mutable_message().mutable_weightsshape()->set_width(-1);
  LayerMessage huge = fc().FloatWeights(1, 1, {1});
  // 5000 x 5000 asks for 25 million elements, a count that still fits in 32 bits, so this case
  // tests the size limit and not overflow.
  huge.mutable_message().mutable_weightsshape()->set_width(5000);
  huge.mutable_message().mutable_weightsshape()->set_height(5000);
  LayerMessage beyond_int = huge;
  // 2^20 x 2^20 is 2^40, whose low 32 bits are all zero: a product taken in 32 bits would look
  // like an empty matrix.
  beyond_int.mutable_message().mutable_weightsshape()->set_width(1 << 20);
  beyond_int.mutable_message().mutable_weightsshape()->set_height(1 << 20);
  const struct {
    const char* what;
    const LayerMessage* message;
  } kRefusals[] = {{"one float short", &short_floats}, {"one numerator short", &short_integers},
                   {"one byte short", &odd_bytes},     {"a shape without values", &no_values},
                   {"a negative width", &negative},    {"beyond the vector limit", &huge},
                   {"beyond int32", &beyond_int}};
  for (const WeightType& t : kWeightTypes)
    for (const auto& r : kRefusals) {
      const Filled f = t.fill(*r.message, true);
      EXPECT_EQ(f.status, -1) << t.name << ": " << r.what;
      EXPECT_EQ(f.messages, "") << t.name << ": " << r.what;
      // The scale still has its initial -1, so a refused fill has not written to its output.
      EXPECT_EQ(f.scale, -1.0f) << t.name << ": " << r.what;
    }
}

TEST(Weights, ZeroDenominators) {
  const LayerMessage m = LayerMessage("fc", LayerProto::FullyConnected).IntegerWeights(1, 3, {1, -1, 0}, 0);
  // Single-precision division: infinities and NaN.
  const Filled f = FillAs<float>(m, false);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.by_rows[0], kInf);
  EXPECT_EQ(f.by_rows[1], -kInf);
  // NaN compares unequal to everything, itself included, so the 0 / 0 element needs isnan.
  EXPECT_TRUE(std::isnan(f.by_rows[2]));
  // Fixed16: the infinities saturate with the message, 0 / 0 gives 0.
  const Filled q = FillAs<Fixed16<9>>(m, false);
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.by_rows, (std::vector<double>{32767, -32768, 0}));
  EXPECT_EQ(q.messages, "Overflow in initialization.\nOverflow in initialization.\n");
  // Integer division by zero has no quotient.
  EXPECT_EQ(FillAs<fixed8_32>(m, false).status, -1);
  EXPECT_EQ(FillAs<fixed8_32i>(m, true).status, -1);
  // Nor has INT32_MIN / -1, while other quotients by -1 are fine.
  const Filled min_by_minus_one = FillAs<fixed8_32>(
      LayerMessage("fc", LayerProto::FullyConnected).IntegerWeights(1, 2, {5, std::numeric_limits<int32_t>::min()}, -1),
      false);
  // The quotient would be 2^31, one more than int32 can hold. The whole fill is refused although
  // the 5 before it divides without trouble.
  EXPECT_EQ(min_by_minus_one.status, -1);
  const Filled by_minus_one = FillAs<fixed8_32>(
      LayerMessage("fc", LayerProto::FullyConnected).IntegerWeights(1, 2, {5, std::numeric_limits<int32_t>::min()}, 1),
      false);
  EXPECT_EQ(by_minus_one.by_rows, (std::vector<double>{5, kSmallestInt32}));
}

// The 8-bit values mean nothing without their scale and zero point, so a fill with null outputs is
// refused.
TEST(Weights, QuantisedNeedsItsOutputs) {
  const LayerMessage m = LayerMessage("conv", LayerProto::Convolution).FloatWeights(1, 2, {1, 2});
  const Filled f = FillAs<fixed8_32i>(m, false);
  EXPECT_EQ(f.status, -1);
  // The matrix is untouched: still the 1 x 1 it was.
  EXPECT_EQ(f.rows, 1);
  EXPECT_EQ(f.cols, 1);
  // The one stored byte still holds the pattern that FillAs put there.
  EXPECT_EQ(f.storage, std::vector<double>{0x5A});
}

TEST(Weights, Fixed8TruncatesTowardZero) {
  const Filled f = FillAs<fixed8_32>(
      LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(1, 5, {2.9f, -2.9f, 3e9f, -0.5f, std::nanf("")}),
      false);
  // 3e9 is outside int32 and, like NaN, gives the smallest int32 even though it is positive. This
  // type does not saturate as Fixed16 does.
  EXPECT_EQ(f.by_rows, (std::vector<double>{2, -2, kSmallestInt32, 0, kSmallestInt32}));
}

TEST(Weights, RepeatedFillsReuseTheirMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under the sanitizer";
  // Half-precision bytes widen through a scratch block, and the 8-bit form stages its values
  // there; a large matrix filled again keeps its storage.
  std::vector<uint16_t> bits(256 * 1024, 0x3C00);
  // 262144 elements take 1 MiB as float, 256 pages of 4 KiB, so memory taken afresh on each call
  // would show clearly in the fault count.
  const LayerMessage m = LayerMessage("conv", LayerProto::Convolution).HalfWeights(256, 1024, bits);
  // Both matrices live outside the lambda so that their storage lasts from one call to the next.
  Perceptron::WeightMatrix<float> real;
  Perceptron::WeightMatrix<fixed8_32i> quantised;
  float scale = 0;
  unsigned char zero_point = 0;
  const long faults = tro_test::FaultsAfterWarmUp([&] {
    Perceptron::Utils::NeuralNetworkUtils<float>::FillEigenMatrixWithWeights(real, m, nullptr, nullptr);
    Perceptron::Utils::NeuralNetworkUtils<fixed8_32i>::FillEigenMatrixWithWeights(quantised, m, &scale, &zero_point);
  });
  // The bound allows a few stray faults but not a steady one on every call.
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
  // Reading the last element shows that the measured fills really covered the whole matrix.
  EXPECT_EQ(real(255, 1023), 1.0f);
  EXPECT_GE(quantised(0, 0).value, 254);  // the largest value maps to 255 or, truncated, 254
}

}  // namespace

// OperateImageUnary: the worked examples of every rule, the element rules of every accepted code
// and type against an independent reference on both paths (vector steps on and off) over row
// lengths around each vector step, channel counts, gaps between rows and in-place or overlapping
// destinations, and the statuses in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "nyrimgprc/src/arithmetic/unary-internal.h"
#include "nyrimgprc/unary.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/line-lengths.h"
#include "test-support/opencv.h"
#include "test-support/values.h"
#include "test_merge_model.h"

namespace mergetest {
using namespace tro_test;
namespace {

using nyrimgprc::OperateImageUnaryOnPaths;

// ReferenceFastLog and the expectations below share this value; negative infinity is written as
// its negation.
constexpr float kInf = std::numeric_limits<float>::infinity();

// OperateImageUnary with its vector steps, or on its scalar path alone.
int UnaryOnPath(bool vector, DizImg* dst, const DizImg* src, int op, int mode) {
  // The path is a template argument of the function under test, so a run-time flag has to choose
  // between two instantiations.
  return vector ? OperateImageUnaryOnPaths<true>(dst, src, op, mode) : OperateImageUnaryOnPaths<false>(dst, src, op, mode);
}

// Runs one operation over the values laid out as a one-row image and returns the row written to a
// separate destination. A failed status is only recorded, because a gtest ASSERT cannot leave a
// function that returns a value; the vector then holds whatever the destination contains.
template <class T>
std::vector<T> RunOnRow(const std::vector<T>& values, int op, int mode = 0) {
  TestImage image = RowImage(values);
  TestImage dst(image.width(), 1, 1, TypeCode<T>::kValue);
  EXPECT_EQ(OperateImageUnary(dst.get(), image.get(), op, mode), 0);
  std::vector<T> out(values.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = dst.At<T>(0, static_cast<int64_t>(i));
  return out;
}

TEST(UnaryExamples, IntegerNegationAndAbsoluteValueKeepTheMinimum) {
  // The negation of -128 is 128, which int8_t cannot hold; its low eight bits, 0x80, read as -128
  // again. The other minimums below wrap the same way at their own widths.
  EXPECT_EQ(RunOnRow<int8_t>({-128, 5, 0, 127}, UNOP_NEG), (std::vector<int8_t>{-128, -5, 0, -127}));
  EXPECT_EQ(RunOnRow<int16_t>({-32768, -7, 7, 0}, UNOP_ABS), (std::vector<int16_t>{-32768, 7, 7, 0}));
  EXPECT_EQ(RunOnRow<int32_t>({INT32_MIN, -1}, UNOP_NEG), (std::vector<int32_t>{INT32_MIN, 1}));
  EXPECT_EQ(RunOnRow<int64_t>({INT64_MIN, -9}, UNOP_ABS), (std::vector<int64_t>{INT64_MIN, 9}));
}

TEST(UnaryExamples, UnsignedAbsoluteValueIsACopy) {
  // The values 200 and 255 would be -56 and -1 if read as int8_t, so a signed rule applied here by
  // mistake would give 56 and 1.
  const std::vector<uint8_t> values = {0, 1, 200, 255};
  EXPECT_EQ(RunOnRow(values, UNOP_ABS), values);
  const std::vector<uint64_t> wide = {0, UINT64_MAX, uint64_t{1} << 63};
  EXPECT_EQ(RunOnRow(wide, UNOP_ABS), wide);
}

TEST(UnaryExamples, RealSignBitsAndSpecialValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> neg = RunOnRow<float>({0.0f, -0.0f, 3.5f, -kInf}, UNOP_NEG);
  // EXPECT_EQ on floats treats 0.0f and -0.0f as equal, so the signs of zeros are compared through
  // their bits.
  EXPECT_EQ(BitsOf(neg[0]), BitsOf(-0.0f));
  EXPECT_EQ(BitsOf(neg[1]), BitsOf(0.0f));
  EXPECT_EQ(neg[2], -3.5f);
  EXPECT_EQ(neg[3], kInf);
  const std::vector<float> abs = RunOnRow<float>({-0.0f, -nan, -2.0f}, UNOP_ABS);
  EXPECT_EQ(BitsOf(abs[0]), BitsOf(0.0f));
  // A NaN is unequal even to itself, so its class and its sign bit are tested instead of its
  // value.
  EXPECT_TRUE(std::isnan(abs[1]) && !std::signbit(abs[1]));
  EXPECT_EQ(abs[2], 2.0f);
  // The negation of a NaN is that NaN with its sign bit inverted, payload kept.
  const double payload = std::bit_cast<double>(uint64_t{0x7FF8000000000123});
  EXPECT_EQ(BitsOf(RunOnRow<double>({payload}, UNOP_NEG)[0]), uint64_t{0xFFF8000000000123});
}

// The square root rule at every position of rows longer than a vector step.
TEST(UnaryExamples, SquareRootOfNegativeZeroAndNaNAtEveryPosition) {
  // Both lengths are odd, so any step of two or more elements leaves a remainder, and the special
  // values are met there as well as inside the steps.
  for (const size_t n : {size_t{5}, size_t{19}}) {
    const std::vector<float> nans(n, std::numeric_limits<float>::quiet_NaN());
    for (const float r : RunOnRow(nans, UNOP_SQRT)) EXPECT_TRUE(std::isnan(r));
    // Negative zero is not less than zero, so it goes through the ordinary IEEE square root and
    // keeps its sign. The value -4.0f below is less than zero and gives positive zero, not NaN.
    const std::vector<float> minus_zero(n, -0.0f);
    for (const float r : RunOnRow(minus_zero, UNOP_SQRT)) EXPECT_EQ(BitsOf(r), BitsOf(-0.0f));
    for (const float r : RunOnRow(std::vector<float>(n, -4.0f), UNOP_SQRT)) EXPECT_EQ(BitsOf(r), BitsOf(0.0f));
    for (const double r : RunOnRow(std::vector<double>(n, 9.0), UNOP_SQRT)) EXPECT_EQ(r, 3.0);
  }
}

TEST(UnaryExamples, ReciprocalIsAnIeeeDivision) {
  const std::vector<float> r = RunOnRow<float>({0.0f, -0.0f, 4.0f, kInf}, UNOP_RCP);
  EXPECT_EQ(r[0], kInf);
  EXPECT_EQ(r[1], -kInf);
  EXPECT_EQ(r[2], 0.25f);
  EXPECT_EQ(BitsOf(r[3]), BitsOf(0.0f));
  // The quotient has to match to the last bit, so a reciprocal estimate that is merely close fails
  // here.
  EXPECT_EQ(RunOnRow<double>({3.0}, UNOP_RCP)[0], 1.0 / 3.0);
}

TEST(UnaryExamples, MultiChannelImagesNegateEveryChannel) {
  // Source and destination get different last arguments, so walking both images with one shared
  // row stride would read or write the wrong elements.
  TestImage src(5, 2, 3, TYP_INT16, 6);
  TestImage dst(5, 2, 3, TYP_INT16, 2);
  // A row has 5 pixels of 3 channels, 15 elements. The values run from -7 to 7 in row 0 and from
  // 93 to 107 in row 1, so both signs and zero occur and the rows differ.
  for (int y = 0; y < 2; ++y)
    for (int64_t i = 0; i < 15; ++i) src.Set<int16_t>(y, i, static_cast<int16_t>(100 * y + i - 7));
  ASSERT_EQ(OperateImageUnary(dst.get(), src.get(), UNOP_NEG, 0), 0);
  for (int y = 0; y < 2; ++y)
    for (int64_t i = 0; i < 15; ++i) EXPECT_EQ(dst.At<int16_t>(y, i), -(100 * y + i - 7));
}

// ---- The element rules on every path ------------------------------------------------------

struct OpMode {
  int op;
  // Nonzero only for UNOP_LOG on float, where 1 selects the fast logarithm.
  int mode;
};

// Lists the code and mode pairs that an element type accepts. The order matters:
// InPlaceAndOverlappingRows takes the first entry, which is negation for signed and floating types
// and absolute value for unsigned ones. A pair added here also needs a branch in ReferenceUnary
// and an entry in ExpectedStatus.
template <class T>
std::vector<OpMode> RulesOf() {
  if constexpr (std::is_floating_point_v<T>) {
    std::vector<OpMode> rules = {{UNOP_NEG, 0}, {UNOP_ABS, 0}, {UNOP_SQRT, 0}, {UNOP_RCP, 0}, {UNOP_LOG, 0}};
    if constexpr (std::is_same_v<T, float>) rules.push_back({UNOP_LOG, 1});
    return rules;
  } else if constexpr (std::is_signed_v<T>) {
    return {{UNOP_NEG, 0}, {UNOP_ABS, 0}};
  } else {
    return {{UNOP_ABS, 0}};
  }
}

// The fast logarithm written out from its definition, with the coefficients as decimals.
float ReferenceFastLog(float x) {
  // Negative zero compares equal to zero, so both zeros leave here with minus infinity.
  if (x == 0.0f) return -kInf;
  const auto bits = std::bit_cast<uint32_t>(x);
  // Negative infinity is caught by the comparison with zero. The result is the NaN with all bits
  // set, and callers compare its bits.
  if (std::isnan(x) || x < 0.0f || x == kInf) return std::bit_cast<float>(0xFFFFFFFFu);
  // The sign bit is clear by now, so the shift leaves the exponent alone. For 10.0f, 0x41200000,
  // it gives 130, hence e = 3, and the fraction with exponent 127 put back is 1.25, hence m =
  // 0.25.
  const auto e = static_cast<float>(static_cast<int>(bits >> 23) - 127);
  const float m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u) - 1.0f;
  const float c[] = {-0.5f,         0.3333244026f,  -0.2498225272f, 0.1984816343f, -0.1592753977f,
                     0.1198926494f, -0.0762146488f, 0.0361019336f,  -0.0108619602f, 0.0015210850f};
  // Horner's scheme from the highest coefficient down, with one rounding per step. Results are
  // compared bit for bit, so the fused steps and the separately rounded product q * m are part of
  // the definition; an algebraically equal rearrangement could change the last bit.
  float q = c[9];
  for (int k = 8; k >= 0; --k) q = std::fma(q, m, c[k]);
  const float t = q * m;
  // The inner step forms m + m * m * q, the logarithm of 1 + m; the outer one adds e times the
  // logarithm of 2.
  return std::fma(e, 0.6931471825f, std::fma(m, t, m));
}

template <class T>
T ReferenceUnary(OpMode rule, T x) {
  if constexpr (std::is_floating_point_v<T>) {
    switch (rule.op) {
      // Only the sign bit changes, so zeros and NaN payloads come through as the bitwise
      // comparison requires.
      case UNOP_NEG: return std::copysign(x, std::signbit(x) ? T(1) : T(-1));
      case UNOP_ABS: return std::fabs(x);
      // A NaN and negative zero both fail the comparison and reach std::sqrt; only values truly
      // below zero are replaced by zero.
      case UNOP_SQRT: return x < 0 ? T(0) : std::sqrt(x);
      case UNOP_RCP: return T(1) / x;
      default:
        // ReferenceFastLog takes a float, and RulesOf offers mode 1 for float only, so double goes
        // straight to std::log.
        if constexpr (std::is_same_v<T, float>) {
          if (rule.mode == 1) return ReferenceFastLog(x);
        }
        return std::log(x);
    }
  } else {
    // Negating in the wide type avoids overflow at the minimum: an int8_t of -128 becomes 128, and
    // its low eight bits read as -128.
    const Wide wide = x;
    const bool negate = rule.op == UNOP_NEG || (rule.op == UNOP_ABS && x < 0);
    return negate ? LowBits<T>(static_cast<UWide>(-wide)) : x;
  }
}

template <class T>
class UnaryRules : public ::testing::Test {};
TYPED_TEST_SUITE(UnaryRules, AllElementTypes);

TYPED_TEST(UnaryRules, EveryGeometryOnBothPaths) {
  using T = TypeParam;
  // A fixed seed repeats the same elements from run to run, so a failure can be reproduced.
  std::mt19937_64 random(77 + sizeof(T));
  for (const OpMode rule : RulesOf<T>()) {
    for (const int width : kLineLengths) {
      for (const int channels : {1, 3, 4}) {
        for (const int gap : {0, 5}) {
          const int height = width > 100 ? 2 : 3;
          TestImage src(width, height, channels, TypeCode<T>::kValue, gap, gap != 0, gap);
          // The source is filled once, ahead of the path loop, so both paths are judged on the
          // same elements.
          FillRandom<T>(src, random);
          for (const bool vector_steps : {true, false}) {
            // The destination takes 5 - gap, so when the source has 0 it has 5 and the reverse:
            // the two never agree. A new destination for each path keeps results of the first from
            // hiding elements the second failed to write.
            TestImage dst(width, height, channels, TypeCode<T>::kValue, 5 - gap, false, 1);
            ASSERT_EQ(UnaryOnPath(vector_steps, dst.get(), src.get(), rule.op, rule.mode), 0);
            for (int y = 0; y < height; ++y) {
              for (int64_t i = 0; i < src.RowElements(); ++i) {
                const T x = src.At<T>(y, i), expected = ReferenceUnary(rule, x);
                ASSERT_EQ(BitsOf(dst.At<T>(y, i)), BitsOf(expected))
                    << "op " << rule.op << " mode " << rule.mode << (vector_steps ? " vector" : " scalar")
                    << " width " << width << " channels " << channels << " of " << Show(x) << ": "
                    << Show(dst.At<T>(y, i)) << ", expected " << Show(expected);
              }
            }
          }
        }
      }
    }
  }
}

// In place, and over a copy of the source shifted by a few elements either way within one
// buffer: each result is that of a separate destination.
TYPED_TEST(UnaryRules, InPlaceAndOverlappingRows) {
  using T = TypeParam;
  std::mt19937_64 random(5);
  const OpMode rule = RulesOf<T>().front();
  // A positive shift puts the destination ahead of the source, where a plain forward pass would
  // overwrite elements not yet read; a negative one is the mirror case. Even 40 is less than the
  // width of 97, so the rows still overlap.
  for (const int shift : {0, 1, -1, 3, -3, 40, -40}) {
    // The margin equals the largest shift. The destination starts between elements 0 and 80 and
    // ends at 177 at most, the full width of the buffer.
    const int width = 97, margin = 40;
    TestImage buffer(width + 2 * margin, 2, 1, TypeCode<T>::kValue);
    FillRandom<T>(buffer, random);
    // Expected values are computed from this copy, because the call overwrites part of its own
    // source.
    const TestImage before = buffer;
    // Both headers describe the same pixels and keep the stride of the wide buffer; only the width
    // and the start of the data change.
    DizImg src = *buffer.get(), dst = *buffer.get();
    src.width = dst.width = width;
    src.data += margin * int64_t{sizeof(T)};
    dst.data += (margin + shift) * int64_t{sizeof(T)};
    ASSERT_EQ(OperateImageUnary(&dst, &src, rule.op, rule.mode), 0) << "shift " << shift;
    for (int y = 0; y < 2; ++y) {
      for (int64_t i = 0; i < width; ++i) {
        const T expected = ReferenceUnary(rule, before.At<T>(y, margin + i));
        ASSERT_EQ(BitsOf(buffer.At<T>(y, margin + shift + i)), BitsOf(expected)) << "shift " << shift << " at " << i;
      }
    }
  }
}

// ---- The fast logarithm --------------------------------------------------------------------

float FastLogOf(float x) { return RunOnRow<float>({x}, UNOP_LOG, 1)[0]; }

// The ten coefficients and the exponent factor of ReferenceFastLog, each beside its bit pattern.
// The table holds its own copies, so a change to a constant has to be made in both places.
TEST(UnaryFastLog, ConstantsAreTheNearestFloatsOfTheirDecimals) {
  const struct {
    float decimal;
    uint32_t bits;
  } constants[] = {{-0.5f, 0xBF000000}, {0.3333244026f, 0x3EAAA97F}, {-0.2498225272f, 0xBE7FD17A},
                   {0.1984816343f, 0x3E4B3EC5}, {-0.1592753977f, 0xBE231917}, {0.1198926494f, 0x3DF58A47},
                   {-0.0762146488f, 0xBD9C166D}, {0.0361019336f, 0x3D13DF9F}, {-0.0108619602f, 0xBC31F65D},
                   {0.0015210850f, 0x3AC75F25}, {0.6931471825f, 0x3F317218}};
  for (const auto& c : constants) EXPECT_EQ(std::bit_cast<uint32_t>(c.decimal), c.bits) << c.decimal;
}

TEST(UnaryFastLog, ListedValuesBitExact) {
  const float ln2 = std::bit_cast<float>(0x3F317218u);
  EXPECT_EQ(BitsOf(FastLogOf(1.0f)), BitsOf(0.0f));
  // Here e is 1 and m is 0, so the result is exactly the exponent factor; for 0.5f e is -1.
  EXPECT_EQ(FastLogOf(2.0f), ln2);
  EXPECT_EQ(FastLogOf(0.5f), -ln2);
  EXPECT_EQ(FastLogOf(std::numbers::e_v<float>), 1.0f);
  EXPECT_EQ(FastLogOf(10.0f), static_cast<float>(std::log(10.0)));
  EXPECT_EQ(FastLogOf(0.0f), -kInf);
  EXPECT_EQ(FastLogOf(-0.0f), -kInf);
  for (const float invalid : {-1.0f, kInf, std::numeric_limits<float>::quiet_NaN(), -kInf}) {
    EXPECT_EQ(BitsOf(FastLogOf(invalid)), 0xFFFFFFFFu) << invalid;
  }
  // The true logarithm is about -92.1. A subnormal is read as if it had the implied leading one: e
  // is -127 and m about 0.0085, which gives -88.03 + 0.0085, or about -88.02.
  EXPECT_NEAR(FastLogOf(1e-40f), -88.02f, 0.01f);
}

// Every exponent and a sweep of fractions, on both paths and at every slot position: the fused
// chain of the definition, and within a few units of the last place of the true logarithm for
// normal numbers.
TEST(UnaryFastLog, FusedChainOverTheWholeRange) {
  std::vector<float> values;
  // Exponent 255, infinities and NaNs, is left out. The fraction step of 131071 gives 65 fractions
  // per exponent, and being odd it varies the low bits too; with the smallest subnormal this makes
  // 16576 values.
  for (uint32_t exponent = 0; exponent < 255; ++exponent)
    for (uint32_t fraction = 0; fraction < (1u << 23); fraction += 0x1FFFF) values.push_back(std::bit_cast<float>(exponent << 23 | fraction));
  values.push_back(std::numeric_limits<float>::denorm_min());
  TestImage src = RowImage(values);
  for (const bool vector_steps : {true, false}) {
    TestImage dst(src.width(), 1, 1, TYP_REAL32);
    ASSERT_EQ(UnaryOnPath(vector_steps, dst.get(), src.get(), UNOP_LOG, 1), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      const float x = values[i], got = dst.At<float>(0, static_cast<int64_t>(i));
      ASSERT_EQ(BitsOf(got), BitsOf(ReferenceFastLog(x))) << x;
      // Zero and subnormals are checked against the definition only, since there it departs from
      // the true logarithm.
      if (std::isnormal(x)) {
        // The tolerance is absolute for results up to 1 in size and grows with them beyond that:
        // about 3.5e-5 at a result of 88.
        ASSERT_NEAR(got, std::log(static_cast<double>(x)), 4e-7 * std::max(1.0, std::fabs(double{got}))) << x;
      }
    }
  }
}

// ---- One-bit inversion -----------------------------------------------------------------------

TEST(UnaryBits, InversionKeepsTheSpareBitsOfTheLastByte) {
  std::mt19937_64 random(3);
  for (const int op : {UNOP_NOT, UNOP_INVERT}) {
    for (const int width : {1, 7, 8, 9, 13, 127, 128, 129, 257, 300}) {
      for (const int channels : {1, 3}) {
        for (const int gap : {0, 3}) {
          for (const bool vector_steps : {true, false}) {
            TestImage src(width, 3, channels, TYP_UINT1, gap);
            TestImage dst(width, 3, channels, TYP_UINT1, 3 - gap);
            // The destination gets random bytes too, so that its spare bits hold a known pattern
            // that a careless write would disturb.
            for (auto* image : {&src, &dst}) {
              for (int y = 0; y < 3; ++y)
                for (int64_t k = 0; k < (image->RowElements() + 7) / 8; ++k) image->Row(y)[k] = static_cast<uint8_t>(random());
            }
            const TestImage before = dst;
            ASSERT_EQ(UnaryOnPath(vector_steps, dst.get(), src.get(), op, 0), 0);
            const int64_t n = src.RowElements();
            for (int y = 0; y < 3; ++y) {
              for (int64_t i = 0; i < n; ++i) ASSERT_NE(BitAt(dst, y, i), BitAt(src, y, i)) << width << " bit " << i;
              // Runs from the first bit after the row to the next byte boundary: bits 13 to 15 for
              // a row of 13, and none for a row of 8.
              for (int64_t i = n; i % 8 != 0; ++i) ASSERT_EQ(BitAt(dst, y, i), BitAt(before, y, i)) << "spare " << i;
            }
          }
        }
      }
    }
  }
}

TEST(UnaryBits, ThirteenBitsChangeOnlyTheTopFiveOfTheSecondByte) {
  TestImage image(13, 2, 1, TYP_UINT1);
  for (int y = 0; y < 2; ++y) {
    image.Row(y)[0] = 0x5A;
    image.Row(y)[1] = 0xA5;
  }
  // Source and destination are the same image, so this covers inversion in place as well.
  ASSERT_EQ(OperateImageUnary(image.get(), image.get(), UNOP_NOT, 0), 0);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(image.Row(y)[0], 0xA5);
    EXPECT_EQ(image.Row(y)[1], 0x5D);  // top five bits 10100 inverted, the low three 101 kept
  }
}

// The shared inversion reads a source lying behind its destination in one buffer from a copy.
TEST(UnaryBits, SharedInversionOverOverlappingRows) {
  TestImage buffer(64, 4, 1, TYP_UINT1);
  for (int y = 0; y < 4; ++y)
    for (int k = 0; k < 8; ++k) buffer.Row(y)[k] = static_cast<uint8_t>(17 * y + 29 * k + 3);
  const TestImage before = buffer;
  DizImg src = *buffer.get(), dst = *buffer.get();
  // Three of the four rows are used, so the destination, moved down by one row, still ends inside
  // the buffer.
  src.height = dst.height = 3;
  // Without a copy, a walk from the top would write row 1 before reading it as a source, and row 2
  // would end up as the original row 0.
  dst.data += dst.stride;  // each destination row is the next source row
  ASSERT_EQ(nyrimgprc::InvertBitImage(&dst, &src), 0);
  for (int y = 0; y < 3; ++y)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(buffer.Row(y + 1)[k], static_cast<uint8_t>(~before.Row(y)[k]));
  DizImg wide = src;
  wide.width = 65;
  EXPECT_EQ(nyrimgprc::InvertBitImage(&wide, &src), BAD_ARGS);
}

// ---- Statuses ------------------------------------------------------------------------------

// The status of every code and mode by element type: -1 for UNOP_NEG on unsigned and one-bit
// types whatever the mode, -3 for codes and modes without a rule.
int ExpectedStatus(int op, int mode, int type) {
  // The range tests rely on the type constants of each family being consecutive.
  const bool unsigned_type = type >= TYP_UINT8 && type <= TYP_UINT64;
  const bool signed_type = type >= TYP_INT8 && type <= TYP_INT64;
  const bool real = type == TYP_REAL32 || type == TYP_REAL64;
  // Has to come before the test of the mode: negating unsigned elements with mode 1 is BAD_ARGS,
  // not NOT_IMPLEMENTED.
  if (op == UNOP_NEG && (type == TYP_UINT1 || unsigned_type)) return BAD_ARGS;
  // The logarithm is settled before the general test of the mode because it alone accepts a
  // nonzero one.
  if (op == UNOP_LOG) return real && (mode == 0 || (mode == 1 && type == TYP_REAL32)) ? 0 : NOT_IMPLEMENTED;
  if (mode != 0) return NOT_IMPLEMENTED;
  switch (op) {
    case UNOP_NEG: return signed_type || real ? 0 : NOT_IMPLEMENTED;
    case UNOP_ABS: return unsigned_type || signed_type || real ? 0 : NOT_IMPLEMENTED;
    case UNOP_SQRT:
    case UNOP_RCP: return real ? 0 : NOT_IMPLEMENTED;
    case UNOP_NOT:
    case UNOP_INVERT: return type == TYP_UINT1 ? 0 : NOT_IMPLEMENTED;
    default: return NOT_IMPLEMENTED;
  }
}

TEST(UnaryStatus, EveryCodeModeAndTypeAnswersItsRule) {
  // The loop includes TYP_COUNT itself, so a value past the element types is tried as well.
  for (int type = TYP_UINT1; type <= TYP_COUNT; ++type) {
    for (int op = 0; op <= 23; ++op) {
      for (const int mode : {0, 1, 2, -1}) {
        // Images of a type without an element size get a buffer of 8 bytes an element.
        const int bits = type < TYP_COUNT ? GetDizTypeBits(type) : 64;
        DizImg src{3, 2, 0, 1, type, 0, nullptr, nullptr}, dst = src;
        // 48 bytes hold two rows of three 8-byte elements, the largest case here.
        std::vector<uint8_t> src_bytes(48, 0x11), dst_bytes(48, 0x77);
        // Rounded up to whole bytes: three one-bit pixels need one byte.
        src.stride = dst.stride = (3 * bits + 7) / 8;
        src.data = src_bytes.data();
        dst.data = dst_bytes.data();
        const int expected = ExpectedStatus(op, mode, type);
        ASSERT_EQ(OperateImageUnary(&dst, &src, op, mode), expected) << "type " << type << " op " << op << " mode " << mode;
        if (expected != 0) {
          EXPECT_EQ(dst_bytes, std::vector<uint8_t>(48, 0x77)) << "written on refusal";
        }
      }
    }
  }
}

TEST(UnaryStatus, ChecksInTheirOrder) {
  TestImage src(4, 3, 2, TYP_INT16), dst(4, 3, 2, TYP_INT16);
  DizImg s = *src.get(), d = *dst.get();
  EXPECT_EQ(OperateImageUnary(nullptr, &s, UNOP_NEG, 0), BAD_ARGS);
  EXPECT_EQ(OperateImageUnary(&d, nullptr, UNOP_NEG, 0), BAD_ARGS);
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type.
  for (auto change : {+[](DizImg& x) { x.width = 5; }, +[](DizImg& x) { x.element_type = TYP_UINT16; },
                      +[](DizImg& x) { x.channels = 1; }, +[](DizImg& x) { x.extra = &x; }}) {
    // Each change starts from a fresh copy, so just one field differs from the valid header at a
    // time.
    DizImg other = d;
    change(other);
    EXPECT_EQ(OperateImageUnary(&other, &s, UNOP_NEG, 0), BAD_ARGS);
  }
  DizImg kind = d, kind_src = s;
  // Both headers get the same kind, so the answer comes from the kind and not from a mismatch
  // between them.
  kind.memory_kind = kind_src.memory_kind = 2;
  EXPECT_EQ(OperateImageUnary(&kind, &kind_src, UNOP_NEG, 0), NOT_IMPLEMENTED);
  DizImg no_pixels = s;
  no_pixels.data = nullptr;
  EXPECT_EQ(OperateImageUnary(&d, &no_pixels, UNOP_NEG, 0), BAD_ARGS);
  DizImg tall = d, tall_src = s;
  tall.height = tall_src.height = -1;
  EXPECT_EQ(OperateImageUnary(&tall, &tall_src, UNOP_NEG, 0), BAD_ARGS);
  DizImg empty = d, empty_src = s;
  empty.width = empty_src.width = 0;
  // Code 99 with mode 7 has no rule, yet the answer is 0: an empty image is accepted before the
  // code and mode are judged.
  EXPECT_EQ(OperateImageUnary(&empty, &empty_src, 99, 7), 0);
  DizImg negative = d, negative_src = s;
  negative.element_type = negative_src.element_type = -6;
  negative.channels = negative_src.channels = 1;
  // The expected status is the negative element type itself, handed back unchanged.
  EXPECT_EQ(OperateImageUnary(&negative, &negative_src, UNOP_NEG, 0), -6);
}

}  // namespace
}  // namespace mergetest

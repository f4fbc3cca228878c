// LinTransformImageEx on worked examples: mixing, reducing and spreading channels, rounding and
// saturation of every destination type in single and double precision, NaN and infinite
// coefficients and shifts, the 64-bit extremes, blocked against fused sums; then every pair
// against an independent model and, with one channel on each side, against LinTransformImage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nyrimgprc/lintransform.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"
#include "test_lintransform_matrix_model.h"
#include "test_lintransform_model.h"

namespace {

using lin_model::I;
using lin_model::Number;
using lin_model::Pow2;
using lin_model::R;
using tro_test::TestImage;

// The tables and helpers below name the destination type first and the source type second, as
// LinTransformImageEx does with its images. Swapping two codes in a row still compiles, since both
// are plain ints.
constexpr int U8 = TYP_UINT8, U16 = TYP_UINT16, U32 = TYP_UINT32, U64 = TYP_UINT64, I8 = TYP_INT8, I16 = TYP_INT16,
              I32 = TYP_INT32, I64 = TYP_INT64, F32 = TYP_REAL32, F64 = TYP_REAL64;
// The pair tests run this list once for destinations and once for sources, so its ten types give
// 100 pairs. A type added here is fed through ValuesFor and the lin_model helpers as well, so they
// have to know it.
constexpr int kMatrixTypes[] = {U8, U16, U32, U64, I8, I16, I32, I64, F32, F64};

using tro_test::kInf;
using tro_test::kNaN;
// The largest float below one half. Adding 0.5 in single precision gives 1 - 2^-25, a tie between
// 1 - 2^-24 and 1 that goes to the even 1, so 1 is stored. In double precision the same sum is
// exact and truncates to 0.
const double kFloatBelowHalf = 0.5 - std::ldexp(1.0, -25);  // 0.49999997
// The same tie in double precision: 0.5 added gives 1 - 2^-54, which rounds to 1. The subtraction
// itself is exact, because doubles just below one half are 2^-54 apart.
const double kDoubleBelowHalf = 0.5 - std::ldexp(1.0, -54);

using lin_model::PairName;

// One pixel through the entry: the destination's channels against `expected`.
void ExpectPixel(int dst_type, int src_type, const std::vector<Number>& pixel,
                 const std::vector<std::vector<double>>& rows, const std::vector<double>& shifts,
                 const std::vector<Number>& expected) {
  // The arguments' sizes are the matrix's shape: one row per destination channel, one coefficient
  // per source channel. Each row must be as long as `pixel`, and `shifts` and `expected` as long
  // as `rows`; nothing here checks it.
  const int src_channels = static_cast<int>(pixel.size()), dst_channels = static_cast<int>(rows.size());
  TestImage src(1, 1, src_channels, src_type), dst(1, 1, dst_channels, dst_type, 3);
  // The pixel is written as raw elements of the source type, one after another, so each Number has
  // to be representable in `src_type` for the case to test the value it names.
  for (int k = 0; k < src_channels; ++k)
    lin_model::PutElement(src.Row(0) + k * lin_model::ElementBytes(src_type), src_type, pixel[k]);
  // The entry takes an array of pointers to rows, not one flat matrix. The pointers refer into
  // `rows`, which the caller keeps alive until this function returns.
  std::vector<const double*> row_pointers;
  for (const auto& row : rows) row_pointers.push_back(row.data());
  // ASSERT_EQ leaves only this helper. A call that returns nonzero skips the comparison of its
  // channels, and the calling test goes on with its next case.
  ASSERT_EQ(LinTransformImageEx(dst.get(), src.get(), row_pointers.data(), shifts.data()), 0);
  // EXPECT_TRUE, not ASSERT_TRUE, so one wrong channel does not hide the others; in the mixing
  // cases the pattern of wrong channels tells whether a row, a shift or a source element went
  // astray.
  for (int j = 0; j < dst_channels; ++j) {
    lin_model::Bytes want{};
    lin_model::PutElement(want.data(), dst_type, expected[j]);
    const uint8_t* got = dst.Row(0) + j * lin_model::ElementBytes(dst_type);
    EXPECT_TRUE(lin_model::SameElement(dst_type, got, want.data()))
        << "channel " << j << ": " << lin_model::ShowElement(dst_type, got) << ", expected "
        << lin_model::ShowElement(dst_type, want.data());
  }
}

// One source channel into one destination channel: source value x coefficient + shift.
struct OneChannelCase {
  const char* name;
  // The pair also decides the working precision. The shift 0.49999997 is expected as 1 in Int16
  // from Int8, worked in single precision, and as 0 in Int16 from Uint32, worked in double.
  int dst_type, src_type;
  // Integers go through I() and reals through R(). A double could not tell 2^53 + 1 from 2^53, so
  // the 64-bit cases would lose their point if written as reals.
  Number value;
  // Doubles even where the pair works in single precision. There 1e39 becomes an infinity, and
  // infinity times a zero source is NaN: Uint16 into Uint8 expects 0. Uint32 into Uint8 works in
  // double, the product is 0, and the shift 7.3 gives 7.
  double coefficient, shift;
  // A NaN sum is expected as 0 in the unsigned types, as the lowest value in Int8, Int16 and
  // Int32, but as the highest, 2^63 - 1, in Int64. Real destinations keep the NaN.
  Number expected;
};

// With a zero source and a zero coefficient the sum is exactly the shift, so a case can hand any
// value to the rounding step. It stays above the table, as do the constants near one half: objects
// of one file are initialized in order of definition, and the table copies them.
const Number kZero = I(0);

// The Int64 identity rows follow from adding the half in double precision. 2^52 + 1 plus 0.5 lies
// between two doubles and ties to the even 2^52 + 2; 2^53 - 1 plus 0.5 ties to 2^53; 2^52 - 1 plus
// 0.5 is exact and truncates back to 2^52 - 1. 2^53 + 1 is already 2^53 once converted to a
// double. Likewise 2^63 - 1 converts to 2^63, which Uint64 stores as it is and Int64 saturates to
// 2^63 - 1.
const OneChannelCase kOneChannelCases[] = {
    // Halves away from zero, saturation; the sum is the shift.
    {"2.5 Uint8", U8, U8, kZero, 0, 2.5, I(3)},
    {"3.49 Uint8", U8, U8, kZero, 0, 3.49, I(3)},
    {"254.5 Uint8", U8, U8, kZero, 0, 254.5, I(255)},
    {"255.4 Uint8", U8, U8, kZero, 0, 255.4, I(255)},
    {"300 Uint8", U8, U8, kZero, 0, 300, I(255)},
    {"-0.5 Uint8", U8, U8, kZero, 0, -0.5, I(0)},
    {"-1000 Uint8", U8, U8, kZero, 0, -1000, I(0)},
    {"-0.5 Int8", I8, U8, kZero, 0, -0.5, I(-1)},
    {"-2.5 Int8", I8, U8, kZero, 0, -2.5, I(-3)},
    {"127.4 Int8", I8, U8, kZero, 0, 127.4, I(127)},
    {"-127.4 Int8", I8, U8, kZero, 0, -127.4, I(-127)},
    {"-127.5 Int8", I8, U8, kZero, 0, -127.5, I(-128)},
    {"-128.4 Int8", I8, U8, kZero, 0, -128.4, I(-128)},
    {"2.5 Int16", I16, U16, kZero, 0, 2.5, I(3)},
    {"-2.5 Int16", I16, U16, kZero, 0, -2.5, I(-3)},
    {"-0.5 Int16", I16, U16, kZero, 0, -0.5, I(-1)},
    {"40000 Int16", I16, U16, kZero, 0, 40000, I(32767)},
    {"-40000 Int16", I16, U16, kZero, 0, -40000, I(-32768)},
    {"32766.5 Int16", I16, U16, kZero, 0, 32766.5, I(32767)},
    {"-32767.4 Int16", I16, U16, kZero, 0, -32767.4, I(-32767)},
    {"-32767.6 Int16", I16, U16, kZero, 0, -32767.6, I(-32768)},
    {"2.5 Uint16", U16, U16, kZero, 0, 2.5, I(3)},
    {"-0.4 Uint16", U16, U16, kZero, 0, -0.4, I(0)},
    {"-2.5 Uint16", U16, U16, kZero, 0, -2.5, I(0)},
    {"65534.5 Uint16", U16, U16, kZero, 0, 65534.5, I(65535)},
    {"70000 Uint16", U16, U16, kZero, 0, 70000, I(65535)},
    {"2.5 Uint32", U32, U32, kZero, 0, 2.5, I(3)},
    {"-2.5 Uint32", U32, U32, kZero, 0, -2.5, I(0)},
    {"0.4 Uint32", U32, U32, kZero, 0, 0.4, I(0)},
    {"-0.4 Uint32", U32, U32, kZero, 0, -0.4, I(0)},
    {"4294967294.5 Uint32", U32, U32, kZero, 0, 4294967294.5, I(4294967295)},
    {"4294967295.4 Uint32", U32, U32, kZero, 0, 4294967295.4, I(4294967295)},
    {"-2.5 Int32", I32, I32, kZero, 0, -2.5, I(-3)},
    {"-0.4 Int32", I32, I32, kZero, 0, -0.4, I(0)},
    {"2147483646.5 Int32", I32, I32, kZero, 0, 2147483646.5, I(2147483647)},
    {"2147483647.4 Int32", I32, I32, kZero, 0, 2147483647.4, I(2147483647)},
    {"-2147483647.4 Int32", I32, I32, kZero, 0, -2147483647.4, I(-2147483647)},
    {"-2147483647.6 Int32", I32, I32, kZero, 0, -2147483647.6, I(-2147483647 - 1)},
    {"2.5 Uint64", U64, I64, kZero, 0, 2.5, I(3)},
    {"-2.5 Uint64", U64, I64, kZero, 0, -2.5, I(0)},
    {"-2.5 Int64", I64, I64, kZero, 0, -2.5, I(-3)},
    {"2^63 Uint64", U64, I64, kZero, 0, std::ldexp(1.0, 63), I(Pow2(63))},
    {"2^63 Int64", I64, I64, kZero, 0, std::ldexp(1.0, 63), I(Pow2(63) - 1)},
    {"2^64 Uint64", U64, U8, kZero, 0, std::ldexp(1.0, 64), I(Pow2(64) - 1)},
    // The half is added in the working precision.
    {"0.49999997 single, Uint8", U8, U16, kZero, 0, kFloatBelowHalf, I(1)},
    {"0.49999997 single, Uint16", U16, U16, kZero, 0, kFloatBelowHalf, I(1)},
    {"0.49999997 single, Int16", I16, I8, kZero, 0, kFloatBelowHalf, I(1)},
    {"0.49999997 double, Int16", I16, U32, kZero, 0, kFloatBelowHalf, I(0)},
    {"0.49999997 double, Uint8", U8, I64, kZero, 0, kFloatBelowHalf, I(0)},
    {"0.5 - 2^-54 double, Uint8", U8, U32, kZero, 0, kDoubleBelowHalf, I(1)},
    {"0.5 - 2^-54 double, Int32", I32, I32, kZero, 0, kDoubleBelowHalf, I(1)},
    {"-(0.5 - 2^-54) double, Int32", I32, I32, kZero, 0, -kDoubleBelowHalf, I(-1)},
    {"-(0.5 - 2^-54) double, Uint32", U32, I32, kZero, 0, -kDoubleBelowHalf, I(0)},
    {"0.5 - 2^-54 double, Int64", I64, U8, kZero, 0, kDoubleBelowHalf, I(1)},
    {"-(0.5 - 2^-54) double, Int64", I64, U8, kZero, 0, -kDoubleBelowHalf, I(-1)},
    {"-(0.5 - 2^-54) double, Uint64", U64, U8, kZero, 0, -kDoubleBelowHalf, I(0)},
    // NaN and infinite shifts.
    {"NaN shift Uint8", U8, U8, kZero, 0, kNaN, I(0)},
    {"NaN shift Int8", I8, U32, kZero, 0, kNaN, I(-128)},
    {"NaN shift Uint16", U16, U16, kZero, 0, kNaN, I(0)},
    {"NaN shift Int16", I16, I16, kZero, 0, kNaN, I(-32768)},
    {"NaN shift Uint32", U32, U8, kZero, 0, kNaN, I(0)},
    {"NaN shift Int32", I32, U8, kZero, 0, kNaN, I(-2147483647 - 1)},
    {"NaN shift Uint64", U64, U8, kZero, 0, kNaN, I(0)},
    {"NaN shift Int64", I64, U8, kZero, 0, kNaN, I(Pow2(63) - 1)},
    {"NaN shift Real32", F32, U8, kZero, 0, kNaN, R(kNaN)},
    {"NaN shift Real64", F64, U8, kZero, 0, kNaN, R(kNaN)},
    {"+inf shift Uint8", U8, U8, kZero, 0, kInf, I(255)},
    {"+inf shift Int8", I8, I8, kZero, 0, kInf, I(127)},
    {"+inf shift Uint16", U16, F32, kZero, 0, kInf, I(65535)},
    {"+inf shift Int16", I16, F64, kZero, 0, kInf, I(32767)},
    {"+inf shift Uint32", U32, U8, kZero, 0, kInf, I(4294967295)},
    {"+inf shift Int32", I32, U8, kZero, 0, kInf, I(2147483647)},
    {"+inf shift Uint64", U64, U8, kZero, 0, kInf, I(Pow2(64) - 1)},
    {"+inf shift Int64", I64, U8, kZero, 0, kInf, I(Pow2(63) - 1)},
    {"-inf shift Uint8", U8, U8, kZero, 0, -kInf, I(0)},
    {"-inf shift Int8", I8, I8, kZero, 0, -kInf, I(-128)},
    {"-inf shift Int16", I16, U16, kZero, 0, -kInf, I(-32768)},
    {"-inf shift Int32", I32, U8, kZero, 0, -kInf, I(-2147483647 - 1)},
    {"-inf shift Uint64", U64, U8, kZero, 0, -kInf, I(0)},
    {"-inf shift Int64", I64, U8, kZero, 0, -kInf, I(-Pow2(63))},
    {"1e39 shift single, Real32", F32, U8, kZero, 0, 1e39, R(kInf)},
    {"1e39 shift double, Real32", F32, F64, kZero, 0, 1e39, R(kInf)},
    // NaN and infinite coefficients against a zero source element: NaN in that channel.
    {"NaN coefficient Uint8", U8, U8, kZero, kNaN, 5, I(0)},
    {"NaN coefficient Int8", I8, U8, kZero, kNaN, 5, I(-128)},
    {"NaN coefficient Int32", I32, I32, kZero, kNaN, 5, I(-2147483647 - 1)},
    {"NaN coefficient Int64", I64, I64, kZero, kNaN, 5, I(Pow2(63) - 1)},
    {"inf coefficient x 0 Uint64", U64, U64, kZero, kInf, 5, I(0)},
    {"inf coefficient x 0 Int16", I16, I16, kZero, kInf, 5, I(-32768)},
    {"inf coefficient x 1 Int16", I16, I16, I(1), kInf, 5, I(32767)},
    {"-inf coefficient x 1 Uint32", U32, U16, I(1), -kInf, 5, I(0)},
    // 1e39 is an infinity as a float, a number as a double.
    {"1e39 x 0 single, Uint8", U8, U16, kZero, 1e39, 7.3, I(0)},
    {"1e39 x 0 double, Uint8", U8, U32, kZero, 1e39, 7.3, I(7)},
    {"1e39 x 0 single, Uint16", U16, U16, kZero, 1e39, 7.3, I(0)},
    {"1e39 x 0 single, Int16", I16, U16, kZero, 1e39, 7.3, I(-32768)},
    {"1e39 x 0 double, Int16", I16, I32, kZero, 1e39, 7.3, I(7)},
    {"0.1 single, Real32", F32, U8, I(1), 0, 0.1, R(0.1f)},
    // NaN and infinite source elements whatever the coefficient.
    {"NaN source x 0, Uint32", U32, F32, R(kNaN), 0, 5, I(0)},
    {"NaN source x 0, Int32", I32, F64, R(kNaN), 0, 5, I(-2147483647 - 1)},
    {"NaN source x 0, Int64", I64, F32, R(kNaN), 0, 5, I(Pow2(63) - 1)},
    {"inf source x 0, Int32", I32, F32, R(kInf), 0, 5, I(-2147483647 - 1)},
    {"inf source x 0, Uint8", U8, F64, R(kInf), 0, 5, I(0)},
    {"beyond single range into Real32", F32, F64, R(1e300), 1, 0, R(kInf)},
    // The 64-bit extremes.
    {"Uint64 2^63 into Uint8", U8, U64, I(Pow2(63)), 1, 0, I(255)},
    {"Uint64 2^63 into Int8", I8, U64, I(Pow2(63)), 1, 0, I(127)},
    {"Int64 -2^63 into Uint8", U8, I64, I(-Pow2(63)), 1, 0, I(0)},
    {"Int64 -2^63 into Int8", I8, I64, I(-Pow2(63)), 1, 0, I(-128)},
    {"Int64 identity 2^52", I64, I64, I(Pow2(52)), 1, 0, I(Pow2(52))},
    {"Int64 identity 2^52 + 1", I64, I64, I(Pow2(52) + 1), 1, 0, I(Pow2(52) + 2)},
    {"Int64 identity -(2^52 + 1)", I64, I64, I(-Pow2(52) - 1), 1, 0, I(-Pow2(52) - 2)},
    {"Int64 identity 2^53 - 1", I64, I64, I(Pow2(53) - 1), 1, 0, I(Pow2(53))},
    {"Int64 identity 2^52 - 1", I64, I64, I(Pow2(52) - 1), 1, 0, I(Pow2(52) - 1)},
    {"Int64 identity 2^53 + 1", I64, I64, I(Pow2(53) + 1), 1, 0, I(Pow2(53))},
    {"Int64 identity -2^63", I64, I64, I(-Pow2(63)), 1, 0, I(-Pow2(63))},
    {"Int64 identity 2^63 - 1", I64, I64, I(Pow2(63) - 1), 1, 0, I(Pow2(63) - 1)},
    {"Int64 -2^63 into Uint64", U64, I64, I(-Pow2(63)), 1, 0, I(0)},
    {"Int64 2^63 - 1 into Uint64", U64, I64, I(Pow2(63) - 1), 1, 0, I(Pow2(63))},
    {"Uint64 identity 2^53 + 1", U64, U64, I(Pow2(53) + 1), 1, 0, I(Pow2(53))},
    {"Uint64 identity 2^64 - 1", U64, U64, I(Pow2(64) - 1), 1, 0, I(Pow2(64) - 1)},
    {"Uint64 2^64 - 1 into Int64", I64, U64, I(Pow2(64) - 1), 1, 0, I(Pow2(63) - 1)},
    {"Uint64 2^64 - 1 into Uint32", U32, U64, I(Pow2(64) - 1), 1, 0, I(4294967295)},
    {"Uint32 identity 4294967295", U32, U32, I(4294967295), 1, 0, I(4294967295)},
    {"Uint32 4294967295 into Int32", I32, U32, I(4294967295), 1, 0, I(2147483647)},
};

TEST(LinTransformMatrix, OneChannelCases) {
  for (const OneChannelCase& c : kOneChannelCases) {
    // A failure is reported from inside ExpectPixel, at the same place for every case, so the
    // trace is what names the case and its pair.
    SCOPED_TRACE(std::string(c.name) + ", " + PairName(c.dst_type, c.src_type));
    ExpectPixel(c.dst_type, c.src_type, {c.value}, {{c.coefficient}}, {c.shift}, {c.expected});
  }
}

// Several channels on either side.
struct MixCase {
  const char* name;
  int dst_type, src_type;
  std::vector<Number> pixel;
  // rows[j][k] is the weight of source channel k in destination channel j. In the 1 to 3 case, a
  // source of 100 with rows {1}, {2}, {-1} and shifts 0, 0, 300 gives 100, 200 and 200.
  std::vector<std::vector<double>> rows;
  std::vector<double> shifts;
  std::vector<Number> expected;
};

// Channel 0 of `channels` holds `value`, the others 0.
std::vector<Number> Lone(int channels, int at, Number value) {
  std::vector<Number> pixel(static_cast<size_t>(channels), kZero);
  // `at` must be within 0 to channels - 1. It places the only nonzero element either in a full
  // block or among the channels left over, which is what the blocked and fused cases tell apart.
  pixel[at] = value;
  return pixel;
}
std::vector<double> LoneRow(int channels, int at, double value) {
  // To be used with the same `at` as Lone. Every other product is then 0 x 0, so the sum is one
  // product plus the shift and shows directly how that product was rounded.
  std::vector<double> row(static_cast<size_t>(channels), 0.0);
  row[at] = value;
  return row;
}

// The grey weights on a Real32 pixel, each step fused in double precision.
double GreyOf(float r, float g, float b) {
  // The innermost call is channel 0 and the outermost channel 2. Each step rounds once, so another
  // order could change the last bit. The braces widen the floats to double before they are
  // multiplied.
  return std::fma(double{b}, 0.114, std::fma(double{g}, 0.587, std::fma(double{r}, 0.299, 0.0)));
}

// Blocked against fused: (2^20 + 2^-20)(2^20 - 2^-20) is 2^40 - 2^-40, 2^40 as a rounded
// product; with the shift 0.5 - 2^40 the blocked sum is 0.5, the fused one 0.5 - 2^-40. In single
// precision (1 + 2^-12)^2 rounds to 1 + 2^-11, the fused sum with -(1 + 2^-11) keeps 2^-24.
const double kWideA = std::ldexp(1.0, 20) + std::ldexp(1.0, -20), kWideB = std::ldexp(1.0, 20) - std::ldexp(1.0, -20);
// The shift has to be in the sum already when the product is fused to it; a product rounded on its
// own is 2^40 and the 2^-40 is gone. The 0.5 puts the two results on either side of a rounding
// step: Uint32 stores 1 for 0.5 and 0 for 0.5 - 2^-40.
const double kWideShift = 0.5 - std::ldexp(1.0, 40);
// The exact square is 1 + 2^-11 + 2^-24. Floats just above 1 are 2^-23 apart, so the last term is
// a tie and is dropped towards the even neighbour. The square needs only 25 bits, so a double
// holds it whole.
const double kNarrowA = 1 + std::ldexp(1.0, -12), kNarrowShift = -(1 + std::ldexp(1.0, -11));

std::vector<MixCase> MixCases() {
  // 0.3f and 1.0f / 3 fill the float's significand, so their products with the grey weights do not
  // fit a double exactly and the expected value depends on how each step rounds.
  const float r = 0.8125f, g = 0.3f, b = 1.0f / 3;
  // Worked sums: 10 x 0.5 + 20 x 0.25 + 30 x 0.25 is 17.5, stored as 18; 10 x 0.25 + 20 x 0.5 + 31
  // x 0.25 is 20.25, stored as 20. A NaN source element reaches even a row whose weight for it is
  // 0, because NaN x 0 is NaN, while a NaN shift touches only its own row.
  std::vector<MixCase> cases = {
      {"3 to 1 Uint8", U8, U8, {I(10), I(20), I(30)}, {{0.5, 0.25, 0.25}}, {0}, {I(18)}},
      {"1 to 3 Uint8", U8, U8, {I(100)}, {{1}, {2}, {-1}}, {0, 0, 300}, {I(100), I(200), I(200)}},
      {"3 to 1 Uint32", U32, I32, {I(10), I(20), I(31)}, {{0.25, 0.5, 0.25}}, {0}, {I(20)}},
      {"3 to 1 Int32", I32, U8, {I(10), I(20), I(31)}, {{0.25, 0.5, 0.25}}, {0}, {I(20)}},
      {"3 to 1 Uint64", U64, I16, {I(10), I(20), I(31)}, {{0.25, 0.5, 0.25}}, {0}, {I(20)}},
      {"3 to 1 Int64", I64, F32, {I(10), I(20), I(31)}, {{0.25, 0.5, 0.25}}, {0}, {I(20)}},
      {"grey weights Real64 from Real32", F64, F32, {R(r), R(g), R(b)}, {{0.299, 0.587, 0.114}}, {0},
       {R(GreyOf(r, g, b))}},
      {"Int64 spread into Real64", F64, I64, {I(10)}, {{1}, {2}, {-1}}, {0, 0, 0.5}, {R(10), R(20), R(-9.5)}},
      {"Int64 2^53 + 1 arrives as 2^53", F64, I64, {I(Pow2(53) + 1)}, {{1}, {2}, {-1}}, {0, 0, 0.5},
       {R(std::ldexp(1.0, 53)), R(std::ldexp(1.0, 54)), R(0.5 - std::ldexp(1.0, 53))}},
      {"NaN source spoils every channel", U8, F32, {R(1), R(kNaN)}, {{1, 0}, {0, 0}, {0, 1}}, {3, 4, 5},
       {I(0), I(0), I(0)}},
      {"NaN shift spoils its channel only", I8, U8, {I(3), I(4)}, {{1, 1}, {1, 0}}, {kNaN, 1}, {I(-128), I(4)}},
      {"2-channel swap", I16, I16, {I(-7), I(300)}, {{0, 1}, {1, 0}}, {0, 0}, {I(300), I(-7)}},
  };
  // Real64 sources: blocks of 4 from 4 channels on.
  for (const int dst : {U32, F64}) {
    // Real64 shows the difference of 2^-40 itself; Uint32 shows it only through rounding, as 1
    // against 0.
    const bool real = dst == F64;
    const Number blocked = real ? R(0.5) : I(1), fused = real ? R(0.5 - std::ldexp(1.0, -40)) : I(0);
    // Full blocks of 4 are taken from the front and the rest is fused one by one. Of 6 channels, 0
    // to 3 are blocked and 4 and 5 fused; of 9, only channel 8 is fused; 3 channels make no block
    // at all.
    for (const auto& [channels, at, expected] : std::vector<std::tuple<int, int, Number>>{
             {3, 0, fused}, {4, 0, blocked}, {6, 0, blocked}, {6, 4, fused}, {8, 7, blocked}, {9, 8, fused}}) {
      cases.push_back({"Real64 blocked or fused", dst, F64, Lone(channels, at, R(kWideA)),
                       {LoneRow(channels, at, kWideB)}, {kWideShift}, {expected}});
    }
  }
  // Real32 sources in single precision: blocks of 8 from 8 channels on. Into Int8 the shift moves
  // down by 1.5: the blocked sum -0.5 stores -1, the fused -0.5 + 2^-24 stores 0.
  for (const auto& [channels, at, is_blocked] : std::vector<std::tuple<int, int, bool>>{
           {7, 0, false}, {8, 0, true}, {8, 7, true}, {9, 0, true}, {9, 8, false}, {17, 16, false}, {16, 15, true}}) {
    // The blocked product is 1 + 2^-11 and cancels against the shift to 0; the fused one leaves
    // 2^-24. Of 17 channels, two blocks cover 0 to 15 and channel 16 is left over.
    cases.push_back({"Real32 blocked or fused", F32, F32, Lone(channels, at, R(kNarrowA)),
                     {LoneRow(channels, at, kNarrowA)}, {kNarrowShift},
                     {is_blocked ? R(0) : R(std::ldexp(1.0, -24))}});
    // The shift is 0.5 lower here, -(1.5 + 2^-11), which a float holds exactly. The sum lands on
    // the halfway point -0.5 or just above it, and halves go away from zero, so the stored values
    // differ by one.
    cases.push_back({"Real32 blocked or fused into Int8", I8, F32, Lone(channels, at, R(kNarrowA)),
                     {LoneRow(channels, at, kNarrowA)}, {kNarrowShift - 0.5},
                     {is_blocked ? I(-1) : I(0)}});
  }
  // Real32 sources in double precision always fuse: the product is exact there.
  cases.push_back({"Real32 in double precision fuses", F64, F32, Lone(8, 0, R(kNarrowA)), {LoneRow(8, 0, kNarrowA)},
                   {kNarrowShift}, {R(std::ldexp(1.0, -24))}});
  return cases;
}

TEST(LinTransformMatrix, MixCases) {
  for (const MixCase& c : MixCases()) {
    // The blocked and fused cases share their names, so the trace adds the number of source
    // channels, which decides how many blocks there are.
    SCOPED_TRACE(std::string(c.name) + ", " + PairName(c.dst_type, c.src_type) + ", " +
                 std::to_string(c.pixel.size()) + " source channels");
    ExpectPixel(c.dst_type, c.src_type, c.pixel, c.rows, c.shifts, c.expected);
  }
}

// Values every pair meets: integers around the bounds, halves, and for real sources NaN,
// infinities, signed zeros and numbers beyond every integer range.
std::vector<Number> ValuesFor(int type) {
  std::vector<Number> values;
  // The literals are doubles and are narrowed when stored as Real32: 2147483647.5 becomes 2^31
  // there, and 1e-40 a subnormal. 1e19 fits Uint64 but not Int64, so it separates those two
  // bounds.
  if (lin_model::IsRealType(type)) {
    for (const double v : {0.0, -0.0, 0.5, -0.5, 2.5, -2.5, 0.49999997, 127.5, 255.4, 65535.5, 2147483647.5,
                           -2147483648.5, 1e19, -1e19, 3e38, kNaN, kInf, -kInf, 1e-40})
      values.push_back(R(v));
    return values;
  }
  // Int128 holds both -1 and the top of Uint64 in one list. 2^24 + 1 and 2^53 + 1 are the first
  // integers that a float and a double cannot represent.
  for (const lin_model::Int128 v : {lin_model::Int128{0}, lin_model::Int128{1}, lin_model::Int128{3},
                                    lin_model::Int128{45}, lin_model::Int128{-1}, lin_model::Int128{-128},
                                    lin_model::MinOf(type), lin_model::MaxOf(type), lin_model::MaxOf(type) - 1,
                                    Pow2(24) + 1, Pow2(31) - 1, Pow2(53) + 1, Pow2(63) - 1})
    if (lin_model::Fits(type, I(v))) values.push_back(I(v));
  // The length depends on the type, since values that do not fit are left out, and a bound may
  // repeat a listed value, as -128 does for Int8. The list is never empty because 0 fits every
  // type; the model test takes indices modulo its size.
  return values;
}

TEST(LinTransformMatrix, OneChannelEqualsTheGlobalTransform) {
  const double coefficients[][2] = {{1, 0}, {0.7, -2}, {1.0 / 3, 0.5}, {-1.3, 10.1}, {255, 0}, {1e10, 0}, {kNaN, 1}};
  for (const int dst_type : kMatrixTypes)
    for (const int src_type : kMatrixTypes) {
      SCOPED_TRACE(PairName(dst_type, src_type));
      const std::vector<Number> values = ValuesFor(src_type);
      // One pixel per value, so every value meets every coefficient and shift below in both rows.
      const int width = static_cast<int>(values.size());
      TestImage src(width, 2, 1, src_type, 3, true);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < width; ++x)
          lin_model::PutElement(src.Row(y) + x * lin_model::ElementBytes(src_type), src_type, values[x]);
      for (const auto& [coefficient, shift] : coefficients) {
        TestImage ours(width, 2, 1, dst_type, 5), global(width, 2, 1, dst_type, 5);
        // The bindings refer to the elements of `coefficients` themselves, so their addresses
        // serve as a matrix of one row with one coefficient and as an array of one shift.
        const double* rows[] = {&coefficient};
        ASSERT_EQ(LinTransformImageEx(ours.get(), src.get(), rows, &shift), 0);
        ASSERT_EQ(LinTransformImage(global.get(), src.get(), coefficient, shift), 0);
        // Bytes are compared, not numbers: as numbers a NaN would differ from itself and -0.0
        // would equal 0.0. Both destinations are built with the same arguments, so only the two
        // transforms can make them differ.
        EXPECT_EQ(ours.bytes(), global.bytes()) << "coefficient " << coefficient << ", shift " << shift;
      }
    }
}

// Every pair at several channel counts on both sides, on views with gaps and bottom-up rows,
// against the model pixel by pixel.
TEST(LinTransformMatrix, EveryPairAgreesWithTheModel) {
  struct Shape {
    int dst_channels, src_channels;
  };
  // Destination channels come first. For Real64 sources, 4 channels make one block, 5 a block and
  // one left over, 12 three blocks. For Real32 sources in single precision, 8 make one block, 9
  // leave one over and 12 leave four.
  const Shape shapes[] = {{1, 1}, {1, 3}, {3, 1}, {3, 3}, {4, 4}, {2, 5}, {1, 8}, {3, 9}, {2, 12}};
  uint32_t seed = 1;
  for (const int dst_type : kMatrixTypes)
    for (const int src_type : kMatrixTypes)
      for (const Shape& shape : shapes) {
        SCOPED_TRACE(PairName(dst_type, src_type) + ", " + std::to_string(shape.src_channels) + " to " +
                     std::to_string(shape.dst_channels) + " channels");
        const std::vector<Number> values = ValuesFor(src_type);
        TestImage src(5, 3, shape.src_channels, src_type, 7, seed % 2 == 0);
        // The index moves by 7 per element, 3 per row and 1 per shape, so the contents are the
        // same on every run and a failure can be repeated.
        for (int y = 0; y < 3; ++y)
          for (int i = 0; i < 5 * shape.src_channels; ++i)
            lin_model::PutElement(src.Row(y) + i * lin_model::ElementBytes(src_type), src_type,
                                  values[(i * 7 + y * 3 + seed) % values.size()]);
        std::vector<std::vector<double>> rows(static_cast<size_t>(shape.dst_channels));
        std::vector<double> shifts;
        std::vector<const double*> row_pointers;
        for (int j = 0; j < shape.dst_channels; ++j) {
          // Weights change sign along a row: row 0 runs 0.37, 0.16, -0.05. Row 2 is a hundred
          // times larger, with 90 for channel 1, which drives narrow destinations into saturation.
          for (int k = 0; k < shape.src_channels; ++k) rows[j].push_back(((j + 1) * 0.37 - k * 0.21) * (j == 2 ? 100 : 1));
          shifts.push_back(j * 11.25 - 3.5);
          // Taken only once row j is complete, because push_back may move the row's elements and
          // leave an earlier pointer dangling.
          row_pointers.push_back(rows[j].data());
        }
        // With nine shapes per pair, seed % 2 alternates for a given shape from one pair to the
        // next, while seed % 3 stays the same for it in every pair. Adding or removing a shape
        // changes which shapes get which flag.
        TestImage dst(5, 3, shape.dst_channels, dst_type, 4, seed % 3 == 0);
        ++seed;
        ASSERT_EQ(LinTransformImageEx(dst.get(), src.get(), row_pointers.data(), shifts.data()), 0);
        const int dst_bytes = lin_model::ElementBytes(dst_type), src_bytes = lin_model::ElementBytes(src_type);
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 5; ++x)
            for (int j = 0; j < shape.dst_channels; ++j) {
              const uint8_t* pixel = src.Row(y) + x * shape.src_channels * src_bytes;
              // The model sees one row and one shift at a time, so it computes each destination
              // channel on its own from the whole source pixel.
              const lin_model::Bytes want = lin_matrix_model::Expected(dst_type, src_type, pixel, shape.src_channels,
                                                                       rows[j].data(), shifts[j]);
              const uint8_t* got = dst.Row(y) + (x * shape.dst_channels + j) * dst_bytes;
              // The first mismatch ends the whole test, so one broken pair does not print
              // thousands of lines; the trace and this message locate it.
              ASSERT_TRUE(lin_model::SameElement(dst_type, got, want.data()))
                  << "pixel " << x << ", row " << y << ", channel " << j << ": "
                  << lin_model::ShowElement(dst_type, got) << ", expected "
                  << lin_model::ShowElement(dst_type, want.data());
            }
      }
}

}  // namespace

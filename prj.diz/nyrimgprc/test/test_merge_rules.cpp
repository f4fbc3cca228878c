// The element rules of MergeImage at the edges of every element type: one table of worked
// cases per type. Each case fills a line long enough for vector steps and an element tail and
// runs as two full images, with the second operand as a one-channel 1 x 1 image, and with the
// 1 x 1 image as the first source (ordered codes keep the side of the value; the others compute
// f(x, v) with the full image's element first); the scalar-only kernels must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "nyrimgprc/nyrimgprc.h"
#include "nyrimgprc/src/arithmetic/merge-internal.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"
#include "test_merge_model.h"

namespace mergetest {
using namespace tro_test;
namespace {

using nyrimgprc::merge::MergeKernelsOf;

// long double holds every value of every element type exactly (64-bit mantissa).
struct RuleCase {
  // CheckRuleCases uses the code as an index into the kernel table, so a table may list only codes
  // that the element type supports.
  int op;
  // Both operands are cast to the element type. For integer types they must lie in its range,
  // since an out-of-range conversion from a floating value is undefined. For reals the cast may
  // round, as with 1/3.
  long double a;
  long double b;
  // The element as stored, after rounding, saturation or wrapping, not the mathematical result:
  // 200 + 100 in TYP_UINT8 is entered as 255.
  long double expected;
};

// Infinity and NaN belong in the real tables only, because neither converts to an integer type.
constexpr long double kLongInf = std::numeric_limits<long double>::infinity();
constexpr long double kLongNaN = std::numeric_limits<long double>::quiet_NaN();
// 2^63 is one above the largest int64_t, so the signed table uses it only negated, as the minimum.
constexpr long double kTwo63 = 9223372036854775808.0L;
// 2^64 - 1 needs all 64 mantissa bits. Without the L suffix the literal would be a double and
// round to 2^64, which no longer fits uint64_t.
constexpr long double kU64Max = 18446744073709551615.0L;
constexpr long double kI64Max = 9223372036854775807.0L;

// Serves the failure trace only. A code without a case here still runs and is reported as "?".
const char* OpName(int op) {
  switch (op) {
    case BIOP_MIN: return "MIN";
    case BIOP_MAX: return "MAX";
    case BIOP_ADD: return "ADD";
    case BIOP_DIF: return "DIF";
    case BIOP_ADF: return "ADF";
    case BIOP_MUL: return "MUL";
    case BIOP_AVG: return "AVG";
    case BIOP_EUC: return "EUC";
    case BIOP_DIV: return "DIV";
    case BIOP_SSQ: return "SSQ";
    case BIOP_POW: return "POW";
    case BIOP_AND: return "AND";
    case BIOP_OR: return "OR";
    case BIOP_XOR: return "XOR";
    default: return "?";
  }
}

// Stops at the first wrong element, since all elements have the same operands and one report says
// enough. The failure is not fatal, so the caller goes on to the other operand forms. The index
// tells where to look: for bytes, 0 to 63 are the vector steps and 64 to 66 the tail.
template <class T>
void ExpectAll(const TestImage& image, T expected, const char* path) {
  for (int64_t i = 0; i < image.RowElements(); ++i) {
    const T got = image.At<T>(0, i);
    // Plain == would reject a correct NaN and would take 0.0 for -0.0, and the real tables contain
    // both.
    if (!SameElement(got, expected)) {
      ADD_FAILURE() << path << ": element " << i << " is " << Show(got) << ", expected " << Show(expected);
      return;
    }
  }
}

// T has to be named by the caller, because the table is long double for every type. A wrong value
// is recorded and the run continues, but a nonzero status ends the function, and the remaining
// cases of that table are then not run.
template <class T>
void CheckRuleCases(const std::vector<RuleCase>& cases) {
  // 67 leaves a remainder of 3 when divided by 32, 16, 8 or 4, so wider elements, with fewer slots
  // to a vector, end in a tail of three as well.
  constexpr int kLength = 67;  // two 32-slot steps of bytes and a tail of three
  const auto& scalar_kernels = MergeKernelsOf<T, false>();
  for (const RuleCase& c : cases) {
    const T a = static_cast<T>(c.a), b = static_cast<T>(c.b), expected = static_cast<T>(c.expected);
    // ExpectAll knows neither the code nor the operands; the trace adds them to every failure
    // inside this iteration.
    SCOPED_TRACE(std::string(OpName(c.op)) + "(" + Show(a) + ", " + Show(b) + ")");
    TestImage first = RowImage(std::vector<T>(kLength, a)), second = RowImage(std::vector<T>(kLength, b));
    TestImage first_pixel = PixelImage<T>({a}), second_pixel = PixelImage<T>({b});
    TestImage dst(kLength, 1, 1, TypeCode<T>::kValue);

    ASSERT_EQ(MergeImage(dst.get(), first.get(), second.get(), c.op), 0);
    ExpectAll(dst, expected, "two lines");
    ASSERT_EQ(MergeImage(dst.get(), first.get(), second_pixel.get(), c.op), 0);
    ExpectAll(dst, expected, "value second");
    // With the pixel as first source, an unordered code computes f(line element, pixel value). So
    // b goes into the pixel and a into the line, which gives f(a, b) again. Without the exchange,
    // f(b, a) would be held against the value expected of f(a, b).
    if (IsOrdered(c.op)) {
      ASSERT_EQ(MergeImage(dst.get(), first_pixel.get(), second.get(), c.op), 0);
    } else {
      ASSERT_EQ(MergeImage(dst.get(), second_pixel.get(), first.get(), c.op), 0);
    }
    ExpectAll(dst, expected, "value first");

    std::vector<T> out(kLength);
    const std::vector<T> as(kLength, a), bs(kLength, b);
    // Reached only after MergeImage has accepted the code three times, so a code it refuses never
    // gets as far as indexing the table.
    scalar_kernels.line[c.op](out.data(), as.data(), bs.data(), kLength);
    // One element can stand for the line because every slot has the same operands. The last one is
    // taken because a kernel that ended early would leave the initial zero there.
    EXPECT_TRUE(SameElement(out[kLength - 1], expected)) << "scalar line kernel: " << Show(out[kLength - 1]);
  }
}

// Sums, products and powers saturate: 15 * 17 = 255 just fits, 16 * 16 = 256 is clipped. AVG and
// DIV round halves up: (1 + 2) / 2 gives 2, 10 / 4 gives 3, while 127 / 255 stays just below a
// half and gives 0. EUC drops the fraction: the root of 64800 is 254.56 and gives 254. Division by
// zero gives the maximum, except that 0 / 0 is 0.
TEST(MergeRules, Uint8) {
  CheckRuleCases<uint8_t>({
      {BIOP_MIN, 0, 255, 0},        {BIOP_MAX, 0, 255, 255},      {BIOP_ADD, 200, 100, 255},
      {BIOP_ADD, 1, 2, 3},          {BIOP_DIF, 100, 200, 0},      {BIOP_DIF, 200, 100, 100},
      {BIOP_ADF, 100, 200, 100},    {BIOP_ADF, 0, 255, 255},      {BIOP_MUL, 16, 16, 255},
      {BIOP_MUL, 15, 17, 255},      {BIOP_MUL, 15, 15, 225},      {BIOP_AVG, 1, 2, 2},
      {BIOP_AVG, 0, 1, 1},          {BIOP_AVG, 255, 255, 255},    {BIOP_AVG, 254, 255, 255},
      {BIOP_DIV, 7, 2, 4},          {BIOP_DIV, 1, 2, 1},          {BIOP_DIV, 255, 255, 1},
      {BIOP_DIV, 5, 3, 2},          {BIOP_DIV, 4, 3, 1},          {BIOP_DIV, 10, 4, 3},
      {BIOP_DIV, 128, 255, 1},      {BIOP_DIV, 127, 255, 0},      {BIOP_DIV, 255, 1, 255},
      {BIOP_DIV, 9, 0, 255},        {BIOP_DIV, 0, 0, 0},          {BIOP_EUC, 3, 4, 5},
      {BIOP_EUC, 180, 180, 254},    {BIOP_EUC, 255, 255, 255},    {BIOP_EUC, 0, 0, 0},
      {BIOP_SSQ, 10, 10, 200},      {BIOP_SSQ, 16, 0, 255},       {BIOP_SSQ, 15, 5, 250},
      {BIOP_SSQ, 255, 255, 255},    {BIOP_POW, 2, 7, 128},        {BIOP_POW, 2, 8, 255},
      {BIOP_POW, 3, 5, 243},        {BIOP_POW, 0, 0, 1},          {BIOP_POW, 0, 5, 0},
      {BIOP_POW, 255, 0, 1},        {BIOP_AND, 0xF0, 0x3C, 0x30}, {BIOP_OR, 0xF0, 0x3C, 0xFC},
      {BIOP_XOR, 0xF0, 0x3C, 0xCC},
  });
}

// The pairs sit on both sides of a limit: 255 * 257 = 65535 fits and 256 * 256 = 65536 saturates;
// 32767 / 65535 lies just under a half and gives 0, 32768 / 65535 just over and gives 1. The sum
// behind AVG(65535, 65534) is 131069, so it must be formed in more than 16 bits.
TEST(MergeRules, Uint16) {
  CheckRuleCases<uint16_t>({
      {BIOP_ADD, 65535, 1, 65535},     {BIOP_DIF, 0, 1, 0},            {BIOP_ADF, 0, 65535, 65535},
      {BIOP_MUL, 256, 256, 65535},     {BIOP_MUL, 255, 257, 65535},    {BIOP_MUL, 256, 255, 65280},
      {BIOP_AVG, 65535, 65534, 65535}, {BIOP_SSQ, 256, 0, 65535},      {BIOP_SSQ, 255, 0, 65025},
      {BIOP_EUC, 300, 400, 500},       {BIOP_EUC, 65535, 65535, 65535}, {BIOP_POW, 255, 2, 65025},
      {BIOP_POW, 2, 16, 65535},        {BIOP_POW, 2, 15, 32768},       {BIOP_DIV, 65535, 2, 32768},
      {BIOP_DIV, 65535, 3, 21845},     {BIOP_DIV, 32767, 65535, 0},    {BIOP_DIV, 32768, 65535, 1},
      {BIOP_DIV, 5, 2, 3},             {BIOP_DIV, 7, 0, 65535},        {BIOP_DIV, 0, 0, 0},
      {BIOP_XOR, 0xFF00, 0x0FF0, 0xF0F0},
  });
}

// From 32 bits on, ADD, DIF, MUL and SSQ wrap modulo 2^32 instead of saturating: 65536 * 65536
// gives 0. POW, EUC and division by zero still saturate, so 2^32 as a power gives 4294967295. AVG
// must not lose the carry of its 33-bit sum.
TEST(MergeRules, Uint32) {
  CheckRuleCases<uint32_t>({
      {BIOP_ADD, 4294967295.0L, 1, 0},
      {BIOP_DIF, 0, 1, 4294967295.0L},
      {BIOP_ADF, 0, 4294967295.0L, 4294967295.0L},
      {BIOP_MUL, 65536, 65536, 0},
      {BIOP_MUL, 65535, 65537, 4294967295.0L},
      {BIOP_AVG, 4294967295.0L, 4294967294.0L, 4294967295.0L},
      {BIOP_AVG, 4294967295.0L, 4294967295.0L, 4294967295.0L},
      {BIOP_SSQ, 65536, 0, 0},
      {BIOP_SSQ, 65535, 1, 4294836226.0L},
      {BIOP_EUC, 2147483648.0L, 0, 2147483648.0L},
      {BIOP_EUC, 4294967295.0L, 4294967295.0L, 4294967295.0L},
      {BIOP_POW, 2, 31, 2147483648.0L},
      {BIOP_POW, 2, 32, 4294967295.0L},
      {BIOP_DIV, 4294967295.0L, 2, 2147483648.0L},
      {BIOP_DIV, 4294967295.0L, 4294967295.0L, 1},
      {BIOP_DIV, 1, 0, 4294967295.0L},
  });
}

// A signed comparison would see 2^63 as negative and fail the MIN and MAX rows. The wrapped
// results follow from the remainder modulo 2^64: 4294967297 squared is 2^64 + 2^33 + 1, which
// leaves 8589934593. 10^19 is still below 2^64, so that power must come out exact.
TEST(MergeRules, Uint64) {
  CheckRuleCases<uint64_t>({
      {BIOP_MIN, kTwo63, 1, 1},
      {BIOP_MAX, kTwo63, 1, kTwo63},
      {BIOP_ADD, kU64Max, 1, 0},
      {BIOP_DIF, 0, 1, kU64Max},
      {BIOP_ADF, 0, kU64Max, kU64Max},
      {BIOP_MUL, 4294967296.0L, 4294967296.0L, 0},
      {BIOP_MUL, kTwo63, 3, kTwo63},
      {BIOP_AVG, kU64Max, kU64Max - 1, kU64Max},
      {BIOP_SSQ, 4294967297.0L, 0, 8589934593.0L},
      {BIOP_POW, 2, 63, kTwo63},
      {BIOP_POW, 10, 19, 10000000000000000000.0L},
      {BIOP_POW, 2, 64, kU64Max},
      {BIOP_EUC, kTwo63, 0, kTwo63},
      {BIOP_EUC, kU64Max, kU64Max, kU64Max},
      {BIOP_DIV, kU64Max, 2, kTwo63},
      {BIOP_DIV, kU64Max, kU64Max, 1},
      {BIOP_DIV, 5, 0, kU64Max},
      {BIOP_DIV, 0, 0, 0},
      {BIOP_AND, kU64Max, kTwo63, kTwo63},
  });
}

TEST(MergeRules, Int8) {
  CheckRuleCases<int8_t>({
      {BIOP_MIN, -128, 127, -128}, {BIOP_MAX, -128, 127, 127},   {BIOP_ADD, 100, 100, 127},
      {BIOP_ADD, -100, -100, -128}, {BIOP_DIF, 0, -128, 127},    {BIOP_DIF, -128, 1, -128},
      {BIOP_ADF, -128, 127, 127},  {BIOP_ADF, 127, -128, 127},   {BIOP_ADF, -5, 5, 10},
      {BIOP_MUL, -128, -1, 127},   {BIOP_MUL, -128, 1, -128},    {BIOP_MUL, 64, -2, -128},
      {BIOP_MUL, 64, 2, 127},      {BIOP_AVG, -1, -2, -1},       {BIOP_AVG, 127, 127, 127},
      {BIOP_AVG, -128, -128, -128}, {BIOP_AVG, -3, 0, -1},       {BIOP_AVG, 1, 2, 2},
      {BIOP_AVG, -128, 127, 0},    {BIOP_DIV, 7, 2, 4},          {BIOP_DIV, -7, 2, -4},
      {BIOP_DIV, 7, -2, -4},       {BIOP_DIV, 5, 3, 2},          {BIOP_DIV, -4, 3, -1},
      {BIOP_DIV, -128, -1, 127},   {BIOP_DIV, -128, 1, -128},    {BIOP_DIV, 5, 0, 127},
      {BIOP_DIV, -5, 0, -128},     {BIOP_DIV, 0, 0, 0},          {BIOP_DIV, -128, 2, -64},
      {BIOP_DIV, -128, -128, 1},   {BIOP_DIV, 127, -128, -1},    {BIOP_EUC, 3, 4, 5},
      {BIOP_EUC, -3, -4, 5},       {BIOP_EUC, 50, 50, 70},       {BIOP_EUC, 100, 100, 127},
      {BIOP_EUC, -128, -128, 127}, {BIOP_SSQ, 10, 10, 127},      {BIOP_SSQ, -3, 4, 25},
      {BIOP_SSQ, -128, 0, 127},    {BIOP_SSQ, -128, -128, 127},  {BIOP_POW, 2, 7, 127},
      {BIOP_POW, -2, 7, -128},     {BIOP_POW, 2, -1, 0},         {BIOP_POW, 0, -1, 127},
      {BIOP_POW, -1, -3, -1},      {BIOP_POW, -2, 6, 64},        {BIOP_POW, -3, 5, -128},
      {BIOP_AND, -16, 60, 48},     {BIOP_OR, -16, 60, -4},       {BIOP_XOR, -16, 60, -52},
  });
}

// SSQ(-32768, -32768) is 2^30 + 2^30 = 2^31, one more than a signed 32-bit intermediate can hold,
// yet it must saturate to 32767. 181 * 181 = 32761 is the largest square that fits; 182 * -182 =
// -33124 is clipped to -32768.
TEST(MergeRules, Int16) {
  CheckRuleCases<int16_t>({
      {BIOP_ADD, 32767, 1, 32767},       {BIOP_ADD, -32768, -1, -32768},    {BIOP_DIF, -32768, 1, -32768},
      {BIOP_ADF, -32768, 32767, 32767},  {BIOP_MUL, -32768, -1, 32767},     {BIOP_MUL, 181, 181, 32761},
      {BIOP_MUL, 182, -182, -32768},     {BIOP_AVG, -32768, 32767, 0},      {BIOP_AVG, -32768, -32767, -32767},
      {BIOP_EUC, 20000, 20000, 28284},   {BIOP_EUC, 30000, 30000, 32767},   {BIOP_SSQ, -32768, -32768, 32767},
      {BIOP_SSQ, 100, 100, 20000},       {BIOP_DIV, -32767, 2, -16384},     {BIOP_DIV, -32768, -1, 32767},
      {BIOP_DIV, 32767, 0, 32767},       {BIOP_DIV, -1, 0, -32768},         {BIOP_POW, 2, 15, 32767},
      {BIOP_POW, -2, 15, -32768},        {BIOP_POW, 0, -3, 32767},
  });
}

// Here ADF wraps as well, unlike in the narrower signed types: the distance from -2^31 to 2^31 - 1
// is 2^32 - 1, stored as -1. DIV, POW and EUC saturate, so -2^31 / -1 gives the maximum; a plain
// C++ division of that pair would overflow.
TEST(MergeRules, Int32) {
  CheckRuleCases<int32_t>({
      {BIOP_ADD, 2147483647, 1, -2147483648.0L},
      {BIOP_DIF, -2147483648.0L, 1, 2147483647},
      {BIOP_MUL, 65536, 65536, 0},
      {BIOP_ADF, 2147483647, -1, -2147483648.0L},
      {BIOP_ADF, -2147483648.0L, 2147483647, -1},
      {BIOP_AVG, 2147483647, 2147483647, 2147483647},
      {BIOP_AVG, -2147483648.0L, -2147483648.0L, -2147483648.0L},
      {BIOP_AVG, -1, -2, -1},
      {BIOP_SSQ, 65536, 0, 0},
      {BIOP_SSQ, 3, 4, 25},
      {BIOP_POW, 2, 31, 2147483647},
      {BIOP_POW, -2, 31, -2147483648.0L},
      {BIOP_POW, -2, 33, -2147483648.0L},
      {BIOP_POW, 2, 30, 1073741824},
      {BIOP_DIV, 2147483647, 2, 1073741824},
      {BIOP_DIV, -2147483648.0L, -1, 2147483647},
      {BIOP_DIV, -2147483648.0L, 2, -1073741824},
      {BIOP_DIV, 3, -2, -2},
      {BIOP_DIV, -3, 2, -2},
      {BIOP_DIV, 1, 0, 2147483647},
      {BIOP_DIV, -1, 0, -2147483648.0L},
      {BIOP_DIV, 0, 0, 0},
      {BIOP_EUC, 3, 4, 5},
      {BIOP_EUC, 2147483647, 2147483647, 2147483647},
      {BIOP_EUC, -2147483648.0L, 0, 2147483647},
  });
}

// Same split as for TYP_INT32: ADD, DIF, MUL, ADF and SSQ wrap, while POW, DIV and EUC saturate.
// (-2)^63 is exactly the minimum and needs no clipping, whereas 2^63 is one too large. The largest
// value halved is 2^62 - 0.5 and rounds to 2^62, which arithmetic in double could not tell apart.
TEST(MergeRules, Int64) {
  CheckRuleCases<int64_t>({
      {BIOP_POW, 2, 62, 4611686018427387904.0L},
      {BIOP_POW, 2, 63, kI64Max},
      {BIOP_POW, -2, 63, -kTwo63},
      {BIOP_ADD, kI64Max, 1, -kTwo63},
      {BIOP_DIF, -kTwo63, 1, kI64Max},
      {BIOP_MUL, 4294967296.0L, 4294967296.0L, 0},
      {BIOP_ADF, kI64Max, -1, -kTwo63},
      {BIOP_AVG, kI64Max, kI64Max, kI64Max},
      {BIOP_AVG, -kTwo63, -kTwo63, -kTwo63},
      {BIOP_AVG, -1, -2, -1},
      {BIOP_AVG, 3, 4, 4},
      {BIOP_DIV, -kTwo63, -1, kI64Max},
      {BIOP_DIV, kI64Max, 2, 4611686018427387904.0L},
      {BIOP_DIV, -kTwo63, 2, -4611686018427387904.0L},
      {BIOP_DIV, 7, -2, -4},
      {BIOP_DIV, -9, 0, -kTwo63},
      {BIOP_EUC, 3, 4, 5},
      {BIOP_EUC, kI64Max, kI64Max, kI64Max},
      {BIOP_SSQ, 4294967296.0L, 0, 0},
      {BIOP_SSQ, 3, 4, 25},
  });
}

// The fused sums of squares: fma(a, a, b * b) differs from fma(b, b, a * a) and from the
// unfused sum for these operands, so the cases pin the order of the operands as well.
TEST(MergeRules, Real32) {
  // In the first SSQ row a = 1 + 2^-12 and b = 2^-12. The fused a * a keeps its 2^-24, which with
  // b * b makes 2^-23, the last bit of the result. With the operands exchanged, the large square
  // is rounded first and both 2^-24 terms are lost as ties to even. MIN and MAX keep the first
  // operand unless the second compares strictly better, which settles NaN and signed zeros. ADF(0,
  // -0.0) is -0.0 because equal operands yield b - a.
  CheckRuleCases<float>({
      {BIOP_DIV, 1, 0, kLongInf},
      {BIOP_DIV, -1, 0, -kLongInf},
      {BIOP_DIV, 1, -0.0L, -kLongInf},
      {BIOP_DIV, 0, 0, kLongNaN},
      {BIOP_EUC, 3, 4, 5},
      {BIOP_SSQ, 3, 4, 25},
      {BIOP_SSQ, 0x1.001p+0L, 0x1p-12L, 0x1.002002p+0L},
      {BIOP_SSQ, 0x1p-12L, 0x1.001p+0L, 0x1.002p+0L},
      {BIOP_AVG, 3e38L, 3e38L, kLongInf},
      {BIOP_AVG, 1, 2, 1.5L},
      {BIOP_POW, 0, 0, 1},
      {BIOP_POW, -8, 1.0L / 3.0L, kLongNaN},
      {BIOP_POW, 2, 10, 1024},
      {BIOP_ADF, 2, 5, 3},
      {BIOP_ADF, 5, 2, 3},
      {BIOP_ADF, kLongNaN, 1, kLongNaN},
      {BIOP_ADF, 0, -0.0L, -0.0L},
      {BIOP_MIN, kLongNaN, 1, kLongNaN},
      {BIOP_MIN, 1, kLongNaN, 1},
      {BIOP_MAX, kLongNaN, 1, kLongNaN},
      {BIOP_MAX, 1, kLongNaN, 1},
      {BIOP_MAX, 0, -0.0L, 0},
      {BIOP_MAX, -0.0L, 0, -0.0L},
      {BIOP_MIN, -0.0L, 0, -0.0L},
      {BIOP_MIN, 0, -0.0L, 0},
      {BIOP_ADD, kLongInf, -kLongInf, kLongNaN},
      {BIOP_ADD, 3e38L, 3e38L, kLongInf},
      {BIOP_MUL, 0, kLongInf, kLongNaN},
      {BIOP_DIF, kLongInf, kLongInf, kLongNaN},
      {BIOP_DIF, 0.5L, 0.25L, 0.25L},
  });
}

// The SSQ rows repeat the order check for a 53-bit mantissa: with a = 3 + 2^-25 the exact sum ends
// in 5 units of 2^-49, while rounding the large square first leaves 4.5, which goes to the even 4.
// AVG of 1.7e308 twice is infinite because the sum overflows before it is halved.
TEST(MergeRules, Real64) {
  CheckRuleCases<double>({
      {BIOP_DIV, 1, 0, kLongInf},
      {BIOP_DIV, -1, 0, -kLongInf},
      {BIOP_DIV, 0, 0, kLongNaN},
      {BIOP_EUC, 3, 4, 5},
      {BIOP_SSQ, 3, 4, 25},
      {BIOP_SSQ, 0x1.8000004p+1L, 0x1.8p-24L, 0x1.2000006000005p+3L},
      {BIOP_SSQ, 0x1.8p-24L, 0x1.8000004p+1L, 0x1.2000006000004p+3L},
      {BIOP_AVG, 1.7e308L, 1.7e308L, kLongInf},
      {BIOP_AVG, 1, 2, 1.5L},
      {BIOP_POW, 0, 0, 1},
      {BIOP_POW, -8, 1.0L / 3.0L, kLongNaN},
      {BIOP_POW, 2, 10, 1024},
      {BIOP_ADF, 2, 5, 3},
      {BIOP_ADF, kLongNaN, 1, kLongNaN},
      {BIOP_MIN, kLongNaN, 1, kLongNaN},
      {BIOP_MIN, 1, kLongNaN, 1},
      {BIOP_MAX, 0, -0.0L, 0},
      {BIOP_MAX, -0.0L, 0, -0.0L},
      {BIOP_MUL, 1e200L, 1e200L, kLongInf},
  });
}

}  // namespace
}  // namespace mergetest

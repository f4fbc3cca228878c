// LinTransformImage over all 100 element type pairs against the independent model of
// test_lintransform_model.h, on rows of edge values (NaN, infinities, signed zeros, halves, the
// largest values below one half, the type bounds, the neighbours of 2^31, 2^53, 2^63 and 2^64)
// under a grid of scales and shifts, through the vector and the element-by-element kernels;
// then the worked examples of the rule as one table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test_lintransform_model.h"

namespace {

using lin_model::I;
using lin_model::Int128;
using lin_model::Number;
using lin_model::Pow2;
using lin_model::R;
using tro_test::TestImage;

// Checks the linear transform in two ways that share one notation for values. The sweep writes a
// row of candidates in the source type, runs it into each destination type with both instances of
// the kernel template, and compares element by element with what lin_model computes from the same
// stored bytes. The table test goes through the public entry LinTransformImage on one-element
// images instead, with results written out by hand, so those expectations do not lean on the
// model's arithmetic. In both, lin_model::PutElement stores a Number as an element and
// lin_model::SameElement judges the result.
constexpr int kPairTypes[] = {TYP_UINT8, TYP_UINT16, TYP_UINT32, TYP_UINT64, TYP_INT8,
                          TYP_INT16, TYP_INT32,  TYP_INT64,  TYP_REAL32, TYP_REAL64};

// Serves as source, scale, shift and expected value. NaN is unequal to itself, so results are
// compared through lin_model::SameElement and not with ==.
constexpr double kPairNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPairInf = std::numeric_limits<double>::infinity();

// Integer candidates; each source type takes those in its range (reals take them all).
const Int128 kIntegers[] = {0, 1, -1, 2, 3, 5, 7, 15, 16, 45, 100, 127, 128, -127, -128, -129, 200, 255, 256, -255,
                            1000, 32767, 32768, -32768, -32769, 65535, 65536, Pow2(24) + 1, Pow2(31) - 1, Pow2(31),
                            Pow2(31) + 1, -Pow2(31), -Pow2(31) - 1, Pow2(32) - 1, Pow2(32), Pow2(53) - 1, Pow2(53),
                            Pow2(53) + 1, -Pow2(53) - 1, Pow2(52) + 1, Pow2(63) - 1, Pow2(63), Pow2(63) + 1,
                            -Pow2(63), -Pow2(63) + 1, Pow2(64) - 1, Pow2(64) - 1025, Pow2(64) - 2048};

// Real candidates for the real source types (a float source takes the nearest float).
const double kReals[] = {kPairNaN, kPairInf, -kPairInf, 0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.49999997f,
                         0.5 - 0x1p-54, -(0.5 - 0x1p-54), 0.5 - 3 * 0x1p-25, 127.4, 127.5, -128.4, -128.5, 254.5,
                         255.4, 255.5, 32767.5, -32768.5, 65534.5, 65535.4, 2147483647.4, 2147483647.5,
                         -2147483648.6, 4294967294.5, 4294967295.4, 0x1p31, 0x1p53 - 1, 0x1p53, 0x1p53 + 2,
                         0x1p63, 0x1p63 - 1024, -0x1p63, 0x1p64, 0x1p64 - 2048, 1e30, -1e30, 1e300, -1e300,
                         1e-45, 5e-324, 3.4028234663852886e38, 4503599627370497.0, 0.1, -0.7};

// One scale and shift of the sweep; before rounding and saturation the result is source * scale +
// shift.
struct PairCoefficients {
  double scale, shift;
};
// Several pairs sit where precision decides the result. 1e39 is above the largest float (about
// 3.4e38), so it becomes infinity in single precision and stays finite in double. 1/3 with -1
// tells a fused step from two roundings: for source 3 in float the exact product is 1 + 2^-25, so
// the fused result is 2^-25, while a product rounded first gives 1 and then 0. 0.49999999999999994
// is the largest double below one half, and adding 0.5 to it rounds to 1. Scale 1 with shift -128
// maps 0 .. 255 onto -128 .. 127.
const PairCoefficients kPairCoefficients[] = {
    {1, 0},     {0.5, 0},          {0.7, -2},  {0.3, -2},    {1.0 / 255, 0}, {255, 0},
    {-1, 0},    {2.1, 0},          {1, 0.5},   {1, -0.5},    {1e39, 0},      {kPairNaN, 0},
    {0, kPairNaN},  {kPairInf, 0},         {1, 0.49999999999999994}, {1.0 / 3, -1},  {1e-18, 0},
    {0.1, -2},  {-0.0, 0},         {1, -128},
};

// Builds the source row for one type: the integers in its range, the real candidates too if the
// type is real, then rotated copies and one closing element. TYP_UINT8 keeps 14 integers, grows by
// whole copies to 84, the first multiple of 14 that is not below 80, and ends at 85 elements.
std::vector<Number> SourceValues(int type) {
  std::vector<Number> values;
  // The candidates run from -2^63 to 2^64 - 1, a span no 64-bit type covers, hence Int128. Zero is
  // among them and fits every type, so the row is never empty here and the modulo and front()
  // below are valid.
  for (const Int128 v : kIntegers)
    if (lin_model::Fits(type, I(v))) values.push_back(I(v));
  // A real source gets both lists, so integers such as 2^53 + 1 also reach it, rounded to what the
  // type can hold.
  if (lin_model::IsRealType(type))
    for (const double v : kReals) values.push_back(R(v));
  // Repeated, each time one place further, until the row holds every vector step of the kernels
  // twice over: every value passes through the vector slots and the element-by-element tail.
  const size_t distinct = values.size();
  // The length is tested between copies, so the last copy is always complete. Copy k starts k
  // places further on: with 14 distinct values, the one at index 4 returns at 17 and then at 30,
  // which are slots 4, 1 and 6 of an eight-element step. Plain repetition would keep a value in
  // the same slot whenever the step divides the number of distinct values. push_back may take an
  // element of the same vector, even when it reallocates.
  for (size_t copy = 1; values.size() < 80; ++copy)
    for (size_t i = 0; i < distinct; ++i) values.push_back(values[(i + copy) % distinct]);
  values.push_back(values.front());
  return values;
}

// Ten source types, ten destination types, twenty coefficient pairs and two kernels make 4000
// runs. The checks are ASSERTs, so the first wrong element ends the whole sweep instead of
// flooding the log with repeats of one broken rule.
TEST(LinTransformPairs, EveryPairFollowsTheModel) {
  for (const int src_type : kPairTypes) {
    const std::vector<Number> values = SourceValues(src_type);
    const int n = static_cast<int>(values.size());
    // Filled once per source type and then read by all 400 runs of that type, so nothing in the
    // loops below may write to it.
    TestImage src(n, 1, 1, src_type);
    // Row gives a byte pointer, so the element index is scaled by the element size, in 64 bits.
    for (int i = 0; i < n; ++i)
      lin_model::PutElement(src.Row(0) + int64_t{i} * lin_model::ElementBytes(src_type), src_type, values[i]);
    for (const int dst_type : kPairTypes)
      for (const PairCoefficients& c : kPairCoefficients)
        for (const bool vector : {true, false}) {
          // std::to_string prints a double with six decimals, so in a failure message 1e-18 reads
          // 0.000000 and 0.49999999999999994 reads 0.500000. Look the pair up in kPairCoefficients
          // before drawing conclusions from the text.
          SCOPED_TRACE(tro_test::TypeName(dst_type) + " from " + tro_test::TypeName(src_type) + ", scale " +
                       std::to_string(c.scale) + ", shift " + std::to_string(c.shift) + (vector ? "" : ", scalar"));
          // A new image for each run, so that a kernel which skips elements cannot pass on the
          // results of the previous one.
          TestImage dst(n, 1, 1, dst_type);
          // Takes the address of the template instance directly, so the test itself decides which
          // kernel runs instead of leaving the choice to the public entry.
          const auto transform =
              vector ? &nyrimgprc::lintransform::LinTransform<true> : &nyrimgprc::lintransform::LinTransform<false>;
          ASSERT_EQ(transform(dst.get(), src.get(), c.scale, c.shift), 0);
          const int db = lin_model::ElementBytes(dst_type), sb = lin_model::ElementBytes(src_type);
          for (int i = 0; i < n; ++i) {
            const uint8_t* from = src.Row(0) + int64_t{i} * sb;
            const uint8_t* got = dst.Row(0) + int64_t{i} * db;
            // The model starts from the stored bytes and not from values[i]. A TYP_REAL32 source
            // holds the nearest float, so 0.1 in the list is already a different number in the
            // row, and the expectation has to begin with what the kernel reads.
            const lin_model::Bytes want = lin_model::Expected(dst_type, src_type, from, c.scale, c.shift);
            ASSERT_TRUE(lin_model::SameElement(dst_type, got, want.data()))
                << "source " << lin_model::ShowElement(src_type, from) << ": got "
                << lin_model::ShowElement(dst_type, got) << ", expected " << lin_model::ShowElement(dst_type, want.data());
          }
        }
  }
}

// One element through the entry.
struct PairExample {
  int dst_type, src_type;
  Number source;
  double scale, shift;
  // Stored as an element of dst_type before the comparison, so it is written as the value the
  // destination should hold, after rounding and saturation.
  Number expected;
  // Goes into the failure trace. It may be empty but not null, because it is appended to a
  // std::string.
  const char* why;
};

// Both maxima round up when converted to double, to 2^64 and 2^63, which lie just outside their
// types. That is why an unscaled maximum has to come back through saturation.
constexpr Int128 kWideU64Max = Pow2(64) - 1, kWideI64Max = Pow2(63) - 1, kWideI64Min = -Pow2(63);

const PairExample kPairExamples[] = {
    // Real destinations.
    {TYP_REAL32, TYP_UINT8, I(255), 1.0 / 255, 0, R(1.0), "1/255 rounded to float, one rounding"},
    {TYP_REAL32, TYP_UINT8, I(3), 1.0 / 3, -1, R(0x1p-25), "fused: not 0"},
    {TYP_REAL32, TYP_INT32, I(Pow2(24) + 1), 1, 1, R(16777218.0), "double precision, then narrowed"},
    {TYP_REAL64, TYP_UINT32, I(Pow2(32) - 1), 1, 0, R(4294967295.0), "unsigned read"},
    {TYP_REAL32, TYP_UINT32, I(Pow2(32) - 1), 1, 0, R(4294967296.0), "narrowed to float"},
    {TYP_REAL64, TYP_UINT64, I(kWideU64Max), 1, 0, R(0x1p64), "unsigned, nearest double"},
    {TYP_REAL32, TYP_REAL32, R(kPairNaN), 1, 0, R(kPairNaN), "NaN passes"},
    {TYP_REAL32, TYP_UINT8, I(0), kPairInf, 0, R(kPairNaN), "infinity times zero"},
    {TYP_REAL32, TYP_REAL64, R(1e300), 1, 0, R(kPairInf), "beyond the float range"},
    {TYP_REAL64, TYP_REAL32, R(0.1f), 3, 0.25, R(std::fma(static_cast<double>(0.1f), 3.0, 0.25)), "widened exactly"},
    {TYP_REAL64, TYP_REAL64, R(1.0 + 0x1p-52), 1.0 + 0x1p-52, -(1.0 + 0x1p-51), R(0x1p-104), "fused"},
    // TYP_UINT8 and TYP_UINT16 destinations.
    {TYP_UINT8, TYP_UINT8, I(1), 0.5, 0, I(1), "halves round up"},
    {TYP_UINT8, TYP_UINT8, I(3), 0.5, 0, I(2), ""},
    {TYP_UINT8, TYP_UINT8, I(5), 0.5, 0, I(3), ""},
    {TYP_UINT8, TYP_UINT8, I(0), 1, -0.5, I(0), ""},
    {TYP_UINT8, TYP_UINT8, I(2), 1, -0.5, I(2), ""},
    {TYP_UINT8, TYP_UINT8, I(45), 0.7, 0, I(32), "single precision"},
    {TYP_UINT8, TYP_INT32, I(45), 0.7, 0, I(31), "double precision"},
    {TYP_UINT8, TYP_UINT8, I(15), 2.1, 0, I(31), "single precision"},
    {TYP_UINT8, TYP_INT32, I(15), 2.1, 0, I(32), "double precision"},
    {TYP_UINT8, TYP_INT16, I(-1), 1, 0, I(0), ""},
    {TYP_UINT8, TYP_INT16, I(-32768), 1, 0, I(0), ""},
    {TYP_UINT8, TYP_INT16, I(300), 1, 0, I(255), ""},
    {TYP_UINT16, TYP_REAL64, R(65534.5), 1, 0, I(65535), ""},
    {TYP_UINT16, TYP_REAL64, R(65535.4), 1, 0, I(65535), ""},
    {TYP_UINT16, TYP_REAL64, R(1e300), 1, 0, I(65535), ""},
    {TYP_UINT16, TYP_REAL64, R(2.5), 1, 0, I(3), ""},
    {TYP_UINT16, TYP_REAL64, R(-0.4), 1, 0, I(0), ""},
    {TYP_UINT16, TYP_REAL64, R(kPairNaN), 1, 0, I(0), "NaN gives 0"},
    {TYP_UINT16, TYP_REAL64, R(kPairInf), 1, 0, I(65535), ""},
    {TYP_UINT16, TYP_REAL64, R(-kPairInf), 1, 0, I(0), ""},
    {TYP_UINT8, TYP_REAL32, R(0.49999997f), 1, 0, I(1), "x + 0.5 rounds to 1 in float"},
    {TYP_UINT8, TYP_REAL32, R(0.5 - 3 * 0x1p-25), 1, 0, I(0), ""},
    {TYP_UINT8, TYP_REAL64, R(0.5 - 0x1p-54), 1, 0, I(1), "x + 0.5 rounds to 1 in double"},
    {TYP_UINT8, TYP_UINT64, I(kWideU64Max), 1, 0, I(255), ""},
    {TYP_UINT8, TYP_UINT64, I(kWideU64Max), 1e-18, 0, I(18), "2^64 x 1e-18"},
    {TYP_UINT16, TYP_UINT16, I(65535), 1, 0, I(65535), ""},
    {TYP_UINT16, TYP_UINT16, I(1), 1, 0.5, I(2), ""},
    {TYP_UINT8, TYP_UINT8, I(77), kPairNaN, 0, I(0), "NaN scale"},
    // TYP_UINT32 and TYP_UINT64 destinations.
    {TYP_UINT32, TYP_UINT8, I(5), 0.7, -2, I(1), "fused: 1.4999999999999998"},
    {TYP_UINT64, TYP_INT64, I(5), 0.7, -2, I(1), "fused"},
    {TYP_UINT32, TYP_REAL64, R(4294967294.5), 1, 0, I(4294967295), ""},
    {TYP_UINT32, TYP_REAL64, R(4294967295.4), 1, 0, I(4294967295), ""},
    {TYP_UINT32, TYP_REAL64, R(1e10), 1, 0, I(4294967295), ""},
    {TYP_UINT32, TYP_REAL64, R(-0.0), 1, 0, I(0), ""},
    {TYP_UINT32, TYP_REAL64, R(-7), 1, 0, I(0), ""},
    {TYP_UINT32, TYP_REAL32, R(kPairNaN), 1, 0, I(0), ""},
    {TYP_UINT64, TYP_REAL64, R(0x1p64), 1, 0, I(kWideU64Max), "2^64 saturates"},
    {TYP_UINT64, TYP_REAL64, R(0x1p64 - 2048), 1, 0, I(Pow2(64) - 2048), "largest double below 2^64"},
    {TYP_UINT64, TYP_REAL64, R(1e30), 1, 0, I(kWideU64Max), ""},
    {TYP_UINT64, TYP_REAL64, R(4503599627370497.0), 1, 0, I(4503599627370498), "x + 0.5 rounds to even"},
    {TYP_UINT64, TYP_UINT64, I(Pow2(63) + 1), 1, 0, I(Pow2(63)), "nearest double"},
    {TYP_UINT64, TYP_UINT64, I(kWideU64Max), 1, 0, I(kWideU64Max), ""},
    {TYP_UINT32, TYP_INT64, I(5000000000), 1, 0, I(4294967295), ""},
    {TYP_UINT32, TYP_INT64, I(-1), 1, 0, I(0), ""},
    {TYP_UINT32, TYP_UINT32, I(16777217), 1, 0, I(16777217), ""},
    {TYP_UINT32, TYP_UINT32, I(4294967295), 1, 0, I(4294967295), ""},
    {TYP_UINT64, TYP_REAL32, R(kPairNaN), 1, 0, I(0), ""},
    // TYP_INT8 and TYP_INT16 destinations.
    {TYP_INT8, TYP_REAL32, R(0.5), 1, 0, I(1), ""},
    {TYP_INT8, TYP_REAL32, R(-2.5), 1, 0, I(-3), "halves away from zero"},
    {TYP_INT8, TYP_REAL32, R(0.49999997f), 1, 0, I(1), ""},
    {TYP_INT8, TYP_REAL32, R(-0.49999997f), 1, 0, I(-1), ""},
    {TYP_INT16, TYP_REAL64, R(0.5 - 0x1p-54), 1, 0, I(1), ""},
    {TYP_INT8, TYP_UINT8, I(5), 0.3, -2, I(0), "single-precision fused"},
    {TYP_INT16, TYP_INT16, I(5), 0.3, -2, I(0), ""},
    {TYP_INT8, TYP_INT32, I(15), 0.1, -2, I(0), "double-precision fused"},
    {TYP_INT16, TYP_UINT32, I(15), 0.1, -2, I(0), ""},
    {TYP_INT8, TYP_REAL32, R(127.4), 1, 0, I(127), ""},
    {TYP_INT8, TYP_REAL32, R(127.5), 1, 0, I(127), ""},
    {TYP_INT8, TYP_REAL32, R(1e30), 1, 0, I(127), ""},
    {TYP_INT8, TYP_REAL32, R(-128.5), 1, 0, I(-128), ""},
    {TYP_INT8, TYP_REAL32, R(-kPairInf), 1, 0, I(-128), ""},
    {TYP_INT8, TYP_REAL32, R(kPairNaN), 1, 0, I(-128), "NaN gives the minimum"},
    {TYP_INT16, TYP_REAL64, R(32767.5), 1, 0, I(32767), ""},
    {TYP_INT16, TYP_REAL64, R(-32768.5), 1, 0, I(-32768), ""},
    {TYP_INT16, TYP_REAL64, R(kPairNaN), 1, 0, I(-32768), ""},
    {TYP_INT16, TYP_REAL64, R(40000), 1, 0, I(32767), ""},
    {TYP_INT8, TYP_UINT8, I(0), 1, -128, I(-128), ""},
    {TYP_INT8, TYP_UINT8, I(128), 1, -128, I(0), ""},
    {TYP_INT8, TYP_UINT8, I(255), 1, -128, I(127), ""},
    {TYP_INT8, TYP_UINT64, I(Pow2(63)), 1, 0, I(127), "2^63 stays positive"},
    {TYP_INT16, TYP_UINT64, I(Pow2(63)), 1, 0, I(32767), ""},
    {TYP_INT16, TYP_INT64, I(kWideI64Min), 1, 0, I(-32768), ""},
    {TYP_INT8, TYP_UINT8, I(0), 1e39, 0, I(-128), "float scale overflows: 0 x inf"},
    {TYP_INT8, TYP_UINT8, I(3), 1e39, 0, I(127), ""},
    {TYP_INT8, TYP_INT8, I(-3), 1e39, 0, I(-128), ""},
    {TYP_INT8, TYP_INT32, I(0), 1e39, 2.6, I(3), "double keeps the scale"},
    // TYP_INT32 and TYP_INT64 destinations.
    {TYP_INT32, TYP_REAL64, R(2.5), 1, 0, I(3), ""},
    {TYP_INT32, TYP_REAL64, R(-2.5), 1, 0, I(-3), ""},
    {TYP_INT32, TYP_REAL64, R(-0.4), 1, 0, I(0), ""},
    {TYP_INT32, TYP_REAL64, R(2147483647.4), 1, 0, I(2147483647), ""},
    {TYP_INT32, TYP_REAL64, R(2147483647.5), 1, 0, I(2147483647), ""},
    {TYP_INT32, TYP_REAL64, R(-2147483648.6), 1, 0, I(-2147483648LL), ""},
    {TYP_INT32, TYP_REAL32, R(kPairNaN), 1, 0, I(-2147483648LL), ""},
    {TYP_INT32, TYP_REAL64, R(kPairInf), 1, 0, I(2147483647), ""},
    {TYP_INT32, TYP_UINT8, I(0), 1, 0.49999999999999994, I(1), "x + 0.5 rounds to 1"},
    {TYP_INT64, TYP_REAL64, R(kPairNaN), 1, 0, I(kWideI64Max), "NaN gives the maximum"},
    {TYP_INT64, TYP_REAL64, R(0x1p63), 1, 0, I(kWideI64Max), ""},
    {TYP_INT64, TYP_REAL64, R(-0x1p63), 1, 0, I(kWideI64Min), ""},
    {TYP_INT64, TYP_INT64, I(9007199254740993), 1, 0, I(9007199254740992), "nearest double first"},
    {TYP_INT64, TYP_UINT64, I(kWideU64Max), 1, 0, I(kWideI64Max), "the double is 2^64"},
    {TYP_INT64, TYP_UINT8, I(9), kPairNaN, 0, I(kWideI64Max), ""},
    {TYP_UINT64, TYP_REAL64, R(0x1p64), 1, 0, I(kWideU64Max), ""},
};

// A wrong value is reported with EXPECT and the loop goes on, so one run lists all rows that
// disagree. A nonzero status stops the test, since the destination then has no result to compare.
TEST(LinTransformPairs, WorkedExamples) {
  for (const PairExample& e : kPairExamples) {
    SCOPED_TRACE(tro_test::TypeName(e.dst_type) + " from " + tro_test::TypeName(e.src_type) + " " + e.why);
    TestImage src(1, 1, 1, e.src_type), dst(1, 1, 1, e.dst_type);
    lin_model::PutElement(src.Row(0), e.src_type, e.source);
    ASSERT_EQ(LinTransformImage(dst.get(), src.get(), e.scale, e.shift), 0);
    // The expected number passes through the same PutElement as the source, so both sides of the
    // comparison are elements of the destination type and a real result is narrowed the same way.
    TestImage want(1, 1, 1, e.dst_type);
    lin_model::PutElement(want.Row(0), e.dst_type, e.expected);
    EXPECT_TRUE(lin_model::SameElement(e.dst_type, dst.Row(0), want.Row(0)))
        << "source " << lin_model::ShowElement(e.src_type, src.Row(0)) << ": got "
        << lin_model::ShowElement(e.dst_type, dst.Row(0)) << ", expected "
        << lin_model::ShowElement(e.dst_type, want.Row(0));
  }
}

}  // namespace

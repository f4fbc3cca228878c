// Element rules of ConvertImage: worked edge cases per destination type, every pair against the
// reference model on the vector and scalar paths, and integer sources against OpenCV.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nyrimgprc/convert.h"
#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test_convert_model.h"

namespace {

using namespace convert_test;
using namespace tro_test;
using nyrimgprc::ElemTraits;

constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kInfD = std::numeric_limits<double>::infinity();
const float kNanF = std::numeric_limits<float>::quiet_NaN();
const double kNanD = std::numeric_limits<double>::quiet_NaN();
// The largest values below one half.
const float kBelowHalfF = std::nextafter(0.5f, 0.0f);
// Adding 0.5 in the value's own precision gives a tie that rounds up to 1.0: in float, 0.5 - 2^-25
// + 0.5 is 1 - 2^-25, halfway between 1 - 2^-24 and 1. This is why the edge lists expect 1 for
// these inputs, although the exact nearest integer is 0.
const double kBelowHalfD = std::nextafter(0.5, 0.0);
constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();
// The smallest unsigned value that turns negative when read as int64_t, so a clamp that compares
// as signed would send it to the lower bound.
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// One source element of any type, TYP_REAL16 included.
struct SourceValue {
  // The element type is a run-time code, so one list can mix sources of different types.
  int type;
  // The element's own bytes come first and the rest stay zero; CheckEdges copies only as many as
  // the type has.
  uint64_t bits;
  std::string text;
};

// The source type is deduced from the argument, so the literal's suffix matters: Src(2.5f) is a
// float source and Src(2.5) a double one. Narrow integers need the explicit template argument.
template <class S>
SourceValue Src(S value) {
  SourceValue source{ElemTraits<S>::kType, 0, Show(value)};
  std::memcpy(&source.bits, &value, sizeof(S));
  return source;
}

// The pattern is stored as a number, so it lies in the first two bytes of `bits`, where CheckEdges
// reads it, only on a little-endian machine.
SourceValue Half(uint16_t bits) { return {TYP_REAL16, bits, "binary16 " + std::to_string(bits)}; }

// D is the destination element type; the source type travels inside `source`.
template <class D>
struct EdgeCase {
  SourceValue source;
  D expected;
};

// Each value fills a line of 67 elements, so that it goes through the vector steps and the
// scalar tail of its pair; every element must give the expected result.
template <class D>
void CheckEdges(const std::vector<EdgeCase<D>>& cases) {
  // 67 leaves a remainder of 3 for steps of 4, 8, 16, 32 or 64 elements, so the tail is never
  // empty at those widths.
  constexpr int kLength = 67;
  for (const EdgeCase<D>& c : cases) {
    SCOPED_TRACE("into " + TypeName<D>() + " from type " + std::to_string(c.source.type) + ": " + c.source.text);
    const int size = GetDizTypeBytes(c.source.type);
    std::vector<uint8_t> source(static_cast<std::size_t>(kLength * size));
    for (int i = 0; i < kLength; ++i) std::memcpy(&source[static_cast<std::size_t>(i * size)], &c.source.bits, size);
    // No case in the lists expects 90, so an element that was never written fails the comparison.
    std::vector<D> out(kLength, D(90));
    DizImg src{};
    DizImg dst{};
    // The line is wrapped as one row of 67 single-channel pixels. A failed ASSERT returns from
    // CheckEdges and drops the cases that remain.
    ASSERT_EQ(WrapSolidBufferWithDizImage(&src, source.data(), kLength, 1, 1, c.source.type), 0);
    ASSERT_EQ(WrapSolidBufferWithDizImage(&dst, out.data(), kLength, 1, 1, ElemTraits<D>::kType), 0);
    ASSERT_EQ(ConvertImage(&dst, &src), 0);
    for (int i = 0; i < kLength; ++i) {
      // A plain == would reject the lists' NaN results, since NaN never equals itself.
      if (!SameElement(out[i], c.expected)) {
        ADD_FAILURE() << "element " << i << " is " << Show(out[i]) << ", expected " << Show(c.expected);
        // One report per case is enough because all 67 inputs are the same; the failure is not
        // fatal, so the next case still runs.
        break;
      }
    }
  }
}

TEST(ConvertEdges, IntoUint8) {
  CheckEdges<uint8_t>({
      {Src<uint16_t>(255), 255}, {Src<uint16_t>(256), 255}, {Src<uint16_t>(65535), 255},
      {Src<uint32_t>(256), 255}, {Src<uint32_t>(4294967295u), 255},
      {Src<uint64_t>(kTwo63), 255}, {Src<uint64_t>(kUint64Max), 255}, {Src<uint64_t>(200), 200},
      {Src<int8_t>(-1), 0}, {Src<int8_t>(-128), 0}, {Src<int8_t>(127), 127},
      {Src<int16_t>(-32768), 0}, {Src<int16_t>(300), 255}, {Src<int32_t>(-1), 0}, {Src<int32_t>(256), 255},
      {Src<int64_t>(INT64_MIN), 0}, {Src<int64_t>(300), 255}, {Src<int64_t>(255), 255},
      {Src(0.5f), 1}, {Src(1.5f), 2}, {Src(2.5f), 3}, {Src(254.5f), 255}, {Src(255.4f), 255},
      {Src(1e30f), 255}, {Src(-0.3f), 0}, {Src(-0.5f), 0}, {Src(-1e30f), 0}, {Src(0.4f), 0},
      {Src(-0.0f), 0}, {Src(kBelowHalfF), 1}, {Src(kInfF), 255}, {Src(-kInfF), 0}, {Src(kNanF), 0},
      {Src(2.5), 3}, {Src(255.49), 255}, {Src(255.5), 255}, {Src(kBelowHalfD), 1}, {Src(-0.0), 0},
      {Src(kInfD), 255}, {Src(-kInfD), 0}, {Src(kNanD), 0}, {Src(-kNanD), 0},
  });
}

// With a signed destination halves move away from zero on both sides: -0.5 gives -1, -1.5 gives -2
// and -127.5 gives -128, while -0.4 gives 0. NaN gives 0, not a bound.
TEST(ConvertEdges, IntoInt8) {
  CheckEdges<int8_t>({
      {Src<uint8_t>(128), 127}, {Src<uint8_t>(255), 127}, {Src<uint8_t>(127), 127},
      {Src<uint16_t>(300), 127}, {Src<uint32_t>(128), 127}, {Src<uint64_t>(kUint64Max), 127},
      {Src<int16_t>(-129), -128}, {Src<int16_t>(128), 127}, {Src<int16_t>(-128), -128},
      {Src<int32_t>(-200), -128}, {Src<int64_t>(int64_t{1} << 40), 127}, {Src<int64_t>(-5), -5},
      {Src(0.5f), 1}, {Src(-0.5f), -1}, {Src(-1.5f), -2}, {Src(-0.4f), 0}, {Src(-0.0f), 0},
      {Src(126.5f), 127}, {Src(127.6f), 127}, {Src(-127.5f), -128}, {Src(-1000.0f), -128},
      {Src(kBelowHalfF), 1}, {Src(-kBelowHalfF), -1}, {Src(kInfF), 127}, {Src(-kInfF), -128}, {Src(kNanF), 0},
      {Src(0.5), 1}, {Src(-0.5), -1}, {Src(-1.5), -2}, {Src(-0.4), 0}, {Src(-0.0), 0}, {Src(126.5), 127},
      {Src(127.6), 127}, {Src(-127.5), -128}, {Src(-1000.0), -128}, {Src(kBelowHalfD), 1},
      {Src(kInfD), 127}, {Src(-kInfD), -128}, {Src(kNanD), 0},
  });
}

// A signed source narrower than the unsigned destination extends its sign and wraps: int8_t -128
// gives 65536 - 128 = 65408. From int16_t, of equal width, and from wider signed types, negative
// values clamp to 0 instead.
TEST(ConvertEdges, IntoUint16) {
  CheckEdges<uint16_t>({
      {Src<uint8_t>(200), 200}, {Src<int8_t>(-1), 65535}, {Src<int8_t>(-128), 65408}, {Src<int8_t>(127), 127},
      {Src<int16_t>(-1), 0}, {Src<int16_t>(-32768), 0}, {Src<int16_t>(32767), 32767},
      {Src<uint32_t>(65535), 65535}, {Src<uint32_t>(65536), 65535}, {Src<uint32_t>(4294967295u), 65535},
      {Src<uint64_t>(kTwo63), 65535}, {Src<uint64_t>(kUint64Max), 65535}, {Src<uint64_t>(1000), 1000},
      {Src<int32_t>(-5), 0}, {Src<int32_t>(70000), 65535}, {Src<int64_t>(-5), 0}, {Src<int64_t>(70000), 65535},
      {Src<int64_t>(INT64_MIN), 0},
      {Src(0.5f), 1}, {Src(1.5f), 2}, {Src(2.5f), 3}, {Src(65534.5f), 65535}, {Src(65535.4f), 65535},
      {Src(1e6f), 65535}, {Src(-0.3f), 0}, {Src(-0.7f), 0}, {Src(-0.0f), 0}, {Src(kBelowHalfF), 1},
      {Src(kInfF), 65535}, {Src(-kInfF), 0}, {Src(kNanF), 0},
      {Src(kBelowHalfD), 1}, {Src(65535.49), 65535}, {Src(1e300), 65535}, {Src(kNanD), 0}, {Src(2.5), 3},
  });
}

// Values a fraction past a bound must land on it without wrapping: 32767.4 plus one half is
// 32767.9, cut to 32767, and -32768.4 gives -32768.
TEST(ConvertEdges, IntoInt16) {
  CheckEdges<int16_t>({
      {Src<uint8_t>(255), 255}, {Src<int8_t>(-128), -128},
      {Src<uint16_t>(32768), 32767}, {Src<uint16_t>(65535), 32767}, {Src<uint16_t>(32767), 32767},
      {Src<uint32_t>(4294967295u), 32767}, {Src<uint64_t>(kUint64Max), 32767},
      {Src<int32_t>(-40000), -32768}, {Src<int32_t>(40000), 32767}, {Src<int64_t>(-(int64_t{1} << 40)), -32768},
      {Src(2.5f), 3}, {Src(-2.5f), -3}, {Src(0.5f), 1}, {Src(-0.5f), -1}, {Src(-0.4f), 0}, {Src(-0.0f), 0},
      {Src(32766.5f), 32767}, {Src(32767.4f), 32767}, {Src(-32768.4f), -32768}, {Src(-1e5f), -32768},
      {Src(kInfF), 32767}, {Src(-kInfF), -32768}, {Src(kNanF), 0},
      {Src(2.5), 3}, {Src(-2.5), -3}, {Src(0.5), 1}, {Src(-0.5), -1}, {Src(-0.4), 0}, {Src(-0.0), 0},
      {Src(32766.5), 32767}, {Src(32767.4), 32767}, {Src(-32768.4), -32768}, {Src(-1e5), -32768},
      {Src(kInfD), 32767}, {Src(-kInfD), -32768}, {Src(kNanD), 0},
  });
}

// The wrap of narrower signed sources holds here for int8_t and int16_t (-32768 gives 2^32 - 32768
// = 4294934528), while int32_t -1 clamps to 0. 8388609.0f gives 8388610 because 8388609.5 is no
// float and the tie goes to the even neighbour. 4294967040.0f is the largest float below 2^32 and
// must pass unclamped; 2147483647.5 rounds across the signed 32-bit limit.
TEST(ConvertEdges, IntoUint32) {
  CheckEdges<uint32_t>({
      {Src<int8_t>(-1), 4294967295u}, {Src<int8_t>(-128), 4294967168u}, {Src<int16_t>(-32768), 4294934528u},
      {Src<uint16_t>(65535), 65535}, {Src<int32_t>(-1), 0}, {Src<int32_t>(2147483647), 2147483647u},
      {Src<uint64_t>(4294967296u), 4294967295u}, {Src<int64_t>(4294967296), 4294967295u}, {Src<int64_t>(-1), 0},
      {Src(2.5f), 3}, {Src(0.5f), 1}, {Src(-0.3f), 0}, {Src(3e9f), 3000000000u},
      {Src(4294967040.0f), 4294967040u}, {Src(4294967296.0f), 4294967295u}, {Src(1e20f), 4294967295u},
      {Src(8388609.0f), 8388610u}, {Src(kBelowHalfF), 1}, {Src(kInfF), 4294967295u}, {Src(-kInfF), 0},
      {Src(kNanF), 0},
      {Src(2147483648.0), 2147483648u}, {Src(3000000000.7), 3000000001u}, {Src(4294967294.5), 4294967295u},
      {Src(4294967295.4), 4294967295u}, {Src(4294967296.0), 4294967295u}, {Src(kNanD), 0}, {Src(-kInfD), 0},
      {Src(2147483647.5), 2147483648u}, {Src(kBelowHalfD), 1},
  });
}

// Here int32_t also counts as narrower, so INT32_MIN becomes 2^64 - 2^31, while int64_t -1 clamps
// to 0. 18446742974197923840 is 2^64 - 2^40, the largest float below 2^64, and
// 18446744073709549568 is 2^64 - 2048, the largest such double; both must come through exactly,
// and 2^64 itself saturates.
TEST(ConvertEdges, IntoUint64) {
  CheckEdges<uint64_t>({
      {Src<int8_t>(-1), kUint64Max}, {Src<int16_t>(-2), kUint64Max - 1}, {Src<int32_t>(INT32_MIN), kUint64Max - 2147483647u},
      {Src<int64_t>(-1), 0}, {Src<int64_t>(INT64_MAX), uint64_t{INT64_MAX}}, {Src<uint8_t>(255), 255},
      {Src<uint32_t>(4294967295u), 4294967295u},
      {Src(2.5f), 3}, {Src(0.5f), 1}, {Src(kBelowHalfF), 1}, {Src(-0.3f), 0}, {Src(-0.7f), 0},
      {Src(8388609.0f), 8388610}, {Src(18446742974197923840.0f), 18446742974197923840u},
      {Src(18446744073709551616.0f), kUint64Max}, {Src(kInfF), kUint64Max}, {Src(kNanF), 0}, {Src(-kInfF), 0},
      {Src(kBelowHalfD), 1}, {Src(18446744073709549568.0), 18446744073709549568u},
      {Src(9223372036854775808.0), kTwo63}, {Src(18446744073709551616.0), kUint64Max}, {Src(kNanD), 0},
  });
}

// NaN depends on the source type here: a float NaN gives INT32_MAX and a double NaN gives
// INT32_MIN, where the narrower destinations give 0. Near the top, 2147483646.4 stays at
// 2147483646, but 2147483646.6 plus one half passes 2147483647 and is cut to it.
TEST(ConvertEdges, IntoInt32) {
  CheckEdges<int32_t>({
      {Src<uint32_t>(4294967295u), INT32_MAX}, {Src<uint32_t>(2147483648u), INT32_MAX},
      {Src<uint32_t>(2147483647u), INT32_MAX}, {Src<uint64_t>(kTwo63), INT32_MAX},
      {Src<int64_t>(-(int64_t{1} << 40)), INT32_MIN}, {Src<int64_t>(4294967296), INT32_MAX},
      {Src<int8_t>(-128), -128}, {Src<uint16_t>(65535), 65535},
      {Src(2.5f), 3}, {Src(-2.5f), -3}, {Src(0.5f), 1}, {Src(-0.5f), -1}, {Src(-kBelowHalfF), -1},
      {Src(-0.4f), 0}, {Src(-0.0f), 0}, {Src(8388609.0f), 8388610}, {Src(2147483520.0f), 2147483520},
      {Src(2147483648.0f), INT32_MAX}, {Src(-3e9f), INT32_MIN}, {Src(kNanF), INT32_MAX},
      {Src(kInfF), INT32_MAX}, {Src(-kInfF), INT32_MIN},
      {Src(2147483646.4), 2147483646}, {Src(2147483646.6), INT32_MAX}, {Src(-2147483648.4), INT32_MIN},
      {Src(kNanD), INT32_MIN}, {Src(kInfD), INT32_MAX}, {Src(-kInfD), INT32_MIN}, {Src(-2147483647.6), INT32_MIN},
  });
}

// NaN gives INT64_MAX from float and from double alike, unlike the int32_t results.
// 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, and must not be clamped; 2^63
// must be.
TEST(ConvertEdges, IntoInt64) {
  CheckEdges<int64_t>({
      {Src<uint64_t>(kTwo63), INT64_MAX}, {Src<uint64_t>(kUint64Max), INT64_MAX}, {Src<uint64_t>(5), 5},
      {Src<int8_t>(-1), -1}, {Src<uint32_t>(4294967295u), 4294967295},
      {Src(9223372036854775808.0f), INT64_MAX}, {Src(-9223372036854775808.0f), INT64_MIN},
      {Src(kNanF), INT64_MAX}, {Src(kInfF), INT64_MAX}, {Src(-kInfF), INT64_MIN}, {Src(2.5f), 3},
      {Src(-2.5f), -3},
      {Src(9223372036854775808.0), INT64_MAX}, {Src(-9223372036854775808.0), INT64_MIN},
      {Src(9223372036854774784.0), 9223372036854774784}, {Src(kNanD), INT64_MAX}, {Src(kInfD), INT64_MAX},
      {Src(-kInfD), INT64_MIN}, {Src(-0.5), -1}, {Src(-kBelowHalfD), -1},
  });
}

// Integers round to the nearest float with ties to even: 16777217 (2^24 + 1) goes down to
// 16777216, and 16777219 goes up to 16777220. Doubles too large become infinity, and tiny ones
// become zero with their sign kept. The binary16 cases cover subnormals, the largest finite value
// 65504, infinities and NaN; 0xC100 is -(1 + 256/1024) * 2 = -2.5.
TEST(ConvertEdges, IntoReal32) {
  CheckEdges<float>({
      {Src<uint32_t>(4294967295u), 4294967296.0f}, {Src<uint32_t>(16777217u), 16777216.0f},
      {Src<uint32_t>(16777219u), 16777220.0f}, {Src<int32_t>(16777217), 16777216.0f},
      {Src<int32_t>(INT32_MIN), -2147483648.0f}, {Src<uint64_t>(kUint64Max), 18446744073709551616.0f},
      {Src<uint64_t>(kTwo63), 9223372036854775808.0f}, {Src<int64_t>(INT64_MIN), -9223372036854775808.0f},
      {Src<uint8_t>(255), 255.0f}, {Src<int8_t>(-128), -128.0f}, {Src<uint16_t>(65535), 65535.0f},
      {Src<int16_t>(-32768), -32768.0f},
      {Src(1e39), kInfF}, {Src(-1e39), -kInfF}, {Src(kNanD), kNanF}, {Src(1e-50), 0.0f}, {Src(-1e-50), -0.0f},
      {Src(kInfD), kInfF},
      {Half(0x0001), 0x1p-24f}, {Half(0x03FF), 0x3FFp-24f}, {Half(0x8000), -0.0f}, {Half(0x7C00), kInfF},
      {Half(0xFC00), -kInfF}, {Half(0x7E00), kNanF}, {Half(0x3C00), 1.0f}, {Half(0x7BFF), 65504.0f},
      {Half(0xC100), -2.5f},
  });
}

// Only 64-bit integers can lose digits here: 2^53 + 1 ties to the even 2^53, while each uint32_t
// is exact. The smallest float subnormal, 2^-149, must survive, which it would not if subnormal
// inputs were flushed to zero.
TEST(ConvertEdges, IntoReal64) {
  CheckEdges<double>({
      {Src<int64_t>(9007199254740993), 9007199254740992.0}, {Src<uint32_t>(4294967295u), 4294967295.0},
      {Src<uint32_t>(2147483648u), 2147483648.0}, {Src<uint64_t>(kUint64Max), 18446744073709551616.0},
      {Src<uint64_t>(kTwo63), 9223372036854775808.0}, {Src<uint64_t>(9007199254740993u), 9007199254740992.0},
      {Src<int8_t>(-1), -1.0}, {Src<int32_t>(INT32_MIN), -2147483648.0},
      {Src(kInfF), kInfD}, {Src(-kInfF), -kInfD}, {Src(kNanF), kNanD}, {Src(-0.0f), -0.0},
      {Src(0x1p-149f), 0x1p-149},
  });
}

// Converts `values` as lines of several lengths, at aligned and misaligned addresses, on the
// vector path and on the scalar path alone, and compares every element with the model.
template <class D, class S>
void CheckPairLines(const std::vector<S>& values) {
  using nyrimgprc::convert::ConvertLine;
  // Most lengths sit just below, at or just above a multiple of 8, 16, 32 or 64, to hit the change
  // from vector steps to the tail. `values` must not be empty, because its size is the modulus
  // below.
  const std::ptrdiff_t lengths[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1001,
                                    static_cast<std::ptrdiff_t>(values.size())};
  for (std::ptrdiff_t length : lengths) {
    // An offset of one byte misaligns every type wider than a byte, for source and destination
    // together, so neither may be accessed as if aligned.
    for (std::size_t misalign : {0, 1}) {
      std::vector<uint8_t> source(static_cast<std::size_t>(length) * sizeof(S) + misalign);
      for (std::ptrdiff_t i = 0; i < length; ++i) {
        // The stride of 7 puts unlike values side by side in one vector, and adding the length
        // makes lines start at different values. The last line, as long as the list, visits each
        // value once if the list's size is no multiple of 7.
        const S v = values[static_cast<std::size_t>(i * 7 + length) % values.size()];
        std::memcpy(&source[misalign + static_cast<std::size_t>(i) * sizeof(S)], &v, sizeof(S));
      }
      std::vector<uint8_t> vector_out(static_cast<std::size_t>(length) * sizeof(D) + misalign, 0xCD);
      // Both outputs start as the same bytes, so the comparison of whole buffers also shows a
      // write to the byte in front of a misaligned line.
      std::vector<uint8_t> scalar_out = vector_out;
      ConvertLine<D, S, true>(vector_out.data() + misalign, source.data() + misalign, length);
      ConvertLine<D, S, false>(scalar_out.data() + misalign, source.data() + misalign, length);
      // Bytes are compared, not values, so the two paths must agree even on NaN payloads and the
      // sign of zero. This also lets the loop below check the vector output alone against the
      // model.
      ASSERT_EQ(vector_out, scalar_out) << "vector and scalar paths differ at length " << length;
      for (std::ptrdiff_t i = 0; i < length; ++i) {
        const S x = ElementAt<S>(source.data() + misalign, static_cast<std::size_t>(i));
        const D got = ElementAt<D>(vector_out.data() + misalign, static_cast<std::size_t>(i));
        const D want = ModelConvert<D, S>(x);
        ASSERT_TRUE(SameElement(got, want)) << "length " << length << " element " << i << ": " << Show(x)
                                            << " gives " << Show(got) << ", expected " << Show(want);
      }
    }
  }
}

TEST(ConvertLines, EveryPairMatchesTheModelOnVectorAndScalarPaths) {
  ForEachPair([](auto dtag, auto stag) {
    using D = typename decltype(dtag)::type;
    using S = typename decltype(stag)::type;
    // The discarded branch is not instantiated, so CheckPairLines is never built for a type into
    // itself.
    if constexpr (!std::is_same_v<D, S>) {
      SCOPED_TRACE(TypeName<D>() + " from " + TypeName<S>());
      CheckPairLines<D, S>(InterestingValues<S>());
    }
  });
}

// Depths that cv::Mat::convertTo handles like ConvertImage when the source is an integer type.
template <class T>
constexpr bool kOpenCvDepth = std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t> ||
                              std::is_same_v<T, uint16_t> || std::is_same_v<T, int16_t> ||
                              std::is_same_v<T, int32_t> || std::is_same_v<T, float> || std::is_same_v<T, double>;

TEST(ConvertImageOpenCv, IntegerSourcesMatchConvertTo) {
  constexpr int kWidth = 37;
  constexpr int kHeight = 23;
  constexpr int kChannels = 3;
  // The fixed seed repeats the same data on each run, but all pairs draw from one generator, so a
  // pair's data depends on the pairs before it.
  std::mt19937_64 random(11);
  ForEachPair([&](auto dtag, auto stag) {
    using D = typename decltype(dtag)::type;
    using S = typename decltype(stag)::type;
    // OpenCV saturates TYP_INT8 into TYP_UINT16 where ConvertImage extends the sign.
    constexpr bool kWraps = std::is_signed_v<S> && std::is_unsigned_v<D> && sizeof(S) < sizeof(D);
    // Real sources are left out because OpenCV rounds halves to even, giving 2 for 2.5 where
    // ConvertImage gives 3.
    if constexpr (kOpenCvDepth<D> && kOpenCvDepth<S> && std::is_integral_v<S> && !std::is_same_v<D, S> && !kWraps) {
      SCOPED_TRACE(TypeName<D>() + " from " + TypeName<S>());
      cv::Mat source(kHeight, kWidth, CV_MAKETYPE(cv::DataType<S>::depth, kChannels));
      for (std::size_t i = 0; i < source.total() * kChannels; ++i) {
        // Mostly small magnitudes, where saturation bounds lie, and some of every size.
        const uint64_t bits = random();
        // The low six bits choose an arithmetic shift of 0 to 63 places. A shift of 56 leaves -128
        // to 127, and 63 leaves 0 or -1; the cast then keeps the low bits that fit S.
        const auto value = static_cast<S>(static_cast<int64_t>(bits) >> (bits % 64));
        // Flat indexing across rows relies on the matrix being continuous, which a cv::Mat that
        // allocates its own data is.
        reinterpret_cast<S*>(source.data)[i] = value;
      }
      cv::Mat expected;
      source.convertTo(expected, cv::DataType<D>::depth);
      cv::Mat actual(kHeight, kWidth, CV_MAKETYPE(cv::DataType<D>::depth, kChannels), cv::Scalar::all(0));
      DizImg src{};
      DizImg dst{};
      ASSERT_EQ(WrapSolidBufferWithDizImage(&src, source.data, kWidth, kHeight, kChannels, ElemTraits<S>::kType), 0);
      ASSERT_EQ(WrapSolidBufferWithDizImage(&dst, actual.data, kWidth, kHeight, kChannels, ElemTraits<D>::kType), 0);
      ASSERT_EQ(ConvertImage(&dst, &src), 0);
      // The infinity norm is the largest absolute difference of any element, so zero means that
      // all of them are equal.
      EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0);
    }
  });
}

}  // namespace

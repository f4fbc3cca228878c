// ProjectiveTransformImage's fixed-point bilinear path (TYP_UINT8, mediumPrecision above 0): the
// two weight tables, the inner-span kernel against the scalar rule for every table entry, the
// worked warps (identity, whole-pixel shifts, zero and NaN matrices, m22 alone, narrow sources,
// channel counts), every strategy against the rule written apart from the library, strides the
// narrow offset form could not hold, reads that stop at the source's last byte, the -2 and
// page-fault behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"
#include "nyrimgprc/src/warps/projective-fixed.h"
#include "nyrimgprc/src/warps/projective-geometry.h"
#include "nyrimgprc/src/warps/warp-internal.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"
#include "test-support/values.h"
#include "test_projective_model.h"

namespace {

using projtest::Matrix;
using tro_test::Layout;
using tro_test::TestImage;
namespace warp = nyrimgprc::warp;

// Checks the fixed-point bilinear warp from three sides: its weight tables, its inner-span kernel
// and whole warps through ProjectiveTransformImage. Whole warps mostly go through this helper and
// are then judged either by hand-worked values or by CompareWithModel, which recomputes each pixel
// position in float, quantises it with Quantise and blends it with ModelPixel. The model needs the
// destination as it was before the call, because some pixels must stay untouched. It tolerates
// rounded positions only when the caller allows them and FixedGuarded says the warp is not a
// guarded one. Status codes, in-place use, allocation failure and page faults are tested at the
// end.
int FixedWarp(TestImage& dst, const TestImage& src, const Matrix& m, const void* fill) {
  return ProjectiveTransformImage(dst.get(), src.get(), m.m, fill, QO_SUBPIXEL, 1);
}

// ---- The rule, written apart from the library ----------------------------------------------------

// Conversion of a quantised position: by truncation toward zero, or to nearest with ties to even
// (the inner span's); NaN and values beyond int32 give INT32_MIN.
int32_t Quantise(float v, bool nearest) {
  // Written as a negated range test so that NaN, for which both comparisons are false, also takes
  // the INT32_MIN exit. The upper bound is exclusive because 2^31 is a float but INT32_MAX is not.
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  if (!nearest) return static_cast<int32_t>(v);
  // nearbyint follows the current rounding mode, by default ties to even: 2.5 becomes 2 and 3.5
  // becomes 4.
  const float r = std::nearbyint(v);
  if (!(r >= -2147483648.0f && r < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// The pixel at position (qx, qy) in 1/32 steps; false where nothing is written.
bool ModelPixel(const TestImage& src, const uint8_t* fill, int32_t qx, int32_t qy, uint8_t* out) {
  // The arithmetic shift floors and the mask keeps the fraction in 0 to 31 for negative positions
  // too: -1 gives pixel -1 with fraction 31, and -33 gives pixel -2 with fraction 31. INT32_MIN
  // gives a pixel far left of or above the source, so unconvertible positions count as outside.
  const int32_t x0 = qx >> 5, y0 = qy >> 5, fx = qx & 31, fy = qy & 31;
  const int64_t w = src.width(), h = src.height(), nc = src.channels();
  // A position is outside only when none of its four neighbours can lie in the source. Pixel -1 is
  // still a border position, since its right or lower neighbour is column or row 0.
  if (x0 >= w || int64_t{x0} + 1 < 0 || y0 >= h || int64_t{y0} + 1 < 0) {
    if (fill == nullptr) return false;
    std::memcpy(out, fill, static_cast<size_t>(nc));
    return true;
  }
  const int64_t xs[4] = {x0, int64_t{x0} + 1, x0, int64_t{x0} + 1};
  const int64_t ys[4] = {y0, y0, int64_t{y0} + 1, int64_t{y0} + 1};
  // The four weights add up to 32 * 32 * 32 = 32768. With fx = 8 and fy = 0 they are 24576, 8192,
  // 0 and 0.
  const uint32_t ws[4] = {uint32_t(32 * (32 - fx) * (32 - fy)), uint32_t(32 * fx * (32 - fy)),
                          uint32_t(32 * (32 - fx) * fy), uint32_t(32 * fx * fy)};
  const bool inside = x0 >= 0 && x0 + 1 < w && y0 >= 0 && y0 + 1 < h;
  for (int64_t c = 0; c < nc; ++c) {
    uint32_t sum = 0, weight = 0;
    for (int i = 0; i < 4; ++i) {
      const bool in = xs[i] >= 0 && xs[i] < w && ys[i] >= 0 && ys[i] < h;
      // Without a fill, a missing neighbour drops out of both the sum and the weight, so the
      // neighbours that remain are renormalised instead of being darkened.
      if (!in && fill == nullptr) continue;
      const uint8_t p = in ? src.Get<uint8_t>(int(xs[i]), int(ys[i]), int(c)) : fill[c];
      sum += ws[i] * p;
      weight += ws[i];
    }
    // All four neighbours are present here, so the weight is 32768 and the shift is the rounded
    // division by it.
    if (inside) {
      out[c] = static_cast<uint8_t>((sum + 16384) >> 15);
    } else {
      // Reached without a fill when each neighbour in the source has weight zero, for example x0 =
      // -1 with fx = 0. The sum is then zero as well, so the pixel is written as 0 and not left
      // alone.
      if (weight == 0) weight = 1;
      out[c] = static_cast<uint8_t>((sum + weight / 2) / weight);
    }
  }
  return true;
}

// Where the library may round in its inner span, a pixel may take either conversion; `nearest`
// allows it, `exact_trunc` demands the truncated one.
struct ModelOutcome {
  // A pixel that matches the truncated position is not counted here, even if the rounded one gives
  // the same bytes.
  int pixels_rounded = 0;  // pixels that matched only the rounded position
  int mismatches = 0;
};

// Predicts whether a warp is handled without the rounding inner span: a narrow destination, a
// source of one column or row, a singular matrix, or a denominator that changes sign over the
// destination. The frame and the sign test come from the library itself. The sign test comes last
// and runs only for an invertible frame.
bool FixedGuarded(const Matrix& m, const TestImage& dst, const TestImage& src) {
  warp::ProjectiveFrame frame;
  warp::DescribeProjectiveFrame(&frame, m.m, *dst.get(), *src.get());
  return dst.width() <= warp::kGuardedWidth || src.width() <= 1 || src.height() <= 1 || !frame.invertible ||
         !warp::DenominatorKeepsSign(frame.m, dst.width(), dst.height());
}

// Compares the warped `got` (from `before`) with the rule; rounding allowed where `nearest`.
ModelOutcome CompareWithModel(const TestImage& got, const TestImage& before, const TestImage& src, const Matrix& matrix,
                              const uint8_t* fill, bool nearest) {
  // The guarded flag has two effects below: pixels with a zero denominator must keep their old
  // bytes, and a rounded position is no longer accepted.
  const bool guarded = FixedGuarded(matrix, got, src);
  float m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(matrix.m[i][j]);
  const int nc = got.channels();
  std::vector<uint8_t> a(static_cast<size_t>(nc)), b(static_cast<size_t>(nc)), was(static_cast<size_t>(nc));
  ModelOutcome outcome;
  for (int y = 0; y < got.height(); ++y) {
    const float v = static_cast<float>(y) + 0.5f;
    // The row terms are fused, with a single rounding, while the column products are added to them
    // afterwards. The order matters, because a different last bit can carry a position across a
    // 1/32 step and change the expected byte.
    const float rx = std::fma(m[0][1], v, m[0][2]), ry = std::fma(m[1][1], v, m[1][2]), rd = std::fma(m[2][1], v, m[2][2]);
    for (int x = 0; x < got.width(); ++x) {
      const float hx = static_cast<float>(x) + 0.5f;
      const float d = rd + hx * m[2][0];
      // Both candidates start as the old destination pixel. ModelPixel leaves its output alone
      // when nothing is to be written, so its return value can be ignored and the expectation is
      // then simply "unchanged".
      for (int c = 0; c < nc; ++c) was[size_t(c)] = a[size_t(c)] = b[size_t(c)] = before.Get<uint8_t>(x, y, c);
      bool ok_trunc = true, ok_round = false;
      auto same = [&](const std::vector<uint8_t>& e) {
        for (int c = 0; c < nc; ++c)
          if (got.Get<uint8_t>(x, y, c) != e[size_t(c)]) return false;
        return true;
      };
      if (guarded && d == 0.0f) {
        ok_trunc = same(was);
      } else {
        // The factor 32 puts the position in 1/32 steps, and the -16 is the half-pixel centre
        // offset in the same units. Under the identity, column 3 gives 3.5 * 32 - 16 = 96, which
        // is pixel 3 with fraction 0.
        const float s = 32.0f / d;
        const float vx = std::fma(rx + hx * m[0][0], s, -16.0f), vy = std::fma(ry + hx * m[1][0], s, -16.0f);
        ModelPixel(src, fill, Quantise(vx, false), Quantise(vy, false), a.data());
        ok_trunc = same(a);
        // The comparison does not know which pixels the inner span covered, so the rounded
        // position is a second chance for any pixel of an unguarded warp. Both axes are rounded
        // together; a mix of one truncated and one rounded axis is not accepted.
        if (!ok_trunc && nearest && !guarded) {
          ModelPixel(src, fill, Quantise(vx, true), Quantise(vy, true), b.data());
          ok_round = same(b);
        }
      }
      if (!ok_trunc && ok_round) ++outcome.pixels_rounded;
      if (!ok_trunc && !ok_round) {
        // Only the first three mismatches are printed, but all are counted. A printed mismatch
        // already fails the running test, so callers may ignore the returned outcome. The value
        // shown as the rule is the truncated one.
        if (outcome.mismatches++ < 3)
          ADD_FAILURE() << "pixel " << x << ", " << y << " channel 0: got " << int(got.Get<uint8_t>(x, y, 0))
                        << ", rule " << int(a[0]);
      }
    }
  }
  return outcome;
}

// ---- The tables ----------------------------------------------------------------------------------

TEST(FixedPointTables, TellingRowsAndSums) {
  // An entry's index is 32 * fy + fx. Entry 33 is fx = fy = 1, giving 32 * 31 * 31 = 30752, 32 *
  // 31 = 992 twice, and 32; entry 528 is the centre, 16 * 32 + 16, with four equal weights.
  struct Row {
    int index;
    uint16_t w[4];
  };
  const Row rows[] = {{0, {32768, 0, 0, 0}},        {1, {31744, 1024, 0, 0}},     {32, {31744, 0, 1024, 0}},
                      {33, {30752, 992, 992, 32}},  {528, {8192, 8192, 8192, 8192}}, {1023, {32, 992, 992, 30752}}};
  for (const Row& r : rows)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(warp::bilinearInterTab[4 * r.index + i], r.w[i]) << r.index << " " << i;
  for (int e = 0; e < 1024; ++e) {
    const uint16_t* w = warp::bilinearInterTab + 4 * e;
    EXPECT_EQ(uint32_t{w[0]} + w[1] + w[2] + w[3], 32768u) << e;
    // The signed table spends 16 values on an entry: the upper row's weight pair four times, then
    // the lower row's pair four times.
    const int16_t* v = warp::bilinearInterTab_i4 + 16 * e;
    for (int k = 0; k < 4; ++k) {
      // 32768 does not fit in int16_t, so entry 0 holds 32767 and 1 instead. The sum stays 32768,
      // and the result is still the first pixel: the error is at most 255, far below the 16384
      // needed to change the rounded byte.
      EXPECT_EQ(v[2 * k], e == 0 ? 32767 : int(w[0])) << e;
      EXPECT_EQ(v[2 * k + 1], e == 0 ? 1 : int(w[1])) << e;
      EXPECT_EQ(v[8 + 2 * k], int(w[2])) << e;
      EXPECT_EQ(v[8 + 2 * k + 1], int(w[3])) << e;
    }
  }
}

// ---- The inner-span kernel -----------------------------------------------------------------------

// A source of `channels` and the scalar rule for pixels at the given offsets and entries.
std::vector<uint8_t> ScalarRule(const std::vector<uint8_t>& source, ptrdiff_t base, ptrdiff_t stride, int channels,
                                const std::vector<ptrdiff_t>& offsets, const std::vector<uint16_t>& indices) {
  // Offsets are in bytes and name the upper left pixel of each 2 by 2 block. The caller must keep
  // the whole block, one stride down and one pixel right, inside the source.
  std::vector<uint8_t> out(offsets.size() * size_t(channels));
  for (size_t j = 0; j < offsets.size(); ++j) {
    const uint16_t* w = warp::bilinearInterTab + 4 * indices[j];
    for (int c = 0; c < channels; ++c) {
      const size_t p = size_t(base + offsets[j] + c);
      const uint32_t sum = w[0] * uint32_t{source[p]} + w[1] * uint32_t{source[p + size_t(channels)]} +
                           w[2] * uint32_t{source[p + size_t(stride)]} +
                           w[3] * uint32_t{source[p + size_t(stride) + size_t(channels)]};
      out[j * size_t(channels) + size_t(c)] = static_cast<uint8_t>((sum + 16384) >> 15);
    }
  }
  return out;
}

// Each of the 1024 fraction pairs is used once, so a wrong table entry or an overflow in the
// kernel's sums shows up at the index that caused it.
TEST(FixedPointInnerSpan, EqualsTheScalarRuleForEveryEntry) {
  std::mt19937 random(7);
  for (const int channels : {1, 3, 4}) {
    SCOPED_TRACE("channels " + std::to_string(channels));
    // Rows of 16 pixels with three spare bytes, so a kernel that derived the stride from the width
    // would read the wrong lower row.
    const ptrdiff_t stride = 16 * channels + 3;
    std::vector<uint8_t> source(size_t(stride) * 9);
    for (uint8_t& b : source) b = static_cast<uint8_t>(random());
    // Extremes too: all 255 and 255 beside 0 push the sums to their ends.
    std::fill(source.begin(), source.begin() + stride * 2, 255);
    std::vector<ptrdiff_t> offsets(1024);
    std::vector<uint16_t> indices(1024);
    for (int e = 0; e < 1024; ++e) {
      indices[size_t(e)] = static_cast<uint16_t>(e);
      // Rows 0 to 7 and columns 0 to 14 leave room for the lower and right neighbours in the 9 by
      // 16 pixel source.
      offsets[size_t(e)] = ptrdiff_t(random() % 8) * stride + ptrdiff_t(random() % 15) * channels;
    }
    std::vector<uint8_t> got(1024 * size_t(channels), 0x5A);
    const int32_t done = warp::BilinearInterpolateLineUint8MediumPrecision(
        got.data(), source.data(), offsets.data(), indices.data(), channels, stride, 1024);
    // With three channels the kernel stops at the last multiple of four strictly below the count,
    // here 1020, and leaves the rest to its caller.
    EXPECT_EQ(done, channels == 3 ? 1020 : 1024);
    const std::vector<uint8_t> expected = ScalarRule(source, 0, stride, channels, offsets, indices);
    for (size_t i = 0; i < size_t(done) * size_t(channels); ++i) ASSERT_EQ(got[i], expected[i]) << i;
    // The bytes after the reported pixels must still hold the marker: the kernel may not write
    // beyond the count it returns.
    for (size_t i = size_t(done) * size_t(channels); i < got.size(); ++i) EXPECT_EQ(got[i], 0x5A) << i;
  }
}

// The return value tells the caller where to go on. One channel is taken in groups of eight and
// four channels in groups of four; three channels go in groups of four but always leave at least
// one pixel over. Two or five channels, or a stride above 32768, are declined with 0.
TEST(FixedPointInnerSpan, PixelsItTakes) {
  struct Case {
    int channels, count, done;
    ptrdiff_t stride;
  };
  const Case cases[] = {{1, 7, 0, 64},  {1, 8, 8, 64},   {1, 9, 8, 64},   {1, 15, 8, 64},   {1, 17, 16, 64},
                        {3, 4, 0, 64},  {3, 5, 4, 64},   {3, 8, 4, 64},   {3, 9, 8, 64},    {4, 3, 0, 64},
                        {4, 4, 4, 64},  {4, 7, 4, 64},   {2, 16, 0, 64},  {5, 16, 0, 96},   {1, 16, 0, 32769},
                        {1, 16, 16, 32768}};
  for (const Case& c : cases) {
    std::vector<uint8_t> source(size_t(c.stride) * 2 + 64, 9);
    std::vector<ptrdiff_t> offsets(size_t(c.count), 0);
    std::vector<uint16_t> indices(size_t(c.count), 528);
    std::vector<uint8_t> out(size_t(c.count * c.channels), 0);
    EXPECT_EQ(warp::BilinearInterpolateLineUint8MediumPrecision(out.data(), source.data(), offsets.data(),
                                                                indices.data(), c.channels, c.stride, c.count),
              c.done)
        << c.channels << " channels, " << c.count << " pixels, stride " << c.stride;
  }
}

// ---- Worked warps --------------------------------------------------------------------------------

TEST(FixedPointWarp, IdentityReproducesTheSource) {
  for (const int channels : {1, 3, 4})
    for (const bool with_fill : {false, true}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, fill " + std::to_string(with_fill));
      // Every position falls on a whole pixel, so the full weight sits on one neighbour. This
      // holds in the last column and row as well, where the right or lower neighbours are missing
      // but weigh nothing.
      TestImage src(40, 40, channels, TYP_UINT8), dst(40, 40, channels, TYP_UINT8);
      projtest::Randomize(src, 11);
      const uint8_t fill[4] = {1, 2, 3, 4};
      ASSERT_EQ(FixedWarp(dst, src, projtest::kIdentity, with_fill ? fill : nullptr), 0);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
          for (int c = 0; c < channels; ++c) ASSERT_EQ(dst.Get<uint8_t>(x, y, c), src.Get<uint8_t>(x, y, c));
    }
}

// A shift right by k: columns k on copy the source, column k - 1 has all its inside weight 0 and
// takes the fill (0 without one), columns before it the fill or nothing.
TEST(FixedPointWarp, WholePixelShift) {
  for (const int k : {1, 3})
    for (const bool with_fill : {false, true}) {
      SCOPED_TRACE("k " + std::to_string(k) + " fill " + std::to_string(with_fill));
      TestImage src(40, 30, 1, TYP_UINT8), dst(40, 30, 1, TYP_UINT8);
      projtest::Randomize(src, 12);
      // 77 marks pixels the warp has not written, which keeps "left alone" apart from "written as
      // 0".
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) dst.Put<uint8_t>(x, y, 0, 77);
      const uint8_t fill = 200;
      ASSERT_EQ(FixedWarp(dst, src, projtest::Shift(-k, 0), with_fill ? &fill : nullptr), 0);
      for (int y = 0; y < 30; ++y) {
        for (int x = 0; x + 1 < k; ++x) ASSERT_EQ(dst.Get<uint8_t>(x, y, 0), with_fill ? 200 : 77);
        // Column k - 1 lands at -32, which is pixel -1 with fraction 0. All the weight is on the
        // missing column, so without a fill the byte becomes 0 and does not stay 77.
        ASSERT_EQ(dst.Get<uint8_t>(k - 1, y, 0), with_fill ? 200 : 0) << y;
        for (int x = k; x < 40; ++x) ASSERT_EQ(dst.Get<uint8_t>(x, y, 0), src.Get<uint8_t>(x - k, y, 0));
      }
    }
}

TEST(FixedPointWarp, MatricesThatWriteNothingOrOneValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The denominator is zero for each pixel, so nothing is written, not even the fill.
  const Matrix zero_last_row = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}};
  // The NaN reaches only the vertical position, which is enough to put each pixel outside: the
  // fill is written, or nothing without one.
  const Matrix with_nan = {{{1, 0, 0}, {0, 1, nan}, {0, 0, 1}}};
  // Each pixel maps to -16 on both axes, that is pixel -1 with fraction 16. The four weights are
  // 8192 and only source pixel (0, 0) is present.
  const Matrix m22_alone = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}};
  TestImage src(30, 20, 3, TYP_UINT8);
  projtest::Randomize(src, 13);
  const uint8_t fill[3] = {10, 100, 250};
  for (const bool with_fill : {false, true}) {
    const uint8_t* f = with_fill ? fill : nullptr;
    TestImage dst(33, 21, 3, TYP_UINT8);
    projtest::Randomize(dst, 14);
    const std::vector<uint8_t> before = dst.bytes();
    ASSERT_EQ(FixedWarp(dst, src, zero_last_row, f), 0);
    EXPECT_EQ(dst.bytes(), before);
    ASSERT_EQ(FixedWarp(dst, src, with_nan, f), 0);
    // The earlier call with the zero last row wrote nothing, so the saved bytes are still the
    // right reference here. A row is 33 * 3 = 99 bytes.
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 33; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(dst.Get<uint8_t>(x, y, c), with_fill ? fill[c] : before[size_t(y * 99 + x * 3 + c)]);
    ASSERT_EQ(FixedWarp(dst, src, m22_alone, f), 0);
    for (int c = 0; c < 3; ++c) {
      const int p = src.Get<uint8_t>(0, 0, c);
      // With a fill of 10 and a source byte of 50 this is (8192 * 80 + 16384) >> 15 = 20. Without
      // a fill the single weight cancels out and the source byte itself remains.
      const int expected = with_fill ? (8192 * (3 * fill[c] + p) + 16384) >> 15 : p;
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) ASSERT_EQ(dst.Get<uint8_t>(x, y, c), expected);
    }
  }
}

// Without a fill, a position in (-33/32, -1] gives 0; one step further out the pixel is kept.
TEST(FixedPointWarp, PositionsJustLeftOfTheSourceWithoutFill) {
  struct Case {
    double shift;  // source x of destination column 0's centre minus 1/2
    int expected;  // -1: left as it was
  };
  // Column 0 lands at 32 times the shift. -1.015625 gives -32.5, truncated to -32, and so 0;
  // -1.03125 gives -33, already pixel -2 and outside. -0.96875 gives -31, where column 0 has a
  // little weight and renormalising restores its full value.
  const Case cases[] = {{-1.0, 0}, {-1.03125 + 1.0 / 64, 0}, {-1.03125, -1}, {-1.5, -1}, {-0.96875, 1}};
  TestImage src(8, 8, 1, TYP_UINT8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.Put<uint8_t>(x, y, 0, 90);
  for (const Case& c : cases) {
    TestImage dst(4, 4, 1, TYP_UINT8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) dst.Put<uint8_t>(x, y, 0, 7);
    ASSERT_EQ(FixedWarp(dst, src, projtest::Shift(c.shift, 0), nullptr), 0);
    // The expected field is a code, not a byte: 1 stands for the source value 90.
    const int want = c.expected < 0 ? 7 : c.expected == 1 ? 90 : 0;
    EXPECT_EQ(dst.Get<uint8_t>(0, 2, 0), want) << c.shift;
  }
}

// ---- Every strategy against the rule ---------------------------------------------------------------

struct WarpCase {
  const char* name;
  Matrix m;
  int dw, dh, sw, sh;
};

// The sizes and matrices are picked to reach different strategies. A 24-wide destination and a
// one-pixel-wide source are guarded, and so is the sign change, whose denominator 1 - 0.04 * (x +
// 0.5) crosses zero between columns 24 and 25.
const WarpCase kWarps[] = {
    {"identity", projtest::kIdentity, 64, 48, 64, 48},
    {"rotation", {{{0.9, -0.31, 9.7}, {0.33, 0.93, -5.2}, {0, 0, 1}}}, 70, 50, 61, 47},
    {"perspective", {{{1.1, 0.2, -3.0}, {-0.05, 0.9, 2.5}, {0.0011, -0.0007, 1.02}}}, 73, 41, 59, 44},
    {"zoom out", {{{2.3, 0.1, -20.0}, {0.05, 1.9, -15.0}, {0.0002, 0.0004, 0.97}}}, 45, 33, 64, 40},
    {"narrow destination", {{{0.8, 0.1, 2.0}, {-0.1, 0.9, 1.0}, {0, 0, 1}}}, 24, 30, 20, 28},
    {"one pixel wide source", {{{0.1, 0, 0.2}, {0, 0.7, 0}, {0, 0, 1}}}, 40, 20, 1, 17},
    {"two pixels high source", {{{0.5, 0, 0}, {0, 0.05, 0.3}, {0, 0, 1}}}, 40, 20, 30, 2},
    {"not convex", {{{1, 0, 0}, {0, 1, 0}, {0.02, 0.0, 0.1}}}, 50, 30, 40, 30},
    {"sign change", {{{1, 0, 0}, {0, 1, 0}, {-0.04, 0, 1}}}, 50, 30, 40, 30},
};

TEST(FixedPointWarp, EveryStrategyFollowsTheRule) {
  const Layout layouts[] = {{}, {5, false, 0, 1}, {3, true, 0, 0}};
  for (const WarpCase& w : kWarps)
    for (const int channels : {1, 2, 3, 4, 5})
      for (const Layout& layout : layouts)
        for (const bool with_fill : {false, true}) {
          SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(channels) + " channels, gap " +
                       std::to_string(layout.gap_bytes) + (layout.bottom_up ? " bottom-up" : "") +
                       (with_fill ? ", fill" : ""));
          TestImage src(w.sw, w.sh, channels, TYP_UINT8, layout), dst(w.dw, w.dh, channels, TYP_UINT8, layout);
          projtest::Randomize(src, 21);
          projtest::Randomize(dst, 22);
          // Taken after the destination is randomised, so that pixels which must be kept are
          // checked against known noise.
          const TestImage before = dst;
          const uint8_t fill[5] = {3, 250, 128, 0, 77};
          ASSERT_EQ(FixedWarp(dst, src, w.m, with_fill ? fill : nullptr), 0);
          CompareWithModel(dst, before, src, w.m, with_fill ? fill : nullptr, true);
        }
}

// Only the span strategy rounds: narrower destinations and the guarded cases truncate exactly.
TEST(FixedPointWarp, OnlyTheInnerSpanRounds) {
  const Matrix m = {{{0.83, 0.07, 1.37}, {-0.06, 0.91, 0.71}, {0, 0, 1}}};
  TestImage src(40, 40, 1, TYP_UINT8);
  projtest::Randomize(src, 23);
  // The two widths sit on either side of the guarded limit, and matrix, source and starting
  // content are the same, so only the strategy can make them differ.
  TestImage narrow(24, 30, 1, TYP_UINT8), wide(25, 30, 1, TYP_UINT8);
  const TestImage narrow_before = narrow, wide_before = wide;
  ASSERT_EQ(FixedWarp(narrow, src, m, nullptr), 0);
  ASSERT_EQ(FixedWarp(wide, src, m, nullptr), 0);
  // With rounding disallowed, a single pixel that matches only the rounded position counts as a
  // mismatch.
  EXPECT_EQ(CompareWithModel(narrow, narrow_before, src, m, nullptr, false).mismatches, 0);
  // The 25-wide one quantises its inner span by rounding: here some of its pixels differ from the
  // truncated rule, so the two widths part in their common columns.
  const ModelOutcome outcome = CompareWithModel(wide, wide_before, src, m, nullptr, true);
  EXPECT_EQ(outcome.mismatches, 0);
  EXPECT_GT(outcome.pixels_rounded, 0);
  int differing = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 24; ++x) differing += narrow.Get<uint8_t>(x, y, 0) != wide.Get<uint8_t>(x, y, 0);
  EXPECT_GT(differing, 0);
}

// Strides that 16-bit offsets could not hold: negative, and above 32767 bytes.
TEST(FixedPointWarp, AnySourceStride) {
  const Matrix m = {{{0.97, 0.05, 3.1}, {-0.04, 1.01, 2.2}, {0.0001, 0.0002, 1}}};
  struct Case {
    int sw, channels;
    Layout layout;
  };
  // The first source has a negative stride. The others have strides of 33000, 33000 and 40 * 4 +
  // 40000 = 40160 bytes.
  const Case cases[] = {{50, 3, {0, true, 0, 0}}, {11000, 3, {}}, {33000, 1, {}}, {40, 4, {40000, false, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + " wide, " + std::to_string(c.channels) + " channels");
    TestImage src(c.sw, 12, c.channels, TYP_UINT8, c.layout), dst(40, 10, c.channels, TYP_UINT8);
    projtest::Randomize(src, 24);
    const TestImage before = dst;
    ASSERT_EQ(FixedWarp(dst, src, m, nullptr), 0);
    EXPECT_EQ(CompareWithModel(dst, before, src, m, nullptr, true).mismatches, 0);
  }
}

// The source ends at the last byte of its allocation: the inner span of three channels must not
// read past it (AddressSanitizer watches the byte after).
TEST(FixedPointWarp, ReadsStopAtTheSourcesLastByte) {
  for (const int channels : {1, 3, 4}) {
    const int sw = 37, sh = 29;
    std::vector<uint8_t> bytes(size_t(sw * sh * channels));
    std::mt19937 random(25);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    // A separate allocation of exactly the image size, with no gap or margin, so that a read one
    // byte too far leaves the block.
    auto* exact = new uint8_t[bytes.size()];
    std::memcpy(exact, bytes.data(), bytes.size());
    DizImg src{sw, sh, sw * channels, channels, TYP_UINT8, 0, exact, nullptr};
    TestImage dst(sw, sh, channels, TYP_UINT8);
    // Close to the identity, so the inner span reaches the last column and row.
    const Matrix m = {{{1, 0, 0.015625}, {0, 1, 0.015625}, {0, 0, 1}}};
    // The shift of 1/64 pixel is half a 1/32 step: column 5 lies at 160.5, which truncation and
    // ties to even both take to 160. Only the status is compared; the point of the call is which
    // bytes it reads.
    EXPECT_EQ(ProjectiveTransformImage(dst.get(), &src, m.m, nullptr, QO_SUBPIXEL, 1), 0);
    delete[] exact;
  }
}

// ---- The entry -----------------------------------------------------------------------------------

TEST(FixedPointWarp, ChosenByMediumPrecisionForBytesOnly) {
  // A half-pixel shift: the fixed path rounds 100.5 up from integer weights just like the float
  // one, so a position off the 1/32 grid tells them apart.
  TestImage src(40, 30, 1, TYP_UINT8);
  projtest::Randomize(src, 26);
  // 0.3 pixel is 9.6 steps of 1/32, so the fixed path must use 9 or 10 steps while the float path
  // keeps the fraction.
  const Matrix m = {{{1, 0, 0.3}, {0, 1, 0.0}, {0, 0, 1}}};
  TestImage fixed(30, 20, 1, TYP_UINT8), floating(30, 20, 1, TYP_UINT8), zero(30, 20, 1, TYP_UINT8);
  const TestImage before = fixed;
  ASSERT_EQ(ProjectiveTransformImage(fixed.get(), src.get(), m.m, nullptr, QO_SUBPIXEL, 1), 0);
  ASSERT_EQ(ProjectiveTransformImage(floating.get(), src.get(), m.m, nullptr, QO_SUBPIXEL, -1), 0);
  ASSERT_EQ(ProjectiveTransformImage(zero.get(), src.get(), m.m, nullptr, QO_SUBPIXEL, 0), 0);
  EXPECT_EQ(CompareWithModel(fixed, before, src, m, nullptr, true).mismatches, 0);
  // A negative mediumPrecision selects the same path as 0.
  EXPECT_EQ(floating.bytes(), zero.bytes());
  EXPECT_NE(fixed.bytes(), zero.bytes());
  // Other element types ignore the flag.
  TestImage s16(40, 30, 1, TYP_UINT16), a16(30, 20, 1, TYP_UINT16), b16(30, 20, 1, TYP_UINT16);
  projtest::Randomize(s16, 27);
  ASSERT_EQ(ProjectiveTransformImage(a16.get(), s16.get(), m.m, nullptr, QO_SUBPIXEL, 1), 0);
  ASSERT_EQ(ProjectiveTransformImage(b16.get(), s16.get(), m.m, nullptr, QO_SUBPIXEL, 0), 0);
  EXPECT_EQ(a16.bytes(), b16.bytes());
}

TEST(FixedPointWarp, InPlaceEqualsACopiedSource) {
  TestImage image(48, 36, 3, TYP_UINT8);
  projtest::Randomize(image, 28);
  // The reference result is made from a separate copy of the source, so an in-place call that read
  // pixels it had already overwritten would differ from it.
  const TestImage src = image;
  TestImage expected = image;
  const Matrix m = {{{0.9, 0.1, 2.0}, {-0.1, 0.95, 3.0}, {0.0005, 0, 1}}};
  const uint8_t fill[3] = {1, 2, 3};
  ASSERT_EQ(FixedWarp(expected, src, m, fill), 0);
  ASSERT_EQ(ProjectiveTransformImage(image.get(), image.get(), m.m, fill, QO_SUBPIXEL, 1), 0);
  EXPECT_EQ(image.bytes(), expected.bytes());
}

TEST(FixedPointWarp, NoMemoryLeavesTheDestinationAlone) {
  TestImage src(40, 30, 1, TYP_UINT8), dst(40, 30, 1, TYP_UINT8);
  projtest::Randomize(dst, 29);
  const std::vector<uint8_t> before = dst.bytes();
  const uint8_t fill = 9;
  // The switch is global to the process. It is cleared straight after the call and before any
  // check, so that later tests allocate normally.
  warp::table_allocation_fails_for_test = true;
  const int status = FixedWarp(dst, src, projtest::kIdentity, &fill);
  warp::table_allocation_fails_for_test = false;
  EXPECT_EQ(status, -2);
  // The identity with a fill would write every pixel, so unchanged bytes show that the failure was
  // found before the first write.
  EXPECT_EQ(dst.bytes(), before);
}

TEST(FixedPointWarp, RepeatedCallsAddNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts are not ours under AddressSanitizer";
  TestImage src(640, 480, 1, TYP_UINT8), dst(640, 480, 1, TYP_UINT8);
  const Matrix m = {{{0.9, 0.1, 2.0}, {-0.1, 0.95, 3.0}, {0.0001, 0, 1}}};
  const uint8_t fill = 0;
  const long faults = tro_test::FaultsAfterWarmUp(
      [&] { ProjectiveTransformImage(dst.get(), src.get(), m.m, &fill, QO_SUBPIXEL, 1); });
  // The bound is less than one fault per repeated call, which tolerates stray faults but not a
  // buffer that is mapped afresh each time.
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

}  // namespace

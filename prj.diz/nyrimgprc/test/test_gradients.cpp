// GetImageGradient against a reference written from the element rules: every mode, every
// accepted border option, sizes from 1 x 1 up, one and three channels, every source type with
// saturation after each step; the one-pass 3-10-3 path (vector and scalar, against the general
// path and TYP_REAL64); worked examples; and the refusals, which all come before any write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nyrimgprc/src/edges/gradients-internal.h"
#include "nyrimgprc/gradients.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

namespace {

using tro_test::TestImage;
using tro_test::TypeCode;

// ---- The element rules of the steps ----------------------------------------------------------

template <class T>
T Saturate(int64_t v) {
  // The caller computes in int64_t, so the exact result is still known here. For int8_t, 127 -
  // (-128) arrives as 255 and leaves as 127.
  return v < std::numeric_limits<T>::min()   ? std::numeric_limits<T>::min()
         : v > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max()
                                             : static_cast<T>(v);
}

// 8- and 16-bit results saturate, 32- and 64-bit ones wrap, reals are IEEE.
template <class T>
T Wrap(uint64_t v) {
  // The arithmetic is done in uint64_t because signed overflow is undefined. Narrowing keeps the
  // low bits, so for int32_t the maximum plus 1 becomes the minimum.
  return static_cast<T>(v);
}

// One element step of the reference. Clamping or wrapping happens here and not at the end of a
// formula, so the order in which callers chain Sub, Add and Mul is part of the expected result.
template <class T>
T Sub(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a - b;
  else if constexpr (sizeof(T) <= 2)
    return Saturate<T>(int64_t{a} - b);
  else
    return Wrap<T>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
template <class T>
T Add(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a + b;
  else if constexpr (sizeof(T) <= 2)
    return Saturate<T>(int64_t{a} + b);
  else
    return Wrap<T>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// The product is clamped before it is added to anything: for int8_t, 20 * 10 gives 127, not 200.
template <class T>
T Mul(T a, int k) {
  if constexpr (std::is_floating_point_v<T>)
    return a * static_cast<T>(k);
  else if constexpr (sizeof(T) <= 2)
    return Saturate<T>(int64_t{a} * k);
  else
    return Wrap<T>(static_cast<uint64_t>(a) * static_cast<uint64_t>(k));
}
// Quotient by 32 rounded half away from zero.
template <class T>
T Div32(T a) {
  // Integer division truncates toward zero, so the half, 16, is added with the sign of the value:
  // 15 gives 31 / 32 = 0, 16 gives 32 / 32 = 1 and -16 gives -32 / 32 = -1.
  if constexpr (std::is_floating_point_v<T>)
    return a / T(32);
  else
    return static_cast<T>(a >= 0 ? (static_cast<int64_t>(a) + 16) / 32 : (static_cast<int64_t>(a) - 16) / 32);
}
// The linear transform in place: fma in float (8-, 16-bit, float) or double, then for integers
// half away from zero and saturation.
template <class T>
T Scale(T v, double s) {
  using P = std::conditional_t<(sizeof(T) <= 2 || std::is_same_v<T, float>), float, double>;
  // The product is rounded to P once. P matters for exact comparison: a 32-bit integer goes
  // through double, since float cannot hold all of its values.
  const P x = std::fma(static_cast<P>(v), static_cast<P>(s), P(0));
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(x);
  } else {
    // The cast below truncates, so a half is first added away from zero: 127 * 0.5 = 63.5 becomes
    // 64, and -3 * 0.5 = -1.5 becomes -2.
    const P r = x < 0 ? x - P(0.5) : x + P(0.5);
    // The limits are tested before the cast because converting an out-of-range real to an integer
    // is undefined. The test needs >=, as the int64_t maximum rounds up to 2^63 in double, which
    // no longer fits.
    if (r >= static_cast<P>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (r <= static_cast<P>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(r);
  }
}

// ---- The reference -----------------------------------------------------------------------------

template <class T>
struct Plane {
  // A copy of an image without gaps between rows: v holds w * h * ch elements, row by row with
  // interleaved channels.
  int w, h, ch;
  std::vector<T> v;
  // Takes x before y, unlike TestImage::At, which takes the row first. With w = 5 and ch = 3,
  // pixel (2, 1), channel 1 is element (5 + 2) * 3 + 1 = 22.
  T At(int x, int y, int c) const { return v[(static_cast<size_t>(y) * w + x) * ch + c]; }
  T& At(int x, int y, int c) { return v[(static_cast<size_t>(y) * w + x) * ch + c]; }
};

// Pushes the elements in the order Plane::At indexes them. Row gaps are dropped, so comparing two
// planes' v compares pixels and nothing else.
template <class T>
Plane<T> PlaneOf(const TestImage& image) {
  Plane<T> p{image.width(), image.height(), image.get()->channels, {}};
  for (int y = 0; y < p.h; ++y)
    for (int64_t i = 0; i < image.RowElements(); ++i) p.v.push_back(image.At<T>(y, i));
  return p;
}

// Whether the one-channel TYP_REAL32 path with its fused 10-weighted term applies.
template <class T>
bool OnePass(const Plane<T>& s, int border) {
  // The reference has to know which path the library takes, because the two round differently and
  // the results are compared for equality.
  return std::is_same_v<T, float> && s.ch == 1 && border == BO_VOID;
}

// Computes both derivatives with one formula: for dy the accessor swaps the offsets, so the
// derivative's axis is its first argument in either case. It reads all around (x, y) without a
// check, so the caller must pass an interior pixel.
template <class T>
T Scharr(const Plane<T>& s, int x, int y, int c, bool is_dy, int mode, int border) {
  const auto at = [&](int dx, int dy) { return is_dy ? s.At(x + dy, y + dx, c) : s.At(x + dx, y + dy, c); };
  // Along the derivative's axis: +1 minus -1, across it: -1, 0, +1.
  const T outer1 = Sub(at(1, -1), at(-1, -1)), outer2 = Sub(at(1, 1), at(-1, 1)), mid = Sub(at(1, 0), at(-1, 0));
  T value;
  if constexpr (std::is_same_v<T, float>) {
    if (OnePass(s, border)) {
      // The term with weight 10 is fused, so it is not rounded before the sum; separate Mul and
      // Add steps could differ in the last bit. The factor 0.03125 is exactly 1/32.
      value = std::fma(mid, 10.0f, (outer1 + outer2) * 3.0f);
      return mode == GMO_SCHARR ? value * 0.03125f : value;
    }
  }
  // Every step saturates for narrow types, so this order must be kept. With int8_t and all three
  // differences 100, the outer sum, both products and the total each stop at 127, and Div32 gives
  // 143 / 32 = 4, where exact arithmetic would give 1600 / 32 = 50.
  value = Add(Mul(Add(outer1, outer2), 3), Mul(mid, 10));
  return mode == GMO_SCHARR ? Div32(value) : value;
}

// Both derivatives by the rules of each mode and border option.
template <class T>
std::pair<Plane<T>, Plane<T>> Reference(const Plane<T>& s, int mode, int border) {
  // The copies supply only the shape; the loops below overwrite every element.
  Plane<T> dx = s, dy = s;
  const int w = s.w, h = s.h;
  // BO_REPEAT and BO_SYMMETRIC share one rule here, since no scheme reaches more than one pixel
  // past the edge.
  const bool repeat = border != BO_VOID;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < s.ch; ++c) {
        const auto S = [&](int xx, int yy) { return s.At(xx, yy, c); };
        // Starting from zero is itself a rule: a pixel that no branch below covers is expected to
        // be 0.
        T gx{}, gy{};
        switch (mode) {
          case GMO_STRAIGHT_CROSS:
          case GMO_STRAIGHT_CROSS_DRAFT:
            // Inside the row this is a central difference; at the edges the missing neighbour is
            // replaced by the edge pixel, giving S(1) - S(0) or S(w - 1) - S(w - 2). For w = 1 the
            // index is held at 0, so the pixel is subtracted from itself and gives 0.
            if (x >= 1 && x <= w - 2)
              gx = Sub(S(x + 1, y), S(x - 1, y));
            else if (repeat)
              gx = x == 0 && w > 1 ? Sub(S(1, y), S(0, y)) : Sub(S(w - 1, y), S(std::max(w - 2, 0), y));
            if (y >= 1 && y <= h - 2)
              gy = Sub(S(x, y + 1), S(x, y - 1));
            else if (repeat)
              gy = y == 0 && h > 1 ? Sub(S(x, 1), S(x, 0)) : Sub(S(x, h - 1), S(x, std::max(h - 2, 0)));
            // Scaling follows the difference, which may already have saturated. One-sided edge
            // differences are halved too, although they span a single pixel step.
            if (mode == GMO_STRAIGHT_CROSS) gx = Scale(gx, 0.5), gy = Scale(gy, 0.5);
            break;
          case GMO_DIAGONAL_CROSS:
          case GMO_DIAGONAL_CROSS_DRAFT:
            // The 2 x 2 block ends at (x, y): gx runs from top left to bottom right, gy from top
            // right to bottom left. Repeating the edge turns row 0 into a horizontal difference
            // with gy opposite in sign to gx, and column 0 into the same vertical difference for
            // both. Pixel (0, 0) stays 0.
            if (x >= 1 && y >= 1) {
              gx = Sub(S(x, y), S(x - 1, y - 1));
              gy = Sub(S(x - 1, y), S(x, y - 1));
            } else if (repeat && x >= 1) {
              gx = Sub(S(x, 0), S(x - 1, 0));
              gy = Sub(S(x - 1, 0), S(x, 0));
            } else if (repeat && y >= 1) {
              gx = gy = Sub(S(0, y), S(0, y - 1));
            }
            // The factor is 1/sqrt(2), since diagonal neighbours lie sqrt(2) pixels apart.
            if (mode == GMO_DIAGONAL_CROSS) gx = Scale(gx, 0.7071067811865476), gy = Scale(gy, 0.7071067811865476);
            break;
          case GMO_CORNER_LEFT_TOP:
          case GMO_CORNER_RIGHT_TOP:
          case GMO_CORNER_LEFT_BOTTOM:
          case GMO_CORNER_RIGHT_BOTTOM: {
            // Left and top select the difference to the previous pixel, right and bottom the one
            // to the next. The border option is not consulted, so the column or row without that
            // neighbour stays 0 under each accepted option.
            const bool left = mode == GMO_CORNER_LEFT_TOP || mode == GMO_CORNER_LEFT_BOTTOM;
            const bool top = mode == GMO_CORNER_LEFT_TOP || mode == GMO_CORNER_RIGHT_TOP;
            if (left && x >= 1) gx = Sub(S(x, y), S(x - 1, y));
            if (!left && x <= w - 2) gx = Sub(S(x + 1, y), S(x, y));
            if (top && y >= 1) gy = Sub(S(x, y), S(x, y - 1));
            if (!top && y <= h - 2) gy = Sub(S(x, y + 1), S(x, y));
            break;
          }
          // Takes the two Scharr modes. The position test keeps the 3 x 3 reads inside the image
          // and leaves the frame at 0, as well as the whole image when a side is shorter than 3.
          default:
            if (w >= 3 && h >= 3 && x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2) {
              gx = Scharr(s, x, y, c, false, mode, border);
              gy = Scharr(s, x, y, c, true, mode, border);
            }
        }
        dx.At(x, y, c) = gx;
        dy.At(x, y, c) = gy;
      }
  return {dx, dy};
}

// ---- Images ----------------------------------------------------------------------------------

// Integers over their whole range (saturation and wrapping happen); reals in [-1000, 1000].
template <class T>
void Fill(TestImage& image, uint64_t seed) {
  // A fixed seed makes a failure repeatable, and the 64-bit generator covers the full range of
  // int64_t as well as of the narrower types.
  std::mt19937_64 rng(seed);
  for (int y = 0; y < image.height(); ++y)
    for (int64_t i = 0; i < image.RowElements(); ++i) {
      if constexpr (std::is_floating_point_v<T>)
        image.Set<T>(y, i, static_cast<T>(std::uniform_real_distribution<double>(-1000, 1000)(rng)));
      else
        image.Set<T>(y, i, static_cast<T>(rng()));
    }
}

template <class T>
class GradientsTyped : public ::testing::Test {};
using SourceTypes = ::testing::Types<int8_t, int16_t, int32_t, int64_t, float, double>;
// Runs each typed test once per element type. TYP_REAL16 has its own test, and TYP_UINT8 appears
// among the refusals.
TYPED_TEST_SUITE(GradientsTyped, SourceTypes);

struct GradientSize {
  int w, h;
};
// Sides of 1 and 2 have no interior, so their pixels go through the border rules alone; 3 x 3 has
// exactly one interior pixel.
constexpr GradientSize kSizes[] = {{1, 1}, {1, 5}, {2, 5}, {5, 1}, {5, 2}, {3, 3}, {17, 9}, {40, 6}};

TYPED_TEST(GradientsTyped, EveryModeAndBorderMatchesTheReference) {
  using T = TypeParam;
  for (const GradientSize size : kSizes)
    for (const int channels : {1, 3})
      for (int mode = 0; mode <= GMO_SCHARR_DRAFT; ++mode)
        for (const int border : {BO_REPEAT, BO_SYMMETRIC, BO_VOID}) {
          // Scharr refuses a border option other than BO_VOID only if the source has an interior.
          // A 2 x 5 source with BO_REPEAT therefore succeeds and is compared with an all-zero
          // reference.
          const bool refused = mode >= GMO_SCHARR && border != BO_VOID && size.w >= 3 && size.h >= 3;
          SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + ", channels " +
                       std::to_string(channels) + ", mode " + std::to_string(mode) + ", border " +
                       std::to_string(border));
          TestImage src(size.w, size.h, channels, TypeCode<T>::kValue, 3);
          Fill<T>(src, size.w * 31 + mode);
          TestImage dx(size.w, size.h, channels, TypeCode<T>::kValue, 5), dy = dx;
          // One snapshot serves both destinations, because dy starts as a copy of dx.
          const std::vector<uint8_t> untouched = dx.bytes();
          const int status = GetImageGradient(dx.get(), dy.get(), src.get(), mode, border);
          if (refused) {
            ASSERT_EQ(status, -3);
            ASSERT_EQ(dx.bytes(), untouched);
            ASSERT_EQ(dy.bytes(), untouched);
            continue;
          }
          ASSERT_EQ(status, 0);
          const auto [ex, ey] = Reference(PlaneOf<T>(src), mode, border);
          // Equality is exact for reals too, which is why the reference follows the library's
          // order of operations and its fused step.
          ASSERT_EQ(PlaneOf<T>(dx).v, ex.v);
          ASSERT_EQ(PlaneOf<T>(dy).v, ey.v);
          // The gaps between rows are never written.
          const auto stride = static_cast<size_t>(dx.get()->stride), row_bytes = dx.RowElements() * sizeof(T);
          // Walks the raw buffer; i % stride is the byte's position in its row, and positions from
          // row_bytes on belong to the gap, which must still hold the initial 0xA5.
          for (size_t i = 0; i < dx.bytes().size(); ++i)
            if (i % stride >= row_bytes) {
              ASSERT_EQ(dx.bytes()[i], 0xA5) << i;
            }
        }
}

// Each destination alone, and both in one image (which then holds dy).
TYPED_TEST(GradientsTyped, DestinationsAreOptionalAndMayCoincide) {
  using T = TypeParam;
  // Two channels keep float off the one-pass path, so all types are tested on the general one.
  TestImage src(9, 7, 2, TypeCode<T>::kValue);
  Fill<T>(src, 8);
  // One mode from each scheme; BO_VOID is the border option all four accept.
  for (const int mode : {GMO_STRAIGHT_CROSS, GMO_DIAGONAL_CROSS, GMO_CORNER_RIGHT_BOTTOM, GMO_SCHARR}) {
    SCOPED_TRACE(mode);
    const auto [ex, ey] = Reference(PlaneOf<T>(src), mode, BO_VOID);
    TestImage only_dx(9, 7, 2, TypeCode<T>::kValue), only_dy = only_dx, both = only_dx;
    ASSERT_EQ(GetImageGradient(only_dx.get(), nullptr, src.get(), mode, BO_VOID), 0);
    ASSERT_EQ(GetImageGradient(nullptr, only_dy.get(), src.get(), mode, BO_VOID), 0);
    ASSERT_EQ(GetImageGradient(both.get(), both.get(), src.get(), mode, BO_VOID), 0);
    EXPECT_EQ(PlaneOf<T>(only_dx).v, ex.v);
    EXPECT_EQ(PlaneOf<T>(only_dy).v, ey.v);
    EXPECT_EQ(PlaneOf<T>(both).v, ey.v);
  }
}

// ---- The one-pass path -------------------------------------------------------------------------

TEST(Gradients, OnePassVectorAndScalarStepsAgree) {
  // The interior is two columns narrower than the image: widths 9, 10 and 11 give 7, 8 and 9
  // interior pixels, and 33, 34 and 35 give 31, 32 and 33, so runs just below, at and above a
  // multiple of 8 are covered.
  for (const int width : {3, 4, 8, 9, 10, 11, 16, 17, 18, 19, 31, 32, 33, 34, 35, 127})
    for (const bool scaled : {false, true}) {
      SCOPED_TRACE("width " + std::to_string(width));
      TestImage src(width, 6, 1, TYP_REAL32, 4, false, 4);
      Fill<float>(src, width);
      TestImage vector_dx(width, 6, 1, TYP_REAL32), vector_dy = vector_dx, scalar_dx = vector_dx, scalar_dy = vector_dx;
      using nyrimgprc::gradients::ScharrOnePassReal32;
      ASSERT_EQ(ScharrOnePassReal32<true>(vector_dx.get(), vector_dy.get(), src.get(), scaled), 0);
      ASSERT_EQ(ScharrOnePassReal32<false>(scalar_dx.get(), scalar_dy.get(), src.get(), scaled), 0);
      // Comparing bytes is stricter than comparing floats: even zeros of different sign would
      // fail.
      EXPECT_EQ(vector_dx.bytes(), scalar_dx.bytes());
      EXPECT_EQ(vector_dy.bytes(), scalar_dy.bytes());
    }
}

// The one-pass path equals the general path (three channels, or TYP_REAL64) up to rounding.
TEST(Gradients, OnePassAgreesWithTheGeneralPathUpToRounding) {
  TestImage one(31, 11, 1, TYP_REAL32), three(31, 11, 3, TYP_REAL32), wide(31, 11, 1, TYP_REAL64);
  Fill<float>(one, 2);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 31; ++x) {
      // Float to double is lossless, so the three sources hold the same values and the results
      // differ by rounding alone.
      wide.Set<double>(y, x, one.At<float>(y, x));
      for (int c = 0; c < 3; ++c) three.Set<float>(y, x * 3 + c, one.At<float>(y, x));
    }
  for (const int mode : {GMO_SCHARR, GMO_SCHARR_DRAFT}) {
    TestImage dx1(31, 11, 1, TYP_REAL32), dy1 = dx1, dx3(31, 11, 3, TYP_REAL32), dy3 = dx3, dx64(31, 11, 1, TYP_REAL64),
                                          dy64 = dx64;
    ASSERT_EQ(GetImageGradient(dx1.get(), dy1.get(), one.get(), mode, BO_VOID), 0);
    ASSERT_EQ(GetImageGradient(dx3.get(), dy3.get(), three.get(), mode, BO_VOID), 0);
    ASSERT_EQ(GetImageGradient(dx64.get(), dy64.get(), wide.get(), mode, BO_VOID), 0);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 31; ++x) {
        const double gx = dx64.At<double>(y, x), gy = dy64.At<double>(y, x);
        // Inputs lie within 1000 of zero, so a difference reaches at most 2000 and the weights 3 +
        // 10 + 3 raise that to 32000. The tolerance is 2e-6 of this bound: 0.064 for the draft
        // mode, and 0.002 after division by 32.
        const double tolerance = 2e-6 * (32 * 1000 / (mode == GMO_SCHARR ? 32 : 1));
        ASSERT_NEAR(dx1.At<float>(y, x), gx, tolerance);
        ASSERT_NEAR(dy1.At<float>(y, x), gy, tolerance);
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(dx3.At<float>(y, x * 3 + c), gx, tolerance);
          ASSERT_NEAR(dy3.At<float>(y, x * 3 + c), gy, tolerance);
        }
      }
  }
}

// Modes 8 and 9 on fewer than three rows or columns give zeros under any border option, and
// write nothing outside the image (exact-size buffers).
TEST(Gradients, ScharrOnSmallSourcesIsAllZero) {
  // BO_REPEAT succeeds here although the same mode refuses it on a 5 x 4 source, so the size has
  // to be considered before the border option.
  const struct {
    int w, h, type, mode, border;
  } cases[] = {{8, 1, TYP_REAL32, GMO_SCHARR, BO_VOID},
               {2, 5, TYP_INT32, GMO_SCHARR, BO_REPEAT},
               {5, 2, TYP_INT8, GMO_SCHARR_DRAFT, BO_CYCLIC}};
  for (const auto& c : cases) {
    TestImage src(c.w, c.h, 1, c.type), dx(c.w, c.h, 1, c.type), dy(c.w, c.h, 1, c.type);
    // A nonzero source shows that the zeros are really written and not copied from the input.
    for (int y = 0; y < c.h; ++y) std::memset(src.Row(y), 0x35, src.bytes().size() / c.h);
    ASSERT_EQ(GetImageGradient(dx.get(), dy.get(), src.get(), c.mode, c.border), 0);
    // The whole buffer is compared, which works because these images have no gaps between rows.
    EXPECT_EQ(dx.bytes(), std::vector<uint8_t>(dx.bytes().size(), 0));
    EXPECT_EQ(dy.bytes(), std::vector<uint8_t>(dy.bytes().size(), 0));
  }
}

// ---- Worked examples ---------------------------------------------------------------------------

TEST(Gradients, WorkedExamples) {
  // The ramp s(x, y) = x: mode 8 gives dx = 1 inside the frame, mode 9 gives 32; dy = 0.
  TestImage ramp(6, 5, 1, TYP_INT16);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) ramp.Set<int16_t>(y, x, static_cast<int16_t>(x));
  // Horizontal neighbours two apart differ by 2, so the weighted sum is 3 * 2 + 10 * 2 + 3 * 2 =
  // 32, and the scaled mode gives (32 + 16) / 32 = 1.
  for (const auto& [mode, inside] : {std::pair{GMO_SCHARR, 1}, std::pair{GMO_SCHARR_DRAFT, 32}}) {
    TestImage dx(6, 5, 1, TYP_INT16), dy(6, 5, 1, TYP_INT16);
    ASSERT_EQ(GetImageGradient(dx.get(), dy.get(), ramp.get(), mode, BO_VOID), 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool frame = x == 0 || x == 5 || y == 0 || y == 4;
        EXPECT_EQ(dx.At<int16_t>(y, x), frame ? 0 : inside);
        EXPECT_EQ(dy.At<int16_t>(y, x), 0);
      }
  }
  // TYP_INT8 neighbours -128 and 127: the difference saturates to 127 before the halving.
  TestImage edge = tro_test::RowImage<int8_t>({-128, 0, 127});
  TestImage dx(3, 1, 1, TYP_INT8);
  ASSERT_EQ(GetImageGradient(dx.get(), nullptr, edge.get(), GMO_STRAIGHT_CROSS_DRAFT, BO_VOID), 0);
  EXPECT_EQ(dx.At<int8_t>(0, 1), 127);
  // The three differences are 0 - (-128) = 128, 127 - (-128) = 255 and 127 - 0 = 127. The first
  // two saturate to 127, and each half, 63.5, rounds to 64.
  ASSERT_EQ(GetImageGradient(dx.get(), nullptr, edge.get(), GMO_STRAIGHT_CROSS, BO_REPEAT), 0);
  EXPECT_EQ(dx.At<int8_t>(0, 0), 64);
  EXPECT_EQ(dx.At<int8_t>(0, 1), 64);
  EXPECT_EQ(dx.At<int8_t>(0, 2), 64);
}

// ---- Refusals ----------------------------------------------------------------------------------

TEST(Gradients, RefusalsComeBeforeAnyWrite) {
  TestImage src(5, 4, 1, TYP_REAL32), dx(5, 4, 1, TYP_REAL32), dy(5, 4, 1, TYP_REAL32);
  Fill<float>(src, 3);
  const std::vector<uint8_t> before = dx.bytes();
  // Comparing dy with the snapshot of dx relies on both starting with the same fill. The check
  // near the end covers all calls made before it.
  const auto untouched = [&] { return dx.bytes() == before && dy.bytes() == before; };
  // Border options a mode refuses, modes outside 0..9.
  for (const int border : {int{BO_IGNORE}, int{BO_CYCLIC}, int{BO_CONSTANT}, 6, -1})
    EXPECT_EQ(GetImageGradient(dx.get(), dy.get(), src.get(), GMO_STRAIGHT_CROSS_DRAFT, border), -3) << border;
  EXPECT_EQ(GetImageGradient(dx.get(), dy.get(), src.get(), GMO_SCHARR, BO_REPEAT), -3);
  EXPECT_EQ(GetImageGradient(dx.get(), dy.get(), src.get(), GMO_SCHARR_DRAFT, BO_SYMMETRIC), -3);
  EXPECT_EQ(GetImageGradient(dx.get(), dy.get(), src.get(), 10, BO_VOID), -3);
  // With no destination there is nothing to compute, and even mode 12 is accepted. The source is
  // still checked, as the calls with two null destinations further down show.
  EXPECT_EQ(GetImageGradient(nullptr, nullptr, src.get(), 12, BO_VOID), 0);
  // A destination sharing memory with the source: the same image, or a view one row lower.
  EXPECT_EQ(GetImageGradient(src.get(), nullptr, src.get(), GMO_STRAIGHT_CROSS, BO_VOID), -1);
  // The views cover rows 0 to 3 and 1 to 4 of one buffer, so they share three rows although their
  // first pixels differ.
  TestImage tall(5, 5, 1, TYP_REAL32);
  DizImg upper{}, lower{};
  ASSERT_EQ(GetDizImageRegion(&upper, tall.get(), 0, 0, 5, 4), 0);
  ASSERT_EQ(GetDizImageRegion(&lower, tall.get(), 0, 1, 5, 4), 0);
  const std::vector<uint8_t> tall_before = tall.bytes();
  // Here dx is valid and only dy overlaps the source, so both destinations must be checked before
  // dx is written.
  EXPECT_EQ(GetImageGradient(dx.get(), &lower, &upper, GMO_SCHARR, BO_VOID), -1);
  EXPECT_EQ(tall.bytes(), tall_before);
  // Prototypes, pixels, element types, sizes.
  TestImage other(5, 4, 2, TYP_REAL32), unsigned_src(5, 4, 1, TYP_UINT8);
  EXPECT_EQ(GetImageGradient(other.get(), dy.get(), src.get(), GMO_STRAIGHT_CROSS, BO_VOID), -1);
  EXPECT_EQ(GetImageGradient(dx.get(), other.get(), src.get(), GMO_STRAIGHT_CROSS, BO_VOID), -1);
  // Only the header is copied, so clearing its pointer leaves dy's own pixels in place for the
  // later comparison.
  DizImg no_pixels = *dy.get();
  no_pixels.data = nullptr;
  EXPECT_EQ(GetImageGradient(dx.get(), &no_pixels, src.get(), GMO_STRAIGHT_CROSS, BO_VOID), -1);
  EXPECT_EQ(GetImageGradient(nullptr, nullptr, unsigned_src.get(), GMO_STRAIGHT_CROSS, BO_VOID), -1);
  EXPECT_EQ(GetImageGradient(dx.get(), dy.get(), nullptr, GMO_STRAIGHT_CROSS, BO_VOID), -1);
  DizImg negative = *src.get();
  negative.height = -1;
  EXPECT_EQ(GetImageGradient(nullptr, nullptr, &negative, GMO_STRAIGHT_CROSS, BO_VOID), -1);
  EXPECT_TRUE(untouched());
  // An empty source: 0 with pixel memory, -1 without.
  DizImg empty = *src.get();
  empty.width = 0;
  EXPECT_EQ(GetImageGradient(nullptr, nullptr, &empty, GMO_STRAIGHT_CROSS, BO_VOID), 0);
  empty.data = nullptr;
  EXPECT_EQ(GetImageGradient(nullptr, nullptr, &empty, GMO_STRAIGHT_CROSS, BO_VOID), -1);
}

// TYP_REAL16 passes the checks but has no arithmetic: -3 at the first difference, while a
// scheme that only zero-fills (a 1 x 1 corner difference) succeeds.
TEST(Gradients, HalfPrecisionHasNoArithmetic) {
  TestImage src(4, 4, 1, TYP_REAL16), dx(4, 4, 1, TYP_REAL16);
  EXPECT_EQ(GetImageGradient(dx.get(), nullptr, src.get(), GMO_STRAIGHT_CROSS_DRAFT, BO_VOID), -3);
  // A single pixel has no left or top neighbour, so the corner scheme computes no difference and
  // the missing arithmetic is not reached.
  TestImage pixel(1, 1, 1, TYP_REAL16), out(1, 1, 1, TYP_REAL16);
  EXPECT_EQ(GetImageGradient(out.get(), nullptr, pixel.get(), GMO_CORNER_LEFT_TOP, BO_REPEAT), 0);
}

}  // namespace

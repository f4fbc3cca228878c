// Bilinear ProjectiveTransformImage on the 16-, 32- and 64-bit integer elements: the worked
// samples and warps of their stores (rounding in float before the truncation, saturation,
// the border sum of the 64-bit types in double), the agreement with the 8-bit types on small
// data, and channel counts against per-plane warps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"
#include "nyrimgprc/src/warps/projective-internal.h"
#include "test-support/compare.h"
#include "test-support/image.h"
#include "test_projective_model.h"

namespace {

using projtest::Matrix;
using tro_test::TestImage;

int WideWarp(TestImage& dst, const TestImage& src, const Matrix& m, const void* fill) {
  return ProjectiveTransformImage(dst.get(), src.get(), m.m, fill, QO_SUBPIXEL);
}

template <class T>
TestImage WideSource(const std::vector<std::vector<T>>& rows) {
  TestImage image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1, tro_test::TypeCode<T>::kValue);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) image.Put<T>(static_cast<int>(x), static_cast<int>(y), 0, rows[y][x]);
  return image;
}

// The sample at (sx, sy) written over 7, from the library and from the model.
template <class T>
void ExpectWideSample(const std::vector<std::vector<T>>& rows, const T* fill, float sx, float sy, T expected) {
  const TestImage src = WideSource<T>(rows);
  T got = 7, modelled = 7;
  nyrimgprc::warp::SampleBilinearForTest(*src.get(), reinterpret_cast<const uint8_t*>(fill), sx, sy,
                                         reinterpret_cast<uint8_t*>(&got));
  projtest::ModelBilinearSample<T>(src, fill, sx, sy, &modelled);
  EXPECT_EQ(got, expected) << "at " << sx << ", " << sy;
  EXPECT_EQ(modelled, expected) << "model at " << sx << ", " << sy;
}

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max(), kI64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max(), k2p63 = uint64_t{1} << 63;

TEST(BilinearWideSample, Uint16AndInt16Stores) {
  const uint16_t zero16 = 0;
  // x0 = -1 with fx = 0.75: the fill takes the left neighbours' weight, or none without one.
  ExpectWideSample<uint16_t>({{1000, 5}}, &zero16, -0.25f, 0.0f, 750);
  ExpectWideSample<uint16_t>({{1000, 5}}, nullptr, -0.25f, 0.0f, 1000);
  ExpectWideSample<uint16_t>({{2, 3}, {2, 3}}, nullptr, 0.5f, 0.0f, 3);
  ExpectWideSample<uint16_t>({{65534, 65535}, {65534, 65535}}, nullptr, 0.5f, 0.0f, 65535);
  ExpectWideSample<uint16_t>({{65535, 65535}, {65535, 65535}}, nullptr, 0.3f, 0.7f, 65535);
  // 0.49999997 + 0.5 rounds to 1 in float.
  ExpectWideSample<uint16_t>({{0, 1}, {0, 1}}, nullptr, 0.49999997f, 0.0f, 1);
  ExpectWideSample<int16_t>({{32766, 32767}, {32766, 32767}}, nullptr, 0.5f, 0.0f, 32767);
  ExpectWideSample<int16_t>({{-32767, -32768}, {-32767, -32768}}, nullptr, 0.5f, 0.0f, -32768);
  ExpectWideSample<int16_t>({{0, 1}, {0, 1}}, nullptr, 0.49999997f, 0.0f, 1);
  ExpectWideSample<int16_t>({{0, -1}, {0, -1}}, nullptr, 0.49999997f, 0.0f, -1);
  // Extremes never wrap, whatever the weights sum to.
  ExpectWideSample<int16_t>({{32767, 32767}, {32767, 32767}}, nullptr, 0.3f, 0.7f, 32767);
  ExpectWideSample<int16_t>({{-32768, -32768}, {-32768, -32768}}, nullptr, 0.3f, 0.7f, -32768);
  const int16_t fill16 = -32768;
  ExpectWideSample<int16_t>({{32767}}, &fill16, 0.5f, 0.0f, -1);
}

TEST(BilinearWideSample, Uint32Stores) {
  // Four maximal neighbours: weights summing to 1 give the maximum, those of the float nearest
  // 1/3 sum to less and give the largest float below 2^32.
  const std::vector<std::vector<uint32_t>> top = {{kU32Max, kU32Max}, {kU32Max, kU32Max}};
  ExpectWideSample<uint32_t>(top, nullptr, 0.0f, 0.0f, kU32Max);
  ExpectWideSample<uint32_t>(top, nullptr, 0.5f, 0.5f, kU32Max);
  ExpectWideSample<uint32_t>(top, nullptr, 0.25f, 0.75f, kU32Max);
  ExpectWideSample<uint32_t>(top, nullptr, 1.0f / 3.0f, 1.0f / 3.0f, 4294967040u);
  // sx = -0.75: only the right-hand neighbours lie in the source.
  const uint32_t zero = 0, thousand = 1000;
  ExpectWideSample<uint32_t>({{100}, {200}}, nullptr, -0.75f, 0.5f, 150);
  ExpectWideSample<uint32_t>({{100}, {200}}, &zero, -0.75f, 0.5f, 38);
  ExpectWideSample<uint32_t>({{100}, {200}}, &thousand, -0.75f, 0.5f, 788);
  // sx = -1 and -1 + 2^-24 lie outside; the fill is copied, also a value no blend can give.
  const uint32_t odd = kU32Max - 100;
  ExpectWideSample<uint32_t>({{100}, {200}}, &odd, -1.0f, 0.0f, odd);
  ExpectWideSample<uint32_t>({{100}, {200}}, &odd, -0.99999994f, 0.0f, odd);
  ExpectWideSample<uint32_t>({{100}, {200}}, &odd, 0.0f, -0.99999994f, odd);
}

TEST(BilinearWideSample, SixtyFourBitStores) {
  ExpectWideSample<int64_t>({{kI64Max, kI64Min}, {kI64Max, kI64Min}}, nullptr, 0.0f, 0.0f, kI64Max);
  ExpectWideSample<int64_t>({{kI64Max, kI64Min}, {kI64Max, kI64Min}}, nullptr, 1.0f, 0.0f, kI64Min);
  ExpectWideSample<int64_t>({{-3, -4}, {-3, -4}}, nullptr, 0.5f, 0.0f, -4);
  ExpectWideSample<int64_t>({{3, 4}, {3, 4}}, nullptr, 0.5f, 0.0f, 4);
  ExpectWideSample<uint64_t>({{kU64Max, k2p63}, {k2p63 + 1, 5}}, nullptr, 0.0f, 0.0f, kU64Max);
  ExpectWideSample<uint64_t>({{kU64Max, k2p63}, {k2p63 + 1, 5}}, nullptr, 1.0f, 0.0f, k2p63);
  ExpectWideSample<uint64_t>({{kU64Max, k2p63}, {k2p63 + 1, 5}}, nullptr, 0.0f, 1.0f, k2p63);
  ExpectWideSample<uint64_t>({{2, 3}, {2, 3}}, nullptr, 0.5f, 0.0f, 3);
  // 5 x 0.49999997 rounds to 2.4999998 in float.
  ExpectWideSample<uint64_t>({{0, 5}, {0, 5}}, nullptr, 0.49999997f, 0.0f, 2);
  // The single in-source neighbour 0 at weight 0.25, the fill 100 on the other three.
  const int64_t fill_i = 100;
  const uint64_t fill_u = 100;
  ExpectWideSample<int64_t>({{0}}, &fill_i, -0.75f, 0.0f, 75);
  ExpectWideSample<uint64_t>({{0}}, &fill_u, -0.75f, 0.0f, 75);
  // One correct rounding to float for the inside formula: 2^63 + 2^39 + 1 lies above the
  // midpoint and goes up; through double first it would land on the midpoint and go to even.
  // A border pixel converts the element to double, as its sum runs there, and then rounds the sum.
  const uint64_t above_u = k2p63 + (uint64_t{1} << 39) + 1;
  ExpectWideSample<uint64_t>({{above_u, 0}, {0, 0}}, nullptr, 0.0f, 0.0f, k2p63 + (uint64_t{1} << 40));
  ExpectWideSample<uint64_t>({{above_u}}, nullptr, 0.0f, 0.0f, k2p63);
  const int64_t above_i = (int64_t{1} << 62) + (int64_t{1} << 38) + 1;
  ExpectWideSample<int64_t>({{above_i, 0}, {0, 0}}, nullptr, 0.0f, 0.0f, (int64_t{1} << 62) + (int64_t{1} << 39));
  ExpectWideSample<int64_t>({{-above_i, 0}, {0, 0}}, nullptr, 0.0f, 0.0f, -(int64_t{1} << 62) - (int64_t{1} << 39));
  ExpectWideSample<int64_t>({{above_i}}, nullptr, 0.0f, 0.0f, int64_t{1} << 62);
  // The border sum in double: 0.75 (2^24 + 3) + 0.25 (2^24 + 1) = 2^24 + 2.5 gives 2^24 + 2,
  // where elements rounded to float first would give 2^24 + 4.
  const int64_t fill_wide = (int64_t{1} << 24) + 3;
  ExpectWideSample<int64_t>({{(int64_t{1} << 24) + 1}}, &fill_wide, -0.75f, 0.0f, (int64_t{1} << 24) + 2);
  const uint64_t fill_wide_u = (uint64_t{1} << 24) + 3;
  ExpectWideSample<uint64_t>({{(uint64_t{1} << 24) + 1}}, &fill_wide_u, -0.75f, 0.0f, (uint64_t{1} << 24) + 2);
}

// Identity warps: inside pixels round the float of the element plus 1/2, border pixels (last
// column and row) divide by a weight sum of 1. Elements go to float once, never through double.
TEST(BilinearWideWarp, IdentityKeepsWhatFloatCarries) {
  struct Case {
    uint64_t in, out;
  };
  const uint64_t p23 = uint64_t{1} << 23, p24 = uint64_t{1} << 24, p32 = uint64_t{1} << 32;
  const Case small[] = {{0, 0}, {p23 - 1, p23 - 1}, {p23, p23}, {p23 + 1, p23 + 2}, {p24 - 1, p24}, {p24 + 1, p24}};
  const Case u32[] = {{p32 - 257, p32 - 256}, {p32 - 255, p32 - 256}, {p32 - 129, p32 - 256},
                      {p32 - 128, p32 - 1},   {p32 - 1, p32 - 1}};
  const Case u64[] = {{k2p63, k2p63}, {k2p63 + 1, k2p63}, {kU64Max, kU64Max}, {(uint64_t{1} << 40) + 1, uint64_t{1} << 40}};
  const auto run = [](int type, const Case* cases, size_t count) {
    const int n = static_cast<int>(count);
    // Each value once inside (row 0) and once on the last row and column.
    TestImage src(n + 1, 2, 1, type), dst(n + 1, 2, 1, type);
    const auto put = [&](int x, int y, uint64_t v) {
      std::memcpy(src.get()->data + static_cast<ptrdiff_t>(y) * src.get()->stride + x * GetDizTypeBytes(type), &v,
                  static_cast<size_t>(GetDizTypeBytes(type)));
    };
    for (int i = 0; i < n; ++i) {
      put(i, 0, cases[i].in);
      put(i, 1, cases[i].in);
    }
    put(n, 0, cases[n - 1].in);
    put(n, 1, cases[n - 1].in);
    ASSERT_EQ(WideWarp(dst, src, projtest::kIdentity, nullptr), 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x <= n; ++x) {
        uint64_t got = 0;
        std::memcpy(&got, dst.get()->data + static_cast<ptrdiff_t>(y) * dst.get()->stride + x * GetDizTypeBytes(type),
                    static_cast<size_t>(GetDizTypeBytes(type)));
        EXPECT_EQ(got, cases[x < n ? x : n - 1].out) << "type " << type << " at " << x << "," << y;
      }
  };
  for (const int type : {TYP_UINT32, TYP_INT64, TYP_UINT64}) run(type, small, std::size(small));
  run(TYP_UINT32, u32, std::size(u32));
  run(TYP_UINT64, u64, std::size(u64));
}

// w = 2 - x: a border pixel, a pixel on column 1, w = 0 left alone, w < 0 outside.
TEST(BilinearWideWarp, DenominatorThroughZeroOnFiveColumns) {
  const Matrix m = {{{1, 0, 0}, {0, 1, 0}, {-1, 0, 2.5}}};
  for (const int type : {TYP_UINT16, TYP_INT16, TYP_UINT32, TYP_INT64, TYP_UINT64}) {
    const int bytes = GetDizTypeBytes(type);
    const auto put = [bytes](TestImage& image, int x, int y, uint64_t v) {
      std::memcpy(image.get()->data + static_cast<ptrdiff_t>(y) * image.get()->stride + x * bytes, &v,
                  static_cast<size_t>(bytes));
    };
    const auto get = [bytes](const TestImage& image, int x, int y) {
      uint64_t v = 0;
      std::memcpy(&v, image.get()->data + static_cast<ptrdiff_t>(y) * image.get()->stride + x * bytes,
                  static_cast<size_t>(bytes));
      return v;
    };
    TestImage src(8, 8, 1, type);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) put(src, x, y, static_cast<uint64_t>(100 + x));
    const uint64_t fill = 9;
    for (const bool with_fill : {true, false}) {
      TestImage dst(5, 2, 1, type);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) put(dst, x, y, 55);
      ASSERT_EQ(WideWarp(dst, src, m, with_fill ? &fill : nullptr), 0);
      const std::vector<uint64_t> rows[2] = {with_fill ? std::vector<uint64_t>{60, 101, 55, 9, 9}
                                                       : std::vector<uint64_t>{100, 101, 55, 55, 55},
                                             with_fill ? std::vector<uint64_t>{77, 101, 55, 9, 9}
                                                       : std::vector<uint64_t>{100, 101, 55, 55, 55}};
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
          EXPECT_EQ(get(dst, x, y), rows[y][static_cast<size_t>(x)]) << type << " fill " << with_fill << " " << x << "," << y;
    }
  }
}

// The wider integer types agree with the 8-bit ones on data those can hold, inside, border and
// outside pixels alike.
TEST(BilinearWideWarp, AgreesWithEightBitOnSmallData) {
  const Matrix m = {{{0.93, 0.07, 2.1}, {-0.04, 1.06, -1.3}, {6e-4, 3e-4, 1}}};
  TestImage u8(45, 35, 1, TYP_UINT8);
  projtest::Randomize(u8, 51);
  struct Run {
    int type;
    bool is_signed;
  };
  const Run runs[] = {{TYP_UINT8, false}, {TYP_UINT16, false}, {TYP_UINT32, false}, {TYP_UINT64, false},
                      {TYP_INT64, false}, {TYP_INT32, false},  {TYP_INT8, true},    {TYP_INT16, true},
                      {TYP_INT64, true},  {TYP_INT32, true}};
  // By signedness and fill: the 8-bit type's pixels, which come first.
  std::vector<int64_t> reference[2][2];
  for (const Run& r : runs) {
    const int bytes = GetDizTypeBytes(r.type);
    const int64_t offset = r.is_signed ? -128 : 0;
    TestImage src(45, 35, 1, r.type), dst(40, 30, 1, r.type);
    for (int y = 0; y < 35; ++y)
      for (int x = 0; x < 45; ++x) {
        const int64_t v = u8.Get<uint8_t>(x, y, 0) + offset;
        std::memcpy(src.get()->data + static_cast<ptrdiff_t>(y) * src.get()->stride + x * bytes, &v,
                    static_cast<size_t>(bytes));
      }
    const int64_t fill = 200 + offset;
    const int64_t before = 17 + offset;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        std::memcpy(dst.get()->data + static_cast<ptrdiff_t>(y) * dst.get()->stride + x * bytes, &before,
                    static_cast<size_t>(bytes));
    for (const bool with_fill : {true, false}) {
      ASSERT_EQ(WideWarp(dst, src, m, with_fill ? &fill : nullptr), 0);
      std::vector<int64_t> values;
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
          int64_t v = 0;
          std::memcpy(&v, dst.get()->data + static_cast<ptrdiff_t>(y) * dst.get()->stride + x * bytes,
                      static_cast<size_t>(bytes));
          // Sign-extend the narrow signed elements.
          if (r.is_signed && bytes < 8) v = (v ^ (int64_t{1} << (8 * bytes - 1))) - (int64_t{1} << (8 * bytes - 1));
          values.push_back(v);
        }
      std::vector<int64_t>& expected = reference[r.is_signed][with_fill];
      if (expected.empty())
        expected = values;
      else
        EXPECT_EQ(values, expected) << "type " << r.type << " fill " << with_fill;
    }
  }
}

// A multi-channel warp equals the warps of its planes, at channel counts around the blocks of
// every type (32 channels for 8-bit elements, 16 for 16-bit, 8 for 32-bit, 4 for Real64).
TEST(BilinearWideWarp, ChannelsEqualTheirPlanes) {
  const Matrix m = {{{0.9, 0.1, 1.7}, {-0.05, 1.1, -0.6}, {1e-3, -5e-4, 1}}};
  for (const int type : {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_INT32, TYP_UINT32, TYP_REAL32, TYP_REAL64,
                         TYP_INT64, TYP_UINT64})
    for (const int channels : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 20, 31, 32, 33, 40}) {
      const size_t bytes = static_cast<size_t>(GetDizTypeBytes(type));
      TestImage src(31, 23, channels, type), dst(29, 21, channels, type);
      projtest::Randomize(src, static_cast<uint32_t>(channels * 7 + type));
      projtest::Randomize(dst, static_cast<uint32_t>(channels * 5 + type));
      std::vector<uint8_t> fill(bytes * static_cast<size_t>(channels));
      for (size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<uint8_t>(31 * i + 5);
      const TestImage before = dst;
      ASSERT_EQ(WideWarp(dst, src, m, fill.data()), 0);
      const auto at = [bytes](const TestImage& image, int x, int y, int c) {
        return image.get()->data + static_cast<ptrdiff_t>(y) * image.get()->stride +
               (static_cast<size_t>(x) * static_cast<size_t>(image.channels()) + static_cast<size_t>(c)) * bytes;
      };
      for (int c = 0; c < channels; ++c) {
        TestImage plane(31, 23, 1, type), out(29, 21, 1, type);
        for (int y = 0; y < 23; ++y)
          for (int x = 0; x < 31; ++x) std::memcpy(at(plane, x, y, 0), at(src, x, y, c), bytes);
        for (int y = 0; y < 21; ++y)
          for (int x = 0; x < 29; ++x) std::memcpy(at(out, x, y, 0), at(before, x, y, c), bytes);
        ASSERT_EQ(WideWarp(out, plane, m, fill.data() + static_cast<size_t>(c) * bytes), 0);
        for (int y = 0; y < 21; ++y)
          for (int x = 0; x < 29; ++x)
            ASSERT_EQ(std::memcmp(at(out, x, y, 0), at(dst, x, y, c), bytes), 0)
                << "type " << type << " channels " << channels << " channel " << c << " at " << x << "," << y;
      }
    }
}

// Sources one or two pixels wide or high, on buffers that end with their last pixel, with
// channel counts that fill a block: the rule pixel for pixel and nothing read beside them.
template <class T>
void ExpectNarrowWarps(int channels, uint32_t seed) {
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1, 1}, Size{1, 2}, Size{2, 1}, Size{2, 2}, Size{1, 40}, Size{40, 1}, Size{2, 40}, Size{40, 2}})
    for (const double margin : {0.0, 0.5, 2.0}) {
      const Matrix m = {{{(s.w + 2 * margin) / 64.0, 0, -margin}, {0, (s.h + 2 * margin) / 40.0, -margin}, {1e-3, 1e-3, 1}}};
      SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " " << channels << " channels " << projtest::Describe(m));
      TestImage src(s.w, s.h, channels, tro_test::TypeCode<T>::kValue), dst(64, 40, channels, tro_test::TypeCode<T>::kValue);
      projtest::Randomize(src, ++seed);
      std::vector<T> fill(static_cast<size_t>(channels), T{3});
      for (const T* f : {static_cast<const T*>(nullptr), static_cast<const T*>(fill.data())}) {
        TestImage expected = dst;
        projtest::ModelBilinearWarp<T>(expected, src, m, f, false);
        ASSERT_EQ(WideWarp(dst, src, m, f), 0);
        ASSERT_TRUE(tro_test::SameImages(*dst.get(), *expected.get()));
      }
    }
}

TEST(BilinearWideWarp, NarrowSourcesReadNothingBesideThem) {
  ExpectNarrowWarps<uint16_t>(16, 10);
  ExpectNarrowWarps<int16_t>(1, 20);
  ExpectNarrowWarps<uint32_t>(8, 30);
  ExpectNarrowWarps<int64_t>(2, 40);
  ExpectNarrowWarps<uint64_t>(1, 50);
  ExpectNarrowWarps<uint8_t>(32, 60);
  ExpectNarrowWarps<double>(4, 70);
}

}  // namespace

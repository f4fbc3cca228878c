// The border-zone routines of the signed 16- and 64-bit bilinear warps, bilinearInterpolateLineInt16
// and bilinearInterpolateLineInt64: worked pixels (the 64-bit border sum in double, exact elements
// through float, saturation without wrapping, the fill copied bit for bit), an empty range, and
// whole rows against the warp of the entry at channel counts around the 16-channel block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"
#include "nyrimgprc/src/warps/projective-geometry.h"
#include "nyrimgprc/src/warps/projective-internal.h"
#include "test-support/image.h"
#include "test_projective_model.h"

namespace {

using projtest::Matrix;
using tro_test::TestImage;
namespace warp = nyrimgprc::warp;

// One column whose point is (X, Y) / D with row terms 0: sx = X / D - 1/2.
warp::ColumnTerms Point(float x, float y) { return {x, y, 1.0f}; }

template <class T>
void Line(T* row, int32_t begin, int32_t end, int32_t channels, const warp::ColumnTerms* columns, const T* fill,
          const DizImg& src) {
  if constexpr (sizeof(T) == 2)
    warp::bilinearInterpolateLineInt16(row, begin, end, channels, columns, fill, 0.0f, 0.0f, 0.0f, src);
  else
    warp::bilinearInterpolateLineInt64(row, begin, end, channels, columns, fill, 0.0f, 0.0f, 0.0f, src);
}

TEST(BilinearLines, Int64BorderSumRunsInDouble) {
  TestImage src(3, 3, 1, TYP_INT64);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.Put<int64_t>(x, y, 0, 0);
  src.Put<int64_t>(2, 0, 0, (int64_t{1} << 24) + 1);
  src.Put<int64_t>(2, 1, 0, (int64_t{1} << 24) + 2);
  // sx = 2.5, sy = 0.5: x0 = 2 = W - 1, the right neighbours absent, fx = fy = 1/2.
  const warp::ColumnTerms columns[1] = {Point(3.0f, 1.0f)};
  int64_t out = 7;
  Line<int64_t>(&out, 0, 1, 1, columns, nullptr, *src.get());
  EXPECT_EQ(out, (int64_t{1} << 24) + 2);
}

TEST(BilinearLines, Int64ElementsThroughFloatAndFillUnchanged) {
  struct Case {
    int64_t element, expected;
  };
  const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  const Case cases[] = {{(int64_t{1} << 40) + 1, int64_t{1} << 40}, {max, max}, {min, min}, {-3, -3}};
  for (const Case& c : cases) {
    TestImage src(3, 3, 1, TYP_INT64);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) src.Put<int64_t>(x, y, 0, c.element);
    // (1, 1) exactly on a centre: fx = fy = 0, inside; then a point far outside.
    const warp::ColumnTerms columns[2] = {Point(1.5f, 1.5f), Point(100.0f, 1.5f)};
    const int64_t fill = (int64_t{1} << 40) + 1;
    int64_t out[2] = {5, 5};
    Line<int64_t>(out, 0, 2, 1, columns, &fill, *src.get());
    EXPECT_EQ(out[0], c.expected) << c.element;
    EXPECT_EQ(out[1], fill);
  }
}

TEST(BilinearLines, Int16NeverWraps) {
  for (const int16_t value : {int16_t{32767}, int16_t{-32768}}) {
    TestImage src(4, 4, 1, TYP_INT16);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) src.Put<int16_t>(x, y, 0, value);
    // Inside at odd fractions, and across the right and bottom edges with and without a fill.
    const warp::ColumnTerms columns[4] = {Point(1.73f, 2.21f), Point(4.3f, 1.9f), Point(2.2f, 4.4f), Point(4.1f, 4.2f)};
    for (const bool with_fill : {false, true}) {
      int16_t out[4] = {0, 0, 0, 0};
      Line<int16_t>(out, 0, 4, 1, columns, with_fill ? &value : nullptr, *src.get());
      for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], value) << i;
    }
  }
}

TEST(BilinearLines, EmptyRangeWritesNothing) {
  TestImage src(3, 3, 1, TYP_INT16);
  const warp::ColumnTerms columns[2] = {Point(1.5f, 1.5f), Point(1.5f, 1.5f)};
  int16_t out[2] = {9, 9};
  Line<int16_t>(out, 1, 1, 1, columns, nullptr, *src.get());
  Line<int16_t>(out, 2, 0, 1, columns, nullptr, *src.get());
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[1], 9);
}

// Every pixel of the warp has the per-pixel rule's value, whatever its zone: the line routine over
// whole rows, on the frame's own terms, gives the entry's rows.
TEST(BilinearLines, WholeRowsEqualTheWarp) {
  const Matrix m = {{{0.93, 0.08, -2.7}, {-0.06, 1.04, 1.9}, {0.0009, -0.0004, 1.01}}};
  struct Case {
    int type, channels;
  };
  const Case cases[] = {{TYP_INT16, 1}, {TYP_INT16, 15}, {TYP_INT16, 16}, {TYP_INT16, 17},
                        {TYP_INT64, 1}, {TYP_INT64, 3}};
  for (const Case& c : cases)
    for (const bool with_fill : {false, true}) {
      SCOPED_TRACE(std::to_string(c.type) + ", " + std::to_string(c.channels) + " channels");
      TestImage src(41, 33, c.channels, c.type), dst(46, 30, c.channels, c.type);
      projtest::Randomize(src, 41);
      projtest::Randomize(dst, 42);
      TestImage lines = dst;
      const std::vector<int64_t> fill(static_cast<size_t>(c.channels), -12345);
      std::vector<int16_t> fill16(fill.begin(), fill.end());
      const void* f = !with_fill ? nullptr : c.type == TYP_INT16 ? static_cast<const void*>(fill16.data()) : fill.data();
      ASSERT_EQ(ProjectiveTransformImage(dst.get(), src.get(), m.m, f, QO_SUBPIXEL), 0);
      warp::ProjectiveFrame frame;
      warp::DescribeProjectiveFrame(&frame, m.m, *dst.get(), *src.get());
      ASSERT_EQ(frame.strategy, warp::RowStrategy::kSpan);
      diz::ScratchBuffer column_block, group_block;
      ASSERT_EQ(warp::LeaseColumnTables(&frame, &column_block, &group_block), 0);
      for (int y = 0; y < dst.height(); ++y) {
        const warp::RowTerms t = frame.Row(y);
        if (c.type == TYP_INT16)
          warp::bilinearInterpolateLineInt16(reinterpret_cast<int16_t*>(lines.Row(y)), 0, dst.width(), c.channels,
                                             frame.columns, static_cast<const int16_t*>(f), t.rx, t.ry, t.rd,
                                             *src.get());
        else
          warp::bilinearInterpolateLineInt64(reinterpret_cast<int64_t*>(lines.Row(y)), 0, dst.width(), c.channels,
                                             frame.columns, static_cast<const int64_t*>(f), t.rx, t.ry, t.rd,
                                             *src.get());
      }
      EXPECT_EQ(lines.bytes(), dst.bytes());
    }
}

}  // namespace

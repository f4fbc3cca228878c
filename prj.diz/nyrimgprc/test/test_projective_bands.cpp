// GetDecomposedProjectiveTransformImage and GetDecomposedGaussFilterImage: the band rows,
// columns and matrices of the worked cases, their failures, and warps of the bands that
// reassemble the whole warp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"
#include "test-support/compare.h"
#include "test-support/image.h"
#include "test-support/values.h"
#include "test_projective_model.h"

namespace {

using projtest::Matrix;
using tro_test::TestImage;

using BandMatrix = double[3][3];

constexpr Matrix kSome = {{{0.9, 0.3, 1.5}, {-0.2, 1.1, 7.25}, {0.001, 0.002, 1}}};

struct Decomposition {
  std::vector<DizImg> bands;
  std::vector<Matrix> matrices;
  int status;
};

// Matrices start as a marker, so that unwritten ones show.
Decomposition Decompose(int n, const Matrix& m, const DizImg& dst, int slots) {
  Decomposition d{std::vector<DizImg>(static_cast<size_t>(slots)),
                  std::vector<Matrix>(static_cast<size_t>(slots), Matrix{{{-9, -9, -9}, {-9, -9, -9}, {-9, -9, -9}}}),
                  0};
  d.status = GetDecomposedProjectiveTransformImage(n, d.bands.data(), reinterpret_cast<BandMatrix*>(d.matrices.data()),
                                                   m.m, &dst);
  return d;
}

void ExpectBandMatrix(const Matrix& band, const Matrix& m, int y0) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(band.m[i][0], m.m[i][0]);
    EXPECT_EQ(band.m[i][1], m.m[i][1]);
    EXPECT_EQ(band.m[i][2], std::fma(static_cast<double>(y0), m.m[i][1], m.m[i][2]));
  }
}

TEST(WarpBands, RowsHeightsAndMatricesOfTheWorkedCases) {
  struct Case {
    int n;
    int status;
    std::vector<int> heights;  // of the bands made
  };
  const Case cases[] = {
      {1, 0, {10}},
      {4, 0, {3, 3, 3, 1}},
      {6, 0, {2, 2, 2, 2, 2, 0}},
      {7, -1, {2, 2, 2, 2, 2, 0}},  // band 6 would start at row 12
  };
  TestImage dst(13, 10, 2, TYP_UINT16, 6, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const Decomposition d = Decompose(c.n, kSome, *dst.get(), c.n);
    ASSERT_EQ(d.status, c.status);
    const int h = (10 + c.n - 1) / c.n;
    for (size_t k = 0; k < c.heights.size(); ++k) {
      const DizImg& band = d.bands[k];
      const int y0 = static_cast<int>(k) * h;
      EXPECT_EQ(band.height, c.heights[k]);
      EXPECT_EQ(band.width, 13);
      EXPECT_EQ(band.stride, dst.get()->stride);
      EXPECT_EQ(band.data, dst.Row(y0));
      ExpectBandMatrix(d.matrices[k], kSome, y0);
    }
    // The matrix of the band that failed is written as well.
    if (c.status < 0) ExpectBandMatrix(d.matrices[c.heights.size()], kSome, static_cast<int>(c.heights.size()) * h);
  }
  // n = 4: band 2 starts at row 6; its column 2 is m's plus 6 times column 1.
  const Decomposition four = Decompose(4, kSome, *dst.get(), 4);
  EXPECT_EQ(four.matrices[2].m[1][2], 7.25 + 6 * 1.1);
}

TEST(WarpBands, Failures) {
  TestImage dst(8, 10, 1, TYP_UINT8);
  const Decomposition none = Decompose(0, kSome, *dst.get(), 1);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.matrices[0].m[0][0], -9);
  EXPECT_EQ(Decompose(-3, kSome, *dst.get(), 1).status, 0);

  std::vector<Matrix> matrices(2);
  std::vector<DizImg> bands(2);
  auto* out = reinterpret_cast<BandMatrix*>(matrices.data());
  EXPECT_EQ(GetDecomposedProjectiveTransformImage(2, bands.data(), out, kSome.m, nullptr), -1);
  EXPECT_EQ(GetDecomposedProjectiveTransformImage(2, bands.data(), nullptr, kSome.m, dst.get()), -1);
  EXPECT_EQ(GetDecomposedProjectiveTransformImage(2, bands.data(), out, nullptr, dst.get()), -1);
  matrices[0].m[0][2] = -9;
  EXPECT_EQ(GetDecomposedProjectiveTransformImage(2, nullptr, out, kSome.m, dst.get()), -1);
  EXPECT_EQ(matrices[0].m[0][2], kSome.m[0][2]);  // matrix 0 came before the failing view

  // Headers once filled must be cleared before they are filled again.
  ASSERT_EQ(GetDecomposedProjectiveTransformImage(2, bands.data(), out, kSome.m, dst.get()), 0);
  EXPECT_EQ(GetDecomposedProjectiveTransformImage(2, bands.data(), out, kSome.m, dst.get()), -1);
}

TEST(FilterBands, ColumnsOfBothImages) {
  TestImage dst(100, 7, 3, TYP_REAL32, 4, false), src(100, 9, 3, TYP_REAL32, 0, true);
  std::vector<DizImg> dst_bands(3), src_bands(3);
  ASSERT_EQ(GetDecomposedGaussFilterImage(3, dst_bands.data(), src_bands.data(), dst.get(), src.get()), 0);
  const int starts[] = {0, 34, 68}, widths[] = {34, 34, 32};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(dst_bands[k].width, widths[k]);
    EXPECT_EQ(src_bands[k].width, widths[k]);
    EXPECT_EQ(dst_bands[k].height, 7);
    EXPECT_EQ(src_bands[k].height, 9);
    EXPECT_EQ(dst_bands[k].data, tro_test::PixelAt(dst, starts[k], 0));
    EXPECT_EQ(src_bands[k].data, tro_test::PixelAt(src, starts[k], 0));
  }
  EXPECT_EQ(GetDecomposedGaussFilterImage(3, dst_bands.data(), src_bands.data(), dst.get(), src.get()), -1);
}

TEST(FilterBands, Failures) {
  TestImage dst(10, 4, 1, TYP_UINT8), src(10, 4, 1, TYP_UINT8), narrow(5, 4, 1, TYP_UINT8);
  std::vector<DizImg> a(12), b(12);
  EXPECT_EQ(GetDecomposedGaussFilterImage(3, a.data(), b.data(), dst.get(), nullptr), -1);
  EXPECT_EQ(GetDecomposedGaussFilterImage(3, a.data(), b.data(), nullptr, src.get()), -1);
  const DizImg no_pixels = tro_test::With(*src.get(), &DizImg::data, nullptr);
  EXPECT_EQ(GetDecomposedGaussFilterImage(3, a.data(), b.data(), dst.get(), &no_pixels), -1);
  EXPECT_EQ(GetDecomposedGaussFilterImage(0, a.data(), b.data(), dst.get(), src.get()), 0);
  EXPECT_EQ(a[0].data, nullptr);
  // Twelve bands of one column each: bands 10 and 11 begin beyond the edge, band 10 exactly at
  // it (an empty view), band 11 one column past it.
  std::vector<DizImg> c(12), d(12);
  EXPECT_EQ(GetDecomposedGaussFilterImage(12, c.data(), d.data(), dst.get(), src.get()), -1);
  EXPECT_EQ(c[10].width, 0);
  EXPECT_EQ(c[11].data, nullptr);
  // A destination narrower than the source runs out first; the views before stay made.
  std::vector<DizImg> e(3), f(3);
  EXPECT_EQ(GetDecomposedGaussFilterImage(3, e.data(), f.data(), narrow.get(), src.get()), -1);
  EXPECT_EQ(e[1].width, 1);
  EXPECT_EQ(e[2].data, nullptr);
}

// Warping each band with its matrix reassembles the whole warp when the row terms of both are
// exact (dyadic matrices); otherwise a pixel whose point lies within a rounding of a pixel edge
// may take its neighbour, and only a few do.
TEST(WarpBands, BandWarpsReassembleTheWholeWarp) {
  struct Case {
    Matrix m;
    bool dyadic;
  };
  const Case cases[] = {
      {{{{0.75, 0.125, 3.5}, {-0.0625, 1.25, -2.25}, {0, 0, 1}}}, true},
      {{{{1.5, -0.25, 10}, {0.125, 0.875, 1}, {0.001953125, 0.0009765625, 1}}}, true},
      {{{{1.01, 0.03, -2.2}, {0.017, 0.97, 1.3}, {1.3e-4, 2.1e-4, 1}}}, false},
  };
  for (const Case& c : cases)
    for (const int n : {1, 3, 4, 7}) {
      SCOPED_TRACE(::testing::Message() << projtest::Describe(c.m) << " n " << n);
      TestImage src(80, 60, 1, TYP_UINT8), whole(70, 50, 1, TYP_UINT8), banded(70, 50, 1, TYP_UINT8);
      projtest::Randomize(src, 21);
      const uint8_t fill = 3;
      ASSERT_EQ(ProjectiveTransformImage(whole.get(), src.get(), c.m.m, &fill, QO_PIXEL), 0);
      const Decomposition d = Decompose(n, c.m, *banded.get(), n);
      ASSERT_EQ(d.status, 0);
      for (int k = 0; k < n; ++k) {
        DizImg band = d.bands[static_cast<size_t>(k)];
        if (band.height == 0) continue;
        ASSERT_EQ(ProjectiveTransformImage(&band, src.get(), d.matrices[static_cast<size_t>(k)].m, &fill, QO_PIXEL), 0);
      }
      if (c.dyadic) {
        EXPECT_EQ(banded.Snapshot(), whole.Snapshot());
      } else {
        const std::vector<uint8_t> a = banded.Snapshot(), b = whole.Snapshot();
        int differing = 0;
        for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
        EXPECT_LE(differing, static_cast<int>(a.size()) / 100);
      }
    }
}

}  // namespace

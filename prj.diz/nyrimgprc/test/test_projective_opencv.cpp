// ProjectiveTransformImage (nearest) against cv::warpPerspective with INTER_NEAREST and the
// inverse map M' = T(-1/2) M T(+1/2), T(t) the shift by t along both axes: OpenCV samples at
// integer positions and rounds, we sample at pixel centres and truncate. The two agree except
// where X / D or Y / D is an integer (OpenCV rounds the tie to even) or lies in (-1, 0) (we
// truncate it into pixel 0): exact on dyadic affine matrices away from those points, and on all
// but a few pixels under mild perspective. 32U, 64U and 64S, which OpenCV does not warp, follow
// the per-pixel rule written in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"
#include "test-support/image.h"
#include "test-support/opencv.h"
#include "test-support/values.h"
#include "test_projective_model.h"
#include "test_projective_opencv.h"
#include "test_warp_model.h"

namespace {

using projtest::Matrix;
using projtest::OpenCvMatrix;

// Where OpenCV's rounding of the sample position and our truncation part: a point in (-1, 0),
// and (exactly or within the rounding of either side) an integer.
bool JustLeftOfTheSource(double v) { return v > -1 && v < 0; }
bool Ambiguous(double v) { return v == std::floor(v) || JustLeftOfTheSource(v); }

double SourceX(const Matrix& m, int x, int y, int row) {
  const double u = x + 0.5, v = y + 0.5;
  return (m.m[row][0] * u + m.m[row][1] * v + m.m[row][2]) / (m.m[2][0] * u + m.m[2][1] * v + m.m[2][2]);
}

bool AmbiguousPixel(const Matrix& m, int x, int y) { return Ambiguous(SourceX(m, x, y, 0)) || Ambiguous(SourceX(m, x, y, 1)); }

struct Result {
  cv::Mat ours, theirs;
};

Result WarpBothProjective(const cv::Mat& src, const Matrix& m, int cv_type, bool with_fill) {
  cv::RNG rng(5);
  Result r;
  r.ours = tro_test::RandomMat(41, 53, cv_type, rng);
  r.theirs = r.ours.clone();
  const cv::Mat fill = tro_test::RandomMat(1, 1, cv_type, rng);
  DizImg dst = tro_test::WrapMat(r.ours), source = tro_test::WrapMat(src);
  EXPECT_EQ(ProjectiveTransformImage(&dst, &source, m.m, with_fill ? fill.data : nullptr, QO_PIXEL), 0);
  cv::Scalar value;
  for (int c = 0; c < fill.channels(); ++c) {
    switch (fill.depth()) {
      case CV_8U: value[c] = fill.ptr<uint8_t>()[c]; break;
      case CV_16U: value[c] = fill.ptr<uint16_t>()[c]; break;
      case CV_16S: value[c] = fill.ptr<int16_t>()[c]; break;
      case CV_32S: value[c] = fill.ptr<int32_t>()[c]; break;
      case CV_32F: value[c] = fill.ptr<float>()[c]; break;
      default: value[c] = fill.ptr<double>()[c]; break;
    }
  }
  cv::warpPerspective(src, r.theirs, OpenCvMatrix(m), r.theirs.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                      with_fill ? cv::BORDER_CONSTANT : cv::BORDER_TRANSPARENT, value);
  return r;
}

bool SamePixel(const cv::Mat& a, const cv::Mat& b, int x, int y) {
  return std::memcmp(a.ptr(y) + x * a.elemSize(), b.ptr(y) + x * b.elemSize(), a.elemSize()) == 0;
}

const int kOpenCvTypes[] = {CV_8UC1, CV_8UC3, CV_16UC1, CV_16SC3, CV_32SC1, CV_32FC1, CV_32FC3, CV_64FC1};

std::string TypeText(int cv_type) { return cv::typeToString(cv_type); }

// Entries and offsets on the 1/8 grid: every position is exact in float and in double.
const Matrix kDyadicAffine[] = {
    {{{1, 0, 0.25}, {0, 1, -0.25}, {0, 0, 1}}},
    {{{0.5, 0.25, 1.25}, {-0.25, 0.75, 3.5}, {0, 0, 1}}},
    {{{-1, 0, 50.25}, {0, 1.25, -2.75}, {0, 0, 1}}},
    {{{0.75, -0.5, 20.5}, {0.5, 0.75, -4.25}, {0, 0, 1}}},
    {{{1.5, 0, -6.625}, {0, -0.5, 30.125}, {0, 0, 1}}},
};

TEST(ProjectiveOpenCv, ExactOnDyadicAffineMatrices) {
  for (const int cv_type : kOpenCvTypes)
    for (const Matrix& m : kDyadicAffine)
      for (const bool with_fill : {true, false}) {
        SCOPED_TRACE(TypeText(cv_type) + " " + projtest::Describe(m) + (with_fill ? " fill" : ""));
        cv::RNG rng(9);
        const cv::Mat src = tro_test::RandomMat(47, 61, cv_type, rng);
        const Result r = WarpBothProjective(src, m, cv_type, with_fill);
        int compared = 0;
        for (int y = 0; y < r.ours.rows; ++y)
          for (int x = 0; x < r.ours.cols; ++x) {
            if (AmbiguousPixel(m, x, y)) continue;
            ++compared;
            ASSERT_TRUE(SamePixel(r.ours, r.theirs, x, y)) << x << "," << y;
          }
        EXPECT_GT(compared, r.ours.rows * r.ours.cols / 2);
      }
}

TEST(ProjectiveOpenCv, FewPixelsDifferUnderMildPerspective) {
  const Matrix mild[] = {
      {{{1.02, 0.03, -3.1}, {0.012, 0.98, 2.3}, {1.1e-4, 2.3e-4, 1}}},
      {{{0.93, -0.04, 4.7}, {0.02, 1.07, -1.9}, {-2e-4, 1.5e-4, 1.01}}},
  };
  for (const int cv_type : kOpenCvTypes)
    for (const Matrix& m : mild) {
      SCOPED_TRACE(TypeText(cv_type) + " " + projtest::Describe(m));
      cv::RNG rng(10);
      const cv::Mat src = tro_test::RandomMat(47, 61, cv_type, rng);
      const Result r = WarpBothProjective(src, m, cv_type, true);
      int differing = 0;
      for (int y = 0; y < r.ours.rows; ++y)
        for (int x = 0; x < r.ours.cols; ++x) {
          if (JustLeftOfTheSource(SourceX(m, x, y, 0)) || JustLeftOfTheSource(SourceX(m, x, y, 1))) continue;
          differing += !SamePixel(r.ours, r.theirs, x, y);
        }
      EXPECT_LE(differing, r.ours.rows * r.ours.cols / 200);
    }
}

// The element types OpenCV does not warp, against the rule written in the test.
TEST(ProjectiveOpenCv, TypesWithoutOpenCvFollowTheRule) {
  uint32_t seed = 60;
  for (const int type : {TYP_UINT32, TYP_UINT64, TYP_INT64})
    for (const Matrix& m : kDyadicAffine) {
      SCOPED_TRACE(::testing::Message() << type << " " << projtest::Describe(m));
      tro_test::TestImage src(61, 47, 2, type), dst(53, 41, 2, type);
      projtest::Randomize(src, ++seed);
      projtest::Randomize(dst, ++seed);
      const tro_test::TestImage before = dst;
      std::vector<uint8_t> fill(static_cast<size_t>(tro_test::PixelBytes(dst)));
      tro_test::FillRandomBytes(fill, ++seed);
      ASSERT_EQ(ProjectiveTransformImage(dst.get(), src.get(), m.m, fill.data(), QO_PIXEL), 0);
      warptest::ExpectMapped(dst, before, src, projtest::NearestMap(m, 53, 41, 61, 47), fill.data());
    }
}

}  // namespace

// The fixed-point bilinear path (TYP_UINT8, mediumPrecision above 0) against cv::warpPerspective
// with INTER_LINEAR and the inverse map M' = T(-1/2) M T(+1/2). Both quantise positions to 1/32
// pixel and blend with the same Q15 weights, rounding by (sum + 16384) >> 15; on affine matrices
// whose positions lie on the 1/32 grid the conversions of both sides agree as well, so with a
// fill under BORDER_CONSTANT the bytes are equal, the inner span and the border zones alike.
// Under perspective OpenCV forms positions in double and rounds them, we form them in float and
// truncate them outside the inner span: a position may then move by one 1/32 step on each axis.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"
#include "test-support/opencv.h"
#include "test_projective_opencv.h"

namespace {

using projtest::kOnTheGrid;
using projtest::Matrix;
using projtest::OpenCvMatrix;

constexpr int kCrossDstW = 57, kCrossDstH = 43;

cv::Mat Ours(const cv::Mat& src, const Matrix& m, const void* fill) {
  cv::Mat dst(kCrossDstH, kCrossDstW, src.type(), cv::Scalar::all(1));
  DizImg d = tro_test::WrapMat(dst), s = tro_test::WrapMat(src);
  EXPECT_EQ(ProjectiveTransformImage(&d, &s, m.m, fill, QO_SUBPIXEL, 1), 0);
  return dst;
}

cv::Mat Theirs(const cv::Mat& src, const Matrix& m, const cv::Scalar& fill) {
  cv::Mat dst;
  cv::warpPerspective(src, dst, OpenCvMatrix(m), cv::Size(kCrossDstW, kCrossDstH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_CONSTANT, fill);
  return dst;
}

TEST(FixedPointOpenCv, ExactOnTheGridWithAFill) {
  for (const int cv_type : {CV_8UC1, CV_8UC3})
    for (const Matrix& m : kOnTheGrid) {
      SCOPED_TRACE(cv::typeToString(cv_type) + " " + projtest::Describe(m));
      cv::RNG rng(31);
      const cv::Mat src = tro_test::RandomMat(47, 61, cv_type, rng);
      const uint8_t fill[3] = {17, 200, 90};
      EXPECT_TRUE(tro_test::SameMat(Ours(src, m, fill), Theirs(src, m, cv::Scalar(17, 200, 90))));
    }
}

TEST(FixedPointOpenCv, NearUnderMildPerspective) {
  const Matrix mild = {{{1.02, 0.03, -1.1}, {0.012, 0.98, 2.3}, {1.1e-4, 2.3e-4, 1}}};
  for (const int cv_type : {CV_8UC1, CV_8UC3}) {
    cv::RNG rng(32);
    const cv::Mat src = tro_test::RandomMat(47, 61, cv_type, rng);
    const uint8_t fill[3] = {0, 0, 0};
    cv::Mat difference;
    cv::absdiff(Ours(src, mild, fill), Theirs(src, mild, cv::Scalar::all(0)), difference);
    // One 1/32 step on each axis, on noise whose neighbours lie up to 255 apart, moves a byte by
    // at most 16; nearly every position agrees.
    EXPECT_LE(cv::norm(difference, cv::NORM_INF), 16.0) << cv::typeToString(cv_type);
    EXPECT_GT(cv::countNonZero(difference.reshape(1) == 0),
              static_cast<int>(difference.total() * difference.channels() * 90 / 100));
  }
}

}  // namespace

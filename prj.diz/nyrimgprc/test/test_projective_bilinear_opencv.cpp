// ProjectiveTransformImage (bilinear) against cv::warpPerspective with INTER_LINEAR and the
// inverse map M' = T(-1/2) M T(+1/2). OpenCV quantises sample positions to 1/32 pixel and
// weights to 1/1024; on positions of that grid (affine matrices with entries of 1/16 and offsets
// of 1/32) both are exact, so 8-bit results agree bit for bit: with a fill under
// BORDER_CONSTANT, and without one, on the pixels we write, with BORDER_REPLICATE (our
// renormalised border repeats the edge). Under a mild perspective the quantisation moves 8-bit
// noise pixels by a few units, most by at most one; reals agree within a tolerance on the grid,
// and under perspective on a ramp, where the 1/64-pixel position error bounds the difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

constexpr int kDstW = 57, kDstH = 43;

cv::Mat OursBilinear(const cv::Mat& src, const Matrix& m, const cv::Mat& start, const void* fill) {
  cv::Mat dst = start.clone();
  DizImg d = tro_test::WrapMat(dst), s = tro_test::WrapMat(src);
  EXPECT_EQ(ProjectiveTransformImage(&d, &s, m.m, fill, QO_SUBPIXEL), 0);
  return dst;
}

cv::Mat TheirsBilinear(const cv::Mat& src, const Matrix& m, int border, const cv::Scalar& fill) {
  cv::Mat dst;
  cv::warpPerspective(src, dst, OpenCvMatrix(m), cv::Size(kDstW, kDstH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, border,
                      fill);
  return dst;
}

TEST(BilinearOpenCv, EightBitExactOnTheGridWithAFill) {
  for (const int cv_type : {CV_8UC1, CV_8UC3})
    for (const Matrix& m : kOnTheGrid) {
      SCOPED_TRACE(cv::typeToString(cv_type) + " " + projtest::Describe(m));
      cv::RNG rng(3);
      const cv::Mat src = tro_test::RandomMat(47, 61, cv_type, rng);
      const uint8_t fill[3] = {17, 200, 90};
      const cv::Mat ours = OursBilinear(src, m, cv::Mat(kDstH, kDstW, cv_type, cv::Scalar::all(1)), fill);
      const cv::Mat theirs = TheirsBilinear(src, m, cv::BORDER_CONSTANT, cv::Scalar(17, 200, 90));
      EXPECT_TRUE(tro_test::SameMat(ours, theirs));
    }
}

TEST(BilinearOpenCv, EightBitWithoutFillEqualsReplicatedBorderWhereWritten) {
  for (const int cv_type : {CV_8UC1, CV_8UC3})
    for (const Matrix& m : kOnTheGrid) {
      SCOPED_TRACE(cv::typeToString(cv_type) + " " + projtest::Describe(m));
      cv::RNG rng(4);
      const cv::Mat src = tro_test::RandomMat(47, 61, cv_type, rng);
      // A pixel is written when two different starting images end alike there.
      const cv::Mat low = OursBilinear(src, m, cv::Mat(kDstH, kDstW, cv_type, cv::Scalar::all(0)), nullptr);
      const cv::Mat high = OursBilinear(src, m, cv::Mat(kDstH, kDstW, cv_type, cv::Scalar::all(255)), nullptr);
      const cv::Mat theirs = TheirsBilinear(src, m, cv::BORDER_REPLICATE, cv::Scalar());
      int written = 0;
      for (int y = 0; y < kDstH; ++y)
        for (int x = 0; x < kDstW; ++x) {
          const size_t bytes = low.elemSize();
          if (std::memcmp(low.ptr(y) + x * bytes, high.ptr(y) + x * bytes, bytes) != 0) continue;
          ++written;
          ASSERT_EQ(std::memcmp(low.ptr(y) + x * bytes, theirs.ptr(y) + x * bytes, bytes), 0) << x << "," << y;
        }
      EXPECT_GT(written, kDstW * kDstH / 4);
    }
}

TEST(BilinearOpenCv, EightBitWithinOneUnderMildPerspective) {
  const Matrix mild = {{{1.02, 0.03, -1.1}, {0.012, 0.98, 2.3}, {1.1e-4, 2.3e-4, 1}}};
  for (const int cv_type : {CV_8UC1, CV_8UC3}) {
    cv::RNG rng(5);
    const cv::Mat src = tro_test::RandomMat(47, 61, cv_type, rng);
    const uint8_t fill[3] = {0, 0, 0};
    const cv::Mat ours = OursBilinear(src, mild, cv::Mat(kDstH, kDstW, cv_type, cv::Scalar::all(0)), fill);
    const cv::Mat theirs = TheirsBilinear(src, mild, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // Positions move by up to 1/64 pixel and weights by 1/2048: on noise, whose neighbours lie up
    // to 255 apart, a pixel may then part by a few units; most agree within one.
    cv::Mat difference;
    cv::absdiff(ours, theirs, difference);
    EXPECT_LE(cv::norm(difference, cv::NORM_INF), 8.0) << cv::typeToString(cv_type);
    EXPECT_GT(cv::countNonZero(difference.reshape(1) <= 1), static_cast<int>(difference.total() * difference.channels() * 80 / 100));
  }
}

TEST(BilinearOpenCv, RealsWithinToleranceOnTheGrid) {
  for (const int cv_type : {CV_32FC1, CV_32FC3, CV_64FC1})
    for (const Matrix& m : kOnTheGrid) {
      SCOPED_TRACE(cv::typeToString(cv_type) + " " + projtest::Describe(m));
      cv::RNG rng(6);
      const cv::Mat src = tro_test::RandomMat(47, 61, cv_type, rng, 0, 100.0);
      const bool real64 = CV_MAT_DEPTH(cv_type) == CV_64F;
      const float fill32[3] = {-5.0f, 7.5f, 0.0f};
      const double fill64 = -5.0;
      const cv::Mat ours = OursBilinear(src, m, cv::Mat(kDstH, kDstW, cv_type, cv::Scalar::all(0)),
                                real64 ? static_cast<const void*>(&fill64) : fill32);
      const cv::Mat theirs = TheirsBilinear(src, m, cv::BORDER_CONSTANT, cv::Scalar(-5.0, 7.5, 0.0));
      EXPECT_LE(cv::norm(ours, theirs, cv::NORM_INF), 1e-3);
    }
}

// Under perspective OpenCV rounds each position to 1/32 pixel, an error of at most 1/64 along
// each axis. On a ramp a x + b y (bilinear interpolation reproduces it exactly, and our weighted
// mean at the edges equals the replicated border) that moves a value by at most (|a| + |b|) / 64;
// float rounding of values below 400 adds far less than 1e-3.
TEST(BilinearOpenCv, RealsWithinToleranceUnderPerspective) {
  const Matrix matrices[] = {
      {{{1.02, 0.03, -1.1}, {0.012, 0.98, 2.3}, {1.1e-4, 2.3e-4, 1}}},
      {{{0.9, 0.2, 2}, {-0.1, 1.1, 1}, {0.004, 0.003, 0.8}}},
      {{{-1.01, 0.02, 58.3}, {0.03, 0.97, -0.7}, {-2e-4, 1e-4, 1}}},
  };
  constexpr double kA = 3.0, kB = 2.0, kTolerance = (kA + kB) / 64 + 1e-3;
  for (const int cv_type : {CV_32FC1, CV_32FC3, CV_64FC1})
    for (const Matrix& m : matrices) {
      SCOPED_TRACE(cv::typeToString(cv_type) + " " + projtest::Describe(m));
      cv::Mat src(47, 61, cv_type);
      const int channels = CV_MAT_CN(cv_type);
      for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x)
          for (int c = 0; c < channels; ++c) {
            const double v = kA * x + kB * y + 7.0 * c;
            if (CV_MAT_DEPTH(cv_type) == CV_64F)
              src.ptr<double>(y)[x * channels + c] = v;
            else
              src.ptr<float>(y)[x * channels + c] = static_cast<float>(v);
          }
      // A pixel is written when two different starting images end alike there.
      const cv::Mat low = OursBilinear(src, m, cv::Mat(kDstH, kDstW, cv_type, cv::Scalar::all(-1000)), nullptr);
      const cv::Mat high = OursBilinear(src, m, cv::Mat(kDstH, kDstW, cv_type, cv::Scalar::all(1000)), nullptr);
      const cv::Mat theirs = TheirsBilinear(src, m, cv::BORDER_REPLICATE, cv::Scalar());
      cv::Mat low64, high64, theirs64;
      low.reshape(1).convertTo(low64, CV_64F);
      high.reshape(1).convertTo(high64, CV_64F);
      theirs.reshape(1).convertTo(theirs64, CV_64F);
      int written = 0;
      double largest = 0;
      for (int y = 0; y < kDstH; ++y)
        for (int x = 0; x < kDstW * channels; ++x) {
          if (low64.at<double>(y, x) != high64.at<double>(y, x)) continue;
          ++written;
          largest = std::max(largest, std::fabs(low64.at<double>(y, x) - theirs64.at<double>(y, x)));
        }
      EXPECT_GT(written, kDstW * kDstH * channels / 4);
      EXPECT_LE(largest, kTolerance);
    }
}

}  // namespace

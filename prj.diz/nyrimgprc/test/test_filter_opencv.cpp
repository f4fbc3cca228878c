// The filters against OpenCV 4.6 as a second oracle, with the border options mapped
// (BO_REPEAT = BORDER_REPLICATE, BO_SYMMETRIC = BORDER_REFLECT, BO_CONSTANT with a zero pixel =
// BORDER_CONSTANT; OpenCV's separable filters take no BORDER_WRAP):
// - cv::sepFilter2D with our own kernel: one 8-bit pass computes the same fixed-point sum and
//   differs at most where OpenCV rounds a tie to even; two 8-bit passes may differ by 1 because
//   ours rounds after each pass; float results agree up to float rounding.
// - cv::GaussianBlur with kernel size 2r + 1: float results agree up to the rounding of the
//   weights; 8-bit results use OpenCV's own quantised kernel and may differ by 2.
// - cv::blur: one 8-bit pass gives the same means (odd windows have no ties), two passes may
//   differ by 1; float means agree up to float rounding.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "nyrimgprc/src/filters/filter-internal.h"
#include "test_filter_model.h"

namespace filtertest {
namespace {

constexpr struct {
  int ours;
  int opencv;
} kBorders[] = {{BO_REPEAT, cv::BORDER_REPLICATE},
                {BO_SYMMETRIC, cv::BORDER_REFLECT},
                {BO_CONSTANT, cv::BORDER_CONSTANT}};

template <class T>
cv::Mat MatOf(TypedImage<T>& image) {
  const DizImg* d = image.get();
  return cv::Mat(d->height, d->width, CV_MAKETYPE(cv::DataType<T>::depth, d->channels), d->data,
                 static_cast<size_t>(d->stride));
}

// A smooth scene with edges and noise, as a camera frame.
template <class T>
void FillScene(TypedImage<T>& image, int w, int h, int ch, std::mt19937_64& random) {
  std::uniform_real_distribution<double> noise(0, 40);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c)
        image.Set(x, y, c,
                  static_cast<T>(std::floor(100 + 60 * std::sin(0.2 * x + c) + 50 * (((x / 9) + (y / 7)) % 2) +
                                            noise(random))));
}

double MaxDifference(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

std::vector<float> FloatKernel(double sigma) {
  const int r = nyrimgprc::filter::GaussRadius(sigma);
  std::vector<float> k(2 * static_cast<size_t>(r) + 1);
  nyrimgprc::filter::MakeGaussFilterKernel(k.data(), r, sigma);
  return k;
}

// The 8-bit integer taps as the float weights tap / 256.
cv::Mat FixedKernel(double sigma) {
  const std::vector<float> k = FloatKernel(sigma);
  std::vector<uint8_t> taps(k.size());
  nyrimgprc::filter::ConvertGaussFilterKernelFloatToIntTpl(taps.data(), k.data(), static_cast<int>(k.size() / 2), 256);
  cv::Mat kernel(static_cast<int>(taps.size()), 1, CV_32F);
  for (size_t j = 0; j < taps.size(); ++j) kernel.at<float>(static_cast<int>(j)) = taps[j] / 256.0f;
  return kernel;
}

TEST(FilterVersusOpenCv, Gauss8BitOnePassIsTheSameFixedPointSum) {
  std::mt19937_64 random(1);
  for (const auto& border : kBorders)
    for (const int ch : {1, 3}) {
      const int w = 61, h = 47;
      TypedImage<uint8_t> src(w, h, ch), vertical(w, h, ch), horizontal(w, h, ch);
      FillScene(src, w, h, ch, random);
      const uint8_t zero[3] = {};
      ASSERT_EQ(GaussFilterImage(vertical.get(), src.get(), 0, 1.4, border.ours, zero), NO_ERRORS);
      ASSERT_EQ(GaussFilterImage(horizontal.get(), src.get(), 2.0, 0, border.ours, zero), NO_ERRORS);
      cv::Mat one(1, 1, CV_32F, cv::Scalar(1)), cv_vertical, cv_horizontal;
      cv::sepFilter2D(MatOf(src), cv_vertical, CV_8U, one, FixedKernel(1.4), cv::Point(-1, -1), 0, border.opencv);
      cv::sepFilter2D(MatOf(src), cv_horizontal, CV_8U, FixedKernel(2.0), one, cv::Point(-1, -1), 0, border.opencv);
      for (const auto& [ours, theirs] : {std::pair{MatOf(vertical), cv_vertical}, std::pair{MatOf(horizontal), cv_horizontal}}) {
        const cv::Mat flat_ours = ours.reshape(1), flat_theirs = theirs.reshape(1);
        for (int y = 0; y < flat_ours.rows; ++y)
          for (int x = 0; x < flat_ours.cols; ++x) {
            const int a = flat_ours.at<uint8_t>(y, x), b = flat_theirs.at<uint8_t>(y, x);
            // Equal, or a tie that OpenCV rounded down to even where ours rounds up.
            ASSERT_TRUE(a == b || (a == b + 1 && b % 2 == 0)) << BorderName(border.ours) << " at " << x << ", " << y
                                                               << ": " << a << " against " << b;
          }
      }
    }
}

TEST(FilterVersusOpenCv, Gauss8BitBothPassesWithinOne) {
  std::mt19937_64 random(2);
  for (const auto& border : kBorders) {
    TypedImage<uint8_t> src(70, 40, 1), dst(70, 40, 1);
    FillScene(src, 70, 40, 1, random);
    const uint8_t zero = 0;
    ASSERT_EQ(GaussFilterImage(dst.get(), src.get(), 1.0, 2.0, border.ours, &zero), NO_ERRORS);
    cv::Mat theirs;
    cv::sepFilter2D(MatOf(src), theirs, CV_8U, FixedKernel(1.0), FixedKernel(2.0), cv::Point(-1, -1), 0, border.opencv);
    EXPECT_LE(MaxDifference(MatOf(dst), theirs), 1) << BorderName(border.ours);
  }
}

TEST(FilterVersusOpenCv, GaussRealAgreesWithSepFilterAndGaussianBlur) {
  std::mt19937_64 random(3);
  for (const auto& border : kBorders)
    for (const int ch : {1, 3}) {
      TypedImage<float> src(57, 33, ch), dst(57, 33, ch);
      FillScene(src, 57, 33, ch, random);
      const float zero[3] = {};
      ASSERT_EQ(GaussFilterImage(dst.get(), src.get(), 1.7, 2.3, border.ours, zero), NO_ERRORS);
      cv::Mat same_kernel;
      cv::sepFilter2D(MatOf(src), same_kernel, CV_32F, FloatKernel(1.7), FloatKernel(2.3), cv::Point(-1, -1), 0,
                      border.opencv);
      EXPECT_LE(MaxDifference(MatOf(dst), same_kernel), 2e-4) << BorderName(border.ours);
      cv::Mat blurred;
      cv::GaussianBlur(MatOf(src), blurred, cv::Size(2 * 5 + 1, 2 * 7 + 1), 1.7, 2.3, border.opencv);
      EXPECT_LE(MaxDifference(MatOf(dst), blurred), 2e-3) << BorderName(border.ours);
    }
}

TEST(FilterVersusOpenCv, Gauss8BitAgainstGaussianBlurWithinTwo) {
  std::mt19937_64 random(4);
  for (const double sigma : {1.0, 2.0, 4.0}) {
    TypedImage<uint8_t> src(120, 80, 1), dst(120, 80, 1);
    FillScene(src, 120, 80, 1, random);
    ASSERT_EQ(GaussFilterImage(dst.get(), src.get(), sigma, sigma, BO_REPEAT), NO_ERRORS);
    const int size = 2 * nyrimgprc::filter::GaussRadius(sigma) + 1;
    cv::Mat theirs;
    cv::GaussianBlur(MatOf(src), theirs, cv::Size(size, size), sigma, sigma, cv::BORDER_REPLICATE);
    EXPECT_LE(MaxDifference(MatOf(dst), theirs), 2) << sigma;
  }
}

TEST(FilterVersusOpenCv, BoxMeansAgreeWithBlur) {
  std::mt19937_64 random(5);
  for (const auto& border : kBorders)
    for (const int wing : {1, 3, 7}) {
      TypedImage<uint8_t> src(65, 45, 3), vertical(65, 45, 3), both(65, 45, 3);
      FillScene(src, 65, 45, 3, random);
      const uint8_t zero[3] = {};
      ASSERT_EQ(AverFilterImage(vertical.get(), src.get(), 0, wing, border.ours, zero), NO_ERRORS);
      ASSERT_EQ(AverFilterImage(both.get(), src.get(), wing, wing, border.ours, zero), NO_ERRORS);
      cv::Mat cv_vertical, cv_both;
      cv::blur(MatOf(src), cv_vertical, cv::Size(1, 2 * wing + 1), cv::Point(-1, -1), border.opencv);
      cv::blur(MatOf(src), cv_both, cv::Size(2 * wing + 1, 2 * wing + 1), cv::Point(-1, -1), border.opencv);
      EXPECT_EQ(MaxDifference(MatOf(vertical), cv_vertical), 0) << BorderName(border.ours) << " wing " << wing;
      EXPECT_LE(MaxDifference(MatOf(both), cv_both), 1) << BorderName(border.ours) << " wing " << wing;

      TypedImage<float> real_src(65, 45, 1), real_dst(65, 45, 1);
      FillScene(real_src, 65, 45, 1, random);
      const float real_zero = 0;
      ASSERT_EQ(AverFilterImage(real_dst.get(), real_src.get(), wing, wing, border.ours, &real_zero), NO_ERRORS);
      cv::Mat cv_real;
      cv::blur(MatOf(real_src), cv_real, cv::Size(2 * wing + 1, 2 * wing + 1), cv::Point(-1, -1), border.opencv);
      EXPECT_LE(MaxDifference(MatOf(real_dst), cv_real), 1e-3) << BorderName(border.ours) << " wing " << wing;
    }
}

}  // namespace
}  // namespace filtertest

// The local binarizations: the comparison rules against a model fed with statistics that the
// test builds from the public filters and pixel arithmetic, the worked flat-region cases, the
// opposite sense of the Gaussian method and its NaN rule, the vector comparison row against its
// scalar rule at every length around the 32-element step, in place use, and the statuses.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "nyrimgprc/binarize.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/src/binarization/binarize-internal.h"
#include "nyrimgprc/unary.h"
#include "test-support/line-lengths.h"
#include "test-support/opencv.h"

namespace binarizetest {
using namespace tro_test;
namespace {

cv::Mat RandomBytes(int rows, int cols, uint64_t seed, int gap = 0) {
  cv::RNG rng(seed);
  cv::Mat m = Gapped(rows, cols, CV_8UC1, gap);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// ---- Niblack ------------------------------------------------------------------------------

struct NiblackCase {
  int wing_x, wing_y, border;
  double k, offset;
};

// The statistics through the public operations, the comparison written out in 64 bits.
cv::Mat NiblackModel(const cv::Mat& src, const NiblackCase& c, bool inverse) {
  cv::Mat mean(src.size(), CV_8UC1), deviation(src.size(), CV_8UC1), mean_deviation(src.size(), CV_8UC1);
  DizImg s = WrapMat(src), m = WrapMat(mean), d = WrapMat(deviation), md = WrapMat(mean_deviation);
  EXPECT_EQ(AverFilterImage(&m, &s, c.wing_x, c.wing_y, c.border), 0);
  EXPECT_EQ(MergeImage(&d, &s, &m, BIOP_ADF), 0);
  EXPECT_EQ(AverFilterImage(&md, &d, c.wing_x, c.wing_y, c.border), 0);
  const int64_t ks = static_cast<int64_t>(std::trunc(256 * c.k + 0.5));
  const int64_t os = static_cast<int64_t>(std::trunc(256 * c.offset + 0.5));
  cv::Mat out(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const bool holds = ks * mean_deviation.at<uint8_t>(y, x) + os >
                         256 * (int64_t{mean.at<uint8_t>(y, x)} - src.at<uint8_t>(y, x));
      out.at<uint8_t>(y, x) = holds != inverse ? 255 : 0;
    }
  return out;
}

TEST(BinarizeNiblack, SameAsModel) {
  const NiblackCase cases[] = {{1, 1, BO_REPEAT, 0.2, 0.0},  {3, 2, BO_SYMMETRIC, -0.5, 2.0},
                               {7, 1, BO_REPEAT, 1.0, -3.25}, {2, 5, BO_CYCLIC, 0.0, 0.01},
                               {1, 9, BO_REPEAT, 2.7, 10.0}};
  int seed = 1;
  for (const NiblackCase& c : cases)
    for (const bool inverse : {false, true}) {
      const cv::Mat src = RandomBytes(29, 41, ++seed, 3);
      cv::Mat dst = Gapped(29, 41, CV_8UC1, 5);
      DizImg s = WrapMat(src), d = WrapMat(dst);
      ASSERT_EQ(BinarizeNiblackImage(&d, &s, c.wing_x, c.wing_y, c.border, inverse, c.k, c.offset), 0);
      EXPECT_TRUE(SameMat(dst, NiblackModel(src, c, inverse))) << c.wing_x << "x" << c.wing_y << " k " << c.k;
    }
}

// A flat region has mean deviation 0 and D = 0: the offset alone decides, in steps of 1/256
// rounded half up.
TEST(BinarizeNiblack, FlatRegionFollowsTheOffset) {
  struct {
    double offset;
    bool inverse;
    uint8_t expected;
  } const cases[] = {{1.0 / 512, false, 255}, {0.0, false, 0},   {0.00195, false, 0},
                     {1.0 / 512, true, 0},    {0.0, true, 255}, {-1.0, false, 0}};
  for (const auto& c : cases) {
    cv::Mat src(9, 12, CV_8UC1, cv::Scalar(90)), dst(9, 12, CV_8UC1, cv::Scalar(7));
    DizImg s = WrapMat(src), d = WrapMat(dst);
    ASSERT_EQ(BinarizeNiblackImage(&d, &s, 2, 2, BO_REPEAT, c.inverse, 0.7, c.offset), 0);
    EXPECT_EQ(cv::countNonZero(dst != c.expected), 0) << c.offset << " " << c.inverse;
  }
}

// Factors far outside what 32 bits hold take the integer unit's answer (INT32_MIN) and the sums
// wrap; the call still succeeds and writes a mask.
TEST(BinarizeNiblack, HugeFactorsStayDefined) {
  const cv::Mat src = RandomBytes(8, 9, 99);
  for (const double k : {1e12, -1e12, std::numeric_limits<double>::quiet_NaN(), 8388607.0}) {
    cv::Mat dst(8, 9, CV_8UC1, cv::Scalar(7));
    DizImg s = WrapMat(src), d = WrapMat(dst);
    ASSERT_EQ(BinarizeNiblackImage(&d, &s, 1, 1, BO_REPEAT, false, k, 0.5), 0);
    EXPECT_EQ(cv::countNonZero((dst != 0) & (dst != 255)), 0);
  }
}

// In place and with the destination one pixel ahead of or behind the source in one buffer.
TEST(BinarizeNiblack, InPlaceAndOverlappingMemory) {
  const NiblackCase c{2, 2, BO_REPEAT, 0.3, 1.0};
  for (const int shift : {0, 1, -1}) {
    cv::Mat buffer = RandomBytes(17, 35, 21);
    const cv::Rect source_rect(1, 0, 33, 17), destination_rect(1 + shift, 0, 33, 17);
    const cv::Mat expected = NiblackModel(buffer(source_rect).clone(), c, false);
    DizImg s = WrapMat(buffer(source_rect)), d = WrapMat(buffer(destination_rect));
    ASSERT_EQ(BinarizeNiblackImage(&d, &s, c.wing_x, c.wing_y, c.border, false, c.k, c.offset), 0);
    EXPECT_TRUE(SameMat(buffer(destination_rect), expected)) << shift;
  }
}

TEST(BinarizeNiblack, Refusals) {
  cv::Mat src(6, 6, CV_8UC1, cv::Scalar(1)), dst(6, 6, CV_8UC1, cv::Scalar(77)), narrow(6, 5, CV_8UC1);
  cv::Mat int8_src(6, 6, CV_8SC1), int16_dst(6, 6, CV_16SC1);
  DizImg s = WrapMat(src), d = WrapMat(dst), n = WrapMat(narrow), s8 = WrapMat(int8_src), d16 = WrapMat(int16_dst);
  EXPECT_EQ(BinarizeNiblackImage(nullptr, &s, 1, 1, BO_REPEAT, false, 0.2, 0), -1);
  EXPECT_EQ(BinarizeNiblackImage(&n, &s, 1, 1, BO_REPEAT, false, 0.2, 0), -1);
  EXPECT_EQ(BinarizeNiblackImage(&d, &s, 0, 1, BO_REPEAT, false, 0.2, 0), -1);
  EXPECT_EQ(BinarizeNiblackImage(&d, &s, 1, 0, BO_REPEAT, false, 0.2, 0), -1);
  EXPECT_EQ(BinarizeNiblackImage(&d, &s8, 1, 1, BO_REPEAT, false, 0.2, 0), -3);
  EXPECT_EQ(BinarizeNiblackImage(&d16, &s, 1, 1, BO_REPEAT, false, 0.2, 0), -3);
  // The box filter refuses BO_VOID; its status comes back before any write.
  EXPECT_EQ(BinarizeNiblackImage(&d, &s, 1, 1, BO_VOID, false, 0.2, 0), -3);
  EXPECT_EQ(cv::countNonZero(dst != 77), 0);
}

// ---- Gaussian mean and deviation ------------------------------------------------------------

struct GaussCase {
  int border;
  double sigma1, sigma2, k, offset;
};

cv::Mat GaussModel(const cv::Mat& src, const GaussCase& c, bool inverse) {
  cv::Mat smooth(src.size(), CV_32FC1), square(src.size(), CV_32FC1), mean(src.size(), CV_32FC1);
  cv::Mat mean_square(src.size(), CV_32FC1), deviation(src.size(), CV_32FC1);
  DizImg s = WrapMat(src), sm = WrapMat(smooth), sq = WrapMat(square), m = WrapMat(mean), ms = WrapMat(mean_square),
         dv = WrapMat(deviation);
  EXPECT_EQ(GaussFilterImage(&sm, &s, c.sigma1, c.sigma1, c.border), 0);
  EXPECT_EQ(MergeImage(&sq, &sm, &sm, BIOP_MUL), 0);
  EXPECT_EQ(GaussFilterImage(&m, &sm, c.sigma2, c.sigma2, c.border), 0);
  EXPECT_EQ(MergeImage(&ms, &m, &m, BIOP_MUL), 0);
  EXPECT_EQ(GaussFilterImage(&dv, &sq, c.sigma2, c.sigma2, c.border), 0);
  EXPECT_EQ(MergeImage(&dv, &dv, &ms, BIOP_DIF), 0);
  EXPECT_EQ(OperateImageUnary(&dv, &dv, UNOP_SQRT, 0), 0);
  cv::Mat out(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const double threshold =
          std::fma(double{deviation.at<float>(y, x)}, c.k, double{mean.at<float>(y, x)}) + c.offset;
      const bool holds = threshold > double{smooth.at<float>(y, x)};
      out.at<uint8_t>(y, x) = holds != inverse ? 255 : 0;
    }
  return out;
}

TEST(BinarizeGauss, SameAsModel) {
  const GaussCase cases[] = {{BO_REPEAT, 1.0, 3.0, 0.5, 0.0},
                             {BO_SYMMETRIC, 0.0, 2.0, -0.2, 1.5},
                             {BO_REPEAT, 0.7, 5.0, 0.0, -0.25},
                             {BO_VOID, 2.0, 1.0, 1.0, 0.0}};
  int seed = 40;
  for (const GaussCase& c : cases)
    for (const int cols : {1, 31, 32, 33, 100})
      for (const bool inverse : {false, true}) {
        cv::RNG rng(++seed);
        cv::Mat src = Gapped(19, cols, CV_32FC1, 2);
        rng.fill(src, cv::RNG::UNIFORM, -50.0, 200.0);
        cv::Mat dst = Gapped(19, cols, CV_8UC1, 1);
        DizImg s = WrapMat(src), d = WrapMat(dst);
        ASSERT_EQ(BinarizeGaussImage(&d, &s, c.border, inverse, c.sigma1, c.sigma2, c.k, c.offset), 0);
        EXPECT_TRUE(SameMat(dst, GaussModel(src, c, inverse))) << "cols " << cols << " sigma2 " << c.sigma2;
      }
}

// The opposite sense: a dark spot under its local mean becomes 255, a flat background (mean
// equal to the smoothed value, deviation 0) stays 0; NaN thresholds compare as not greater.
TEST(BinarizeGauss, DarkSpotIsMarkedAndNaNIsNot) {
  cv::Mat src(21, 40, CV_32FC1, cv::Scalar(100.0f)), dst(21, 40, CV_8UC1);
  src(cv::Rect(18, 9, 3, 3)).setTo(10.0f);
  DizImg s = WrapMat(src), d = WrapMat(dst);
  ASSERT_EQ(BinarizeGaussImage(&d, &s, BO_REPEAT, false, 0.0, 2.0, 0.0, 0.0), 0);
  EXPECT_EQ(dst.at<uint8_t>(10, 19), 255);
  EXPECT_EQ(dst.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(dst.at<uint8_t>(20, 39), 0);

  src.setTo(std::numeric_limits<float>::quiet_NaN());
  for (const bool inverse : {false, true}) {
    ASSERT_EQ(BinarizeGaussImage(&d, &s, BO_REPEAT, inverse, 1.0, 2.0, 0.5, 0.0), 0);
    EXPECT_EQ(cv::countNonZero(dst), inverse ? 21 * 40 : 0);
  }
}

TEST(BinarizeGauss, Refusals) {
  cv::Mat src(6, 6, CV_32FC1, cv::Scalar(1)), dst(6, 6, CV_8UC1, cv::Scalar(77)), narrow(6, 5, CV_8UC1);
  cv::Mat byte_src(6, 6, CV_8UC1), real_dst(6, 6, CV_32FC1);
  DizImg s = WrapMat(src), d = WrapMat(dst), n = WrapMat(narrow), sb = WrapMat(byte_src), dr = WrapMat(real_dst);
  EXPECT_EQ(BinarizeGaussImage(&d, nullptr, BO_REPEAT, false, 1, 2, 0, 0), -1);
  EXPECT_EQ(BinarizeGaussImage(&n, &s, BO_REPEAT, false, 1, 2, 0, 0), -1);
  EXPECT_EQ(BinarizeGaussImage(&d, &s, BO_REPEAT, false, -1, 2, 0, 0), -1);
  EXPECT_EQ(BinarizeGaussImage(&d, &s, BO_REPEAT, false, 1, -2, 0, 0), -1);
  EXPECT_EQ(BinarizeGaussImage(&d, &sb, BO_REPEAT, false, 1, 2, 0, 0), -3);
  // A real destination is a bad argument here, checked before the source's type.
  EXPECT_EQ(BinarizeGaussImage(&dr, &sb, BO_REPEAT, false, 1, 2, 0, 0), -1);
  // A failing filter ends the call with its status before any write.
  EXPECT_EQ(BinarizeGaussImage(&d, &s, BO_CONSTANT, false, 1, 2, 0, 0), -1);
  EXPECT_EQ(cv::countNonZero(dst != 77), 0);
}

// The 32-element vector steps give the bytes of the scalar rule: random rows with ties,
// infinities and NaNs in every position, at every length around the step, from unaligned
// addresses.
TEST(BinarizeGauss, VectorRowSameAsScalarRule) {
  using nyrimgprc::binarize::GaussThresholdRow;
  using nyrimgprc::binarize::MaskValuesOf;
  cv::RNG rng(77);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 0.0f, -0.0f};
  for (const int n : kLineLengths)
    for (const auto& [k, offset] : {std::pair<double, double>{0.5, 0.0}, {0.0, 0.0}, {-1.0, 1e-9}, {3.0, -2.0}})
      for (const bool inverse : {false, true}) {
        std::vector<float> smooth(n + 1), mean(n + 1), deviation(n + 1);
        for (int i = 0; i <= n; ++i) {
          smooth[i] = static_cast<float>(rng.uniform(-4, 5));
          mean[i] = rng.uniform(0, 3) == 0 ? smooth[i] : static_cast<float>(rng.uniform(-4, 5));
          deviation[i] = rng.uniform(0, 3) == 0 ? 0.0f : rng.uniform(0.0f, 2.0f);
          if (rng.uniform(0, 16) == 0) smooth[i] = specials[rng.uniform(0, 5)];
          if (rng.uniform(0, 16) == 0) deviation[i] = specials[rng.uniform(0, 5)];
        }
        std::vector<uint8_t> vector_bytes(n + 1, 7), scalar_bytes(n + 1, 7);
        GaussThresholdRow<true>(vector_bytes.data() + 1, smooth.data() + 1, mean.data() + 1, deviation.data() + 1,
                                n, k, offset, MaskValuesOf(inverse));
        GaussThresholdRow<false>(scalar_bytes.data() + 1, smooth.data() + 1, mean.data() + 1, deviation.data() + 1,
                                 n, k, offset, MaskValuesOf(inverse));
        ASSERT_EQ(vector_bytes, scalar_bytes) << "n " << n << " k " << k;
        EXPECT_EQ(vector_bytes[0], 7);
        for (int i = 1; i <= n; ++i) {
          const double threshold = std::fma(double{deviation[i]}, k, double{mean[i]}) + offset;
          ASSERT_EQ(scalar_bytes[i], (threshold > double{smooth[i]}) != inverse ? 255 : 0) << i;
        }
      }
}

}  // namespace
}  // namespace binarizetest

// PseudoLaplacianFilterImage: the difference of the two Gauss smoothings (each rounded into the
// element type first) for several element types, sigma pairs and border options, with
// cv::subtract as the oracle of the saturating or IEEE difference; equal and zero sigmas; the
// feature engine's in-place call; constant images; and the statuses.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>

#include "nyrimgprc/filter.h"
#include "nyrimgprc/laplacian.h"
#include "test-support/opencv.h"

namespace binarizetest {
using namespace tro_test;
namespace {

// The fixed seed makes each image repeatable. The upper bound of a uniform fill is exclusive, so
// CV_16U pixels run from 0 to 59999 and the other types stay below 250, with no negative pixels
// even for CV_16S.
cv::Mat RandomImage(int rows, int cols, int type, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat m = Gapped(rows, cols, type, 3);
  rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 60000 : 250);
  return m;
}

// One smoothing into a Mat of the source's own type, so an integer result is already rounded
// before the subtraction. EXPECT is used because ASSERT cannot leave a function that returns a
// value.
cv::Mat Smoothed(const cv::Mat& src, double sigma, int border, const void* border_value) {
  cv::Mat out(src.size(), src.type());
  DizImg s = WrapMat(src), o = WrapMat(out);
  EXPECT_EQ(GaussFilterImage(&o, &s, sigma, sigma, border, border_value), 0);
  return out;
}

cv::Mat ExpectedDifference(const cv::Mat& src, double minuend, double subtrahend, int border,
                           const void* border_value) {
  // cv::subtract clamps to the element type: 10 - 20 gives 0 on bytes but -10 on CV_16S, and real
  // types keep the signed difference.
  cv::Mat difference;
  cv::subtract(Smoothed(src, minuend, border, border_value), Smoothed(src, subtrahend, border, border_value),
               difference);
  return difference;
}

struct SigmaPair {
  double minuend, subtrahend;
};

TEST(PseudoLaplacian, DifferenceOfTheSmoothings) {
  // The second pair puts the wider smoothing first, which turns the sign of the response; the last
  // two leave one side unsmoothed through a zero sigma.
  const SigmaPair pairs[] = {{1.0, 2.0}, {2.5, 0.7}, {0.0, 1.5}, {1.5, 0.0}};
  int seed = 0;
  for (const int type : {CV_8UC1, CV_16UC1, CV_16SC1, CV_32FC1, CV_64FC1, CV_32FC3})
    for (const int border : {BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_CONSTANT, BO_VOID})
      for (const SigmaPair& p : pairs) {
        const cv::Mat src = RandomImage(13, 21, type, ++seed);
        // One border pixel of the image's own element type and channels.
        const cv::Mat value(1, 1, type, cv::Scalar::all(77));
        // Only BO_CONSTANT gets a border pixel here. The pointer goes into value's own memory, so
        // value has to outlive both the call and the oracle.
        const void* bv = border == BO_CONSTANT ? value.data : nullptr;
        cv::Mat dst = Gapped(13, 21, type, 1);
        DizImg s = WrapMat(src), d = WrapMat(dst);
        ASSERT_EQ(PseudoLaplacianFilterImage(&d, &s, p.minuend, p.subtrahend, border, bv), 0);
        EXPECT_TRUE(SameMat(dst, ExpectedDifference(src, p.minuend, p.subtrahend, border, bv)))
            << "type " << type << " border " << border << " sigmas " << p.minuend << ", " << p.subtrahend;
      }
}

// Equal sigmas cancel exactly; a zero minuend sigma gives src - G(s) src, and on bytes the
// pixels where the subtrahend smoothing is brighter come out 0.
TEST(PseudoLaplacian, EqualAndZeroSigmas) {
  for (const int type : {CV_8UC1, CV_16SC1, CV_32FC1}) {
    const cv::Mat src = RandomImage(16, 19, type, 5);
    // Starts at 3, so a destination left unwritten would fail the zero check.
    cv::Mat dst(src.size(), type, cv::Scalar::all(3));
    DizImg s = WrapMat(src), d = WrapMat(dst);
    ASSERT_EQ(PseudoLaplacianFilterImage(&d, &s, 1.7, 1.7, BO_REPEAT), 0);
    EXPECT_EQ(cv::countNonZero(dst), 0) << type;
  }
  const cv::Mat src = RandomImage(16, 19, CV_8UC1, 6);
  cv::Mat dst(src.size(), CV_8UC1);
  DizImg s = WrapMat(src), d = WrapMat(dst);
  ASSERT_EQ(PseudoLaplacianFilterImage(&d, &s, 0.0, 2.0, BO_REPEAT), 0);
  const cv::Mat smooth = Smoothed(src, 2.0, BO_REPEAT, nullptr);
  // A byte subtraction would lose the sign; in CV_16S 10 - 20 stays -10 and marks the pixels that
  // must clamp.
  cv::Mat signed_difference;
  cv::subtract(src, smooth, signed_difference, cv::noArray(), CV_16S);
  // Guards the next check, which would pass emptily if no pixel were darker than its smoothing.
  EXPECT_GT(cv::countNonZero(signed_difference < 0), 0);
  EXPECT_EQ(cv::countNonZero((signed_difference < 0) & (dst != 0)), 0);
  EXPECT_EQ(cv::norm(dst, src - smooth, cv::NORM_INF), 0);
}

// The feature engine's call: one-channel REAL32 in place under BO_SYMMETRIC.
TEST(PseudoLaplacian, InPlaceSameAsSeparateDestination) {
  const cv::Mat src = RandomImage(24, 33, CV_32FC1, 8);
  cv::Mat separate(src.size(), CV_32FC1), in_place = src.clone();
  DizImg s = WrapMat(src), d = WrapMat(separate), both = WrapMat(in_place);
  ASSERT_EQ(PseudoLaplacianFilterImage(&d, &s, 1.2, 3.1, BO_SYMMETRIC), 0);
  ASSERT_EQ(PseudoLaplacianFilterImage(&both, &both, 1.2, 3.1, BO_SYMMETRIC), 0);
  EXPECT_TRUE(SameMat(separate, in_place));
}

TEST(PseudoLaplacian, ConstantImageGivesZero) {
  for (const int type : {CV_8UC1, CV_32FC1})
    for (const int border : {BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_VOID, BO_CONSTANT}) {
      const cv::Mat src(11, 14, type, cv::Scalar(93));
      // The border pixel equals the image, so BO_CONSTANT continues the same constant outside;
      // another value would leave a difference near the edges.
      const cv::Mat value(1, 1, type, cv::Scalar(93));
      cv::Mat dst(src.size(), type, cv::Scalar(5));
      DizImg s = WrapMat(src), d = WrapMat(dst);
      ASSERT_EQ(PseudoLaplacianFilterImage(&d, &s, 0.8, 2.4, border, value.data), 0);
      // Byte smoothings have to round back to 93 and cancel exactly; in float each weighted sum
      // may be off by rounding, hence the 1e-4.
      EXPECT_LE(cv::norm(dst, cv::NORM_INF), type == CV_8UC1 ? 0.0 : 1e-4) << type << " border " << border;
    }
}

TEST(PseudoLaplacian, Statuses) {
  cv::Mat src(8, 8, CV_32FC1, cv::Scalar(1)), dst(8, 8, CV_32FC1, cv::Scalar(7)), small(7, 8, CV_32FC1);
  cv::Mat bytes(8, 8, CV_8UC1);
  DizImg s = WrapMat(src), d = WrapMat(dst), sm = WrapMat(small), b = WrapMat(bytes);
  // Only the header's type changes; the pixels are still those of src.
  DizImg half = s;
  half.element_type = TYP_REAL16;
  EXPECT_EQ(PseudoLaplacianFilterImage(&d, nullptr, 1, 2, BO_REPEAT), -1);
  EXPECT_EQ(PseudoLaplacianFilterImage(&d, &s, -1, 2, BO_REPEAT), -1);
  EXPECT_EQ(PseudoLaplacianFilterImage(&d, &s, 1, -2, BO_REPEAT), -1);
  EXPECT_EQ(PseudoLaplacianFilterImage(&d, &s, 1, 2, BO_CONSTANT, nullptr), -1);
  EXPECT_EQ(PseudoLaplacianFilterImage(&d, &half, 1, 2, BO_REPEAT), -3);
  // Placed after the calls that name d as destination: none of them may have altered the 7s before
  // failing.
  EXPECT_EQ(cv::countNonZero(dst != 7), 0);
  EXPECT_EQ(PseudoLaplacianFilterImage(nullptr, &s, 1, 2, BO_REPEAT), -1);
  EXPECT_EQ(PseudoLaplacianFilterImage(&sm, &s, 1, 2, BO_REPEAT), -1);
  EXPECT_EQ(PseudoLaplacianFilterImage(&b, &s, 1, 2, BO_REPEAT), -1);
}

}  // namespace
}  // namespace binarizetest

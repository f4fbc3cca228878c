// Histograms: the bins of the real histogram by worked examples, the byte histogram against
// OpenCV's calcHist, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ruvoimgprc/image-arithmetics.h"
#include "test-support/opencv.h"

namespace {

using tro_test::WrapMat;

// Each case histograms a single pixel, so the result is one bin or none. With 4 bins over [0, 8) a
// bin is 2 wide, so 5.99 falls in bin 5.99 / 2 = 2. Finite values outside the range go to the end
// bins: -0.1 to bin 0, and 1.0, equal to the upper limit, to the last. NaN and the infinities are
// dropped, yet the call still returns 0. An empty range (lo equal to hi) is accepted.
TEST(ComputeImageHistogram, BinsOfWorkedExamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    int count;
    double lo, hi;
    int bin;  // -1: not counted
  } const cases[] = {
      {0.5f, 2, 0, 1, 1},   {1.0f, 2, 0, 1, 1},     {-0.1f, 2, 0, 1, 0},  {nan, 2, 0, 1, -1},
      {inf, 2, 0, 1, -1},   {-inf, 2, 0, 1, -1},    {0.0f, 2, 0, 1, 0},   {0.49f, 2, 0, 1, 0},
      {7.0f, 4, 0, 8, 3},   {5.99f, 4, 0, 8, 2},    {3.0f, 1, 3, 3, 0},   {2.0f, 3, 3, 3, 0},
      {0.3f, 10, 0.0, 1.0, 3}, {1e30f, 3, -1, 1, 2}, {-1e30f, 3, -1, 1, 0},
  };
  for (const auto& c : cases) {
    cv::Mat image(1, 1, CV_32F, cv::Scalar(c.value));
    const DizImg header = WrapMat(image);
    // The 77s prove that the call clears the bins itself instead of adding to what they hold.
    std::vector<int> bins(static_cast<size_t>(c.count), 77);
    ASSERT_EQ(ruvo::computeImageHistogram(bins.data(), c.count, c.lo, c.hi, &header), 0) << c.value;
    std::vector<int> expected(static_cast<size_t>(c.count), 0);
    if (c.bin >= 0) expected[static_cast<size_t>(c.bin)] = 1;
    EXPECT_EQ(bins, expected) << c.value << " in " << c.count << " bins over [" << c.lo << ", " << c.hi << ")";
  }
}

TEST(ComputeImageHistogram, Refusals) {
  // `pairs` is given no pixel values; it is refused for its two channels.
  cv::Mat real(2, 3, CV_32F, cv::Scalar(0.5)), bytes(2, 3, CV_8U, cv::Scalar(1)), pairs(2, 3, CV_32FC2);
  const DizImg r = WrapMat(real), b = WrapMat(bytes), p = WrapMat(pairs);
  DizImg invalid = r;
  invalid.data = nullptr;
  int bins[4] = {9, 9, 9, 9};
  struct Case {
    const char* name;
    int* bins;
    int count;
    double lo, hi;
    const DizImg* image;
    int status;
  } const cases[] = {
      {"null bins", nullptr, 4, 0, 1, &r, -1}, {"no bins", bins, 0, 0, 1, &r, -1},
      {"lo above hi", bins, 4, 1, 0, &r, -1},  {"null image", bins, 4, 0, 1, nullptr, -1},
      {"no pixels", bins, 4, 0, 1, &invalid, -1}, {"bytes", bins, 4, 0, 1, &b, -3},
      {"two channels", bins, 4, 0, 1, &p, -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ruvo::computeImageHistogram(c.bins, c.count, c.lo, c.hi, c.image), c.status) << c.name;
    // A refusal must come before the first write, so the nines have to survive each case.
    EXPECT_EQ(std::vector<int>(bins, bins + 4), std::vector<int>(4, 9)) << c.name;
  }
}

TEST(ComputeImageHistogram8u1, ExactAgainstCalcHist) {
  cv::RNG rng(3);
  const struct {
    int rows, cols, gap;
  } sizes[] = {{1, 1, 0}, {3, 17, 5}, {61, 127, 3}, {480, 752, 0}};
  for (const auto& s : sizes) {
    cv::Mat image = tro_test::RandomMat(s.rows, s.cols, CV_8UC1, rng, s.gap);
    const DizImg header = WrapMat(image);
    // Left unset on purpose: all 256 bins are compared, so the call must also write the zeros.
    int hist[256];
    ASSERT_EQ(ruvo::computeImageHistogram8u1(hist, &header), 0);
    cv::Mat expected;
    const int channels[] = {0};
    const int histSize[] = {256};
    // calcHist leaves the upper limit out, so 256 is needed for value 255 to be counted, in bins
    // one value wide. Its counts are floats, exact here because the largest image has 480 * 752 =
    // 360960 pixels, below 2^24.
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::calcHist(&image, 1, channels, cv::Mat(), expected, 1, histSize, ranges);
    for (int v = 0; v < 256; ++v)
      ASSERT_EQ(hist[v], static_cast<int>(expected.at<float>(v))) << s.rows << "x" << s.cols << " value " << v;
  }
}

// Unlike the real histogram, which answers -3, this one answers -1 to a wrong type or channel
// count.
TEST(ComputeImageHistogram8u1, Refusals) {
  cv::Mat bytes(2, 3, CV_8U), pairs(2, 3, CV_8UC2), words(2, 3, CV_16U);
  const DizImg b = WrapMat(bytes), p = WrapMat(pairs), w = WrapMat(words);
  int hist[256];
  EXPECT_EQ(ruvo::computeImageHistogram8u1(nullptr, &b), -1);
  EXPECT_EQ(ruvo::computeImageHistogram8u1(hist, nullptr), -1);
  EXPECT_EQ(ruvo::computeImageHistogram8u1(hist, &p), -1);
  EXPECT_EQ(ruvo::computeImageHistogram8u1(hist, &w), -1);
  DizImg negativeType = b;
  // A negative element type comes back unchanged as the status, so it must not be folded into -1.
  negativeType.element_type = -6;
  EXPECT_EQ(ruvo::computeImageHistogram8u1(hist, &negativeType), -6);
}

}  // namespace

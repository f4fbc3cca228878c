// IntegrateImage with IM_FULL on 8-bit images against cv::integral, whose result carries a
// leading zero row and column: ours is its w x h part from (1, 1). The real sums compared are
// exact (whole numbers below 2^24 in float, any size in double), so the order of additions, in
// which the two differ, does not show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/integrate.h"
#include "test-support/opencv.h"

namespace {

using tro_test::WrapMat;

int DizTypeOf(int depth) {
  switch (depth) {
    case CV_8U: return TYP_UINT8;
    case CV_32S: return TYP_INT32;
    case CV_32F: return TYP_REAL32;
    default: return TYP_REAL64;
  }
}

struct OpenCvCase {
  int width, height, channels, sum_depth;
};

constexpr OpenCvCase kOpenCvCases[] = {
    {1, 1, 1, CV_32S},   {17, 9, 1, CV_32S},   {127, 61, 1, CV_32S}, {752, 480, 1, CV_32S}, {33, 7, 3, CV_32S},
    {127, 61, 4, CV_32S}, {127, 61, 1, CV_32F}, {31, 17, 3, CV_32F},  {127, 61, 1, CV_64F}, {752, 480, 1, CV_64F},
    {64, 33, 4, CV_64F},
};

class IntegrateOpenCv : public ::testing::TestWithParam<OpenCvCase> {};

TEST_P(IntegrateOpenCv, FullIntegrationOf8BitImages) {
  const OpenCvCase& c = GetParam();
  cv::Mat src(c.height, c.width, CV_8UC(c.channels));
  cv::setRNGSeed(c.width * 1000 + c.channels);
  cv::randu(src, 0, 256);
  cv::Mat reference;
  cv::integral(src, reference, c.sum_depth);

  // Ours into the inside of a (w + 1) x (h + 1) image whose first row and column stay zero, as
  // the object detector's pool prepares it; 32-bit sums go to TYP_UINT32 as the pool asks (the
  // same bits as cv::integral's signed ones).
  cv::Mat sums = cv::Mat::zeros(c.height + 1, c.width + 1, CV_MAKETYPE(c.sum_depth, c.channels));
  const int sum_type = c.sum_depth == CV_32S ? TYP_UINT32 : DizTypeOf(c.sum_depth);
  DizImg whole = WrapMat(sums, sum_type);
  DizImg inside{};
  ASSERT_EQ(GetDizImageRegion(&inside, &whole, 1, 1, c.width, c.height), NO_ERRORS);
  DizImg source = WrapMat(src, TYP_UINT8);
  ASSERT_EQ(IntegrateImage(&inside, &source, IM_FULL), NO_ERRORS);

  ASSERT_EQ(sums.size(), reference.size());
  for (int y = 0; y < sums.rows; ++y)
    ASSERT_EQ(std::memcmp(sums.ptr(y), reference.ptr(y), sums.cols * sums.elemSize()), 0) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Sizes, IntegrateOpenCv, ::testing::ValuesIn(kOpenCvCases),
                         [](const ::testing::TestParamInfo<OpenCvCase>& param_info) {
                           const OpenCvCase& c = param_info.param;
                           const char* depth = c.sum_depth == CV_32S ? "u32" : c.sum_depth == CV_32F ? "f32" : "f64";
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                  std::to_string(c.channels) + "_" + depth;
                         });

}  // namespace

// LinTransformImageEx beside cv::transform(src, dst, [M | shift]) with the same depth on both
// sides and 1 to 4 channels on each: integers within one unit (OpenCV rounds ties to even, may
// compute 8-bit pixels in fixed point and need not fuse), reals within a few units of rounding
// of the sum of the terms' magnitudes (OpenCV adds the terms in its own order).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "nyrimgprc/lintransform.h"
#include "test-support/opencv.h"

namespace {

TEST(LinTransformMatrixOpenCV, AgreesWithTransform) {
  cv::RNG rng(25);
  for (const int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F})
    for (int src_channels = 1; src_channels <= 4; ++src_channels)
      for (int dst_channels = 1; dst_channels <= 4; ++dst_channels) {
        SCOPED_TRACE("depth " + std::to_string(depth) + ", " + std::to_string(src_channels) + " to " +
                     std::to_string(dst_channels) + " channels");
        cv::Mat src = tro_test::RandomMat(9, 17, CV_MAKETYPE(depth, src_channels), rng, 3, 1000.0);
        if (depth == CV_32S) rng.fill(src, cv::RNG::UNIFORM, -1000000, 1000000);
        cv::Mat m(dst_channels, src_channels + 1, CV_64F);
        rng.fill(m, cv::RNG::UNIFORM, -1.5, 1.5);
        m.col(src_channels) *= 20;
        std::vector<std::vector<double>> rows(static_cast<size_t>(dst_channels));
        std::vector<const double*> row_pointers;
        std::vector<double> shifts;
        for (int j = 0; j < dst_channels; ++j) {
          for (int k = 0; k < src_channels; ++k) rows[j].push_back(m.at<double>(j, k));
          row_pointers.push_back(rows[j].data());
          shifts.push_back(m.at<double>(j, src_channels));
        }
        cv::Mat ours(src.rows, src.cols, CV_MAKETYPE(depth, dst_channels)), theirs;
        DizImg d = tro_test::WrapMat(ours);
        const DizImg s = tro_test::WrapMat(src);
        ASSERT_EQ(LinTransformImageEx(&d, &s, row_pointers.data(), shifts.data()), 0);
        cv::transform(src, theirs, m);
        cv::Mat s64, a64, b64;
        src.convertTo(s64, CV_64F);
        ours.convertTo(a64, CV_64F);
        theirs.convertTo(b64, CV_64F);
        const double epsilon = depth == CV_32F ? 4 * 1.2e-7 : 4 * 2.3e-16;
        int bad = 0;
        for (int y = 0; y < src.rows; ++y)
          for (int x = 0; x < src.cols; ++x)
            for (int j = 0; j < dst_channels; ++j) {
              const double a = a64.ptr<double>(y)[x * dst_channels + j], b = b64.ptr<double>(y)[x * dst_channels + j];
              double tolerance = 1;
              if (depth == CV_32F || depth == CV_64F) {
                double magnitude = std::abs(shifts[j]);
                for (int k = 0; k < src_channels; ++k)
                  magnitude += std::abs(rows[j][k] * s64.ptr<double>(y)[x * src_channels + k]);
                tolerance = epsilon * magnitude;
              }
              bad += !(std::abs(a - b) <= tolerance);
            }
        EXPECT_EQ(bad, 0);
      }
}

}  // namespace

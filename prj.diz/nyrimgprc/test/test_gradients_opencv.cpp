// GetImageGradient against OpenCV where it computes the same thing, on integral data small
// enough that nothing saturates or rounds: the straight cross (cv::Sobel with ksize 1, which is
// the [-1 0 1] difference, under BORDER_REPLICATE), the diagonal cross and the corner
// differences (cv::filter2D with their 2 x 2 and 1 x 2 kernels under BORDER_REPLICATE, which
// completes the edges as BO_REPEAT does), and the 3-10-3 modes (cv::Scharr inside the zero frame).
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgprc/gradients.h"

namespace {

DizImg WrapGradient(cv::Mat& m) {
  const int type = m.depth() == CV_16S ? TYP_INT16 : m.depth() == CV_32F ? TYP_REAL32 : TYP_REAL64;
  return DizImg{m.cols, m.rows, static_cast<int32_t>(m.step[0]), m.channels(), type, 0, m.data, nullptr};
}

// Integral values in [-500, 500], in the left part of a wider matrix (gaps between rows).
cv::Mat RandomGradientView(int depth, int channels, cv::RNG& rng) {
  cv::Mat whole(53, 131 + 3, CV_MAKETYPE(CV_32S, channels));
  rng.fill(whole, cv::RNG::UNIFORM, -500, 501);
  cv::Mat converted;
  whole.convertTo(converted, depth);
  return converted(cv::Rect(0, 0, 131, 53));
}

struct Gradient {
  cv::Mat dx, dy;
};

Gradient OurGradient(cv::Mat& src, int mode, int border) {
  Gradient g{cv::Mat(src.size(), src.type(), cv::Scalar::all(77)),
             cv::Mat(src.size(), src.type(), cv::Scalar::all(77))};
  DizImg s = WrapGradient(src), dx = WrapGradient(g.dx), dy = WrapGradient(g.dy);
  EXPECT_EQ(GetImageGradient(&dx, &dy, &s, mode, border), 0);
  return g;
}

int64_t Differences(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::compare(a.reshape(1), b.reshape(1), diff, cv::CMP_NE);
  return cv::countNonZero(diff);
}

cv::Mat Filter(const cv::Mat& src, const cv::Mat& kernel, cv::Point anchor) {
  cv::Mat out;
  cv::filter2D(src, out, -1, kernel, anchor, 0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
  return out;
}

TEST(GradientsOpenCV, StraightCrossIsSobelWithKernelSizeOne) {
  cv::setNumThreads(1);
  cv::RNG rng(1);
  for (const int depth : {CV_16S, CV_32F, CV_64F})
    for (const int channels : {1, 3})
      for (const int border : {BO_REPEAT, BO_SYMMETRIC})
        for (const int mode : {GMO_STRAIGHT_CROSS, GMO_STRAIGHT_CROSS_DRAFT}) {
          if (depth == CV_16S && mode == GMO_STRAIGHT_CROSS) continue;  // halves round differently
          SCOPED_TRACE("depth " + std::to_string(depth) + ", channels " + std::to_string(channels) + ", mode " +
                       std::to_string(mode));
          cv::Mat src = RandomGradientView(depth, channels, rng);
          const double scale = mode == GMO_STRAIGHT_CROSS ? 0.5 : 1.0;
          cv::Mat ex, ey;
          cv::Sobel(src, ex, -1, 1, 0, 1, scale, 0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
          cv::Sobel(src, ey, -1, 0, 1, 1, scale, 0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
          const Gradient g = OurGradient(src, mode, border);
          EXPECT_EQ(Differences(g.dx, ex), 0);
          EXPECT_EQ(Differences(g.dy, ey), 0);
        }
}

TEST(GradientsOpenCV, DiagonalAndCornerDifferencesAreFilter2D) {
  cv::RNG rng(2);
  const cv::Mat diagonal_x = (cv::Mat_<float>(2, 2) << -1, 0, 0, 1);
  const cv::Mat diagonal_y = (cv::Mat_<float>(2, 2) << 0, -1, 1, 0);
  const cv::Mat forward_x = (cv::Mat_<float>(1, 2) << -1, 1);
  const cv::Mat forward_y = (cv::Mat_<float>(2, 1) << -1, 1);
  for (const int depth : {CV_16S, CV_32F, CV_64F})
    for (const int channels : {1, 3}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + ", channels " + std::to_string(channels));
      cv::Mat src = RandomGradientView(depth, channels, rng);
      const Gradient diagonal = OurGradient(src, GMO_DIAGONAL_CROSS_DRAFT, BO_REPEAT);
      EXPECT_EQ(Differences(diagonal.dx, Filter(src, diagonal_x, {1, 1})), 0);
      EXPECT_EQ(Differences(diagonal.dy, Filter(src, diagonal_y, {1, 1})), 0);
      // Left and top corners store s(0) - s(-1), right and bottom ones s(+1) - s(0); the line
      // left out is 0, as replicated edge pixels give.
      for (const int mode :
           {GMO_CORNER_LEFT_TOP, GMO_CORNER_RIGHT_TOP, GMO_CORNER_LEFT_BOTTOM, GMO_CORNER_RIGHT_BOTTOM}) {
        const bool left = mode == GMO_CORNER_LEFT_TOP || mode == GMO_CORNER_LEFT_BOTTOM;
        const bool top = mode == GMO_CORNER_LEFT_TOP || mode == GMO_CORNER_RIGHT_TOP;
        const Gradient corner = OurGradient(src, mode, BO_VOID);
        EXPECT_EQ(Differences(corner.dx, Filter(src, forward_x, {left ? 1 : 0, 0})), 0) << mode;
        EXPECT_EQ(Differences(corner.dy, Filter(src, forward_y, {0, top ? 1 : 0})), 0) << mode;
      }
    }
}

TEST(GradientsOpenCV, ScharrModesAreScharrInsideAZeroFrame) {
  cv::RNG rng(3);
  for (const int depth : {CV_16S, CV_32F, CV_64F})
    for (const int channels : {1, 3})
      for (const int mode : {GMO_SCHARR, GMO_SCHARR_DRAFT}) {
        if (depth == CV_16S && mode == GMO_SCHARR) continue;  // halves round differently
        SCOPED_TRACE("depth " + std::to_string(depth) + ", channels " + std::to_string(channels) + ", mode " +
                     std::to_string(mode));
        cv::Mat src = RandomGradientView(depth, channels, rng);
        if (mode == GMO_SCHARR) src.convertTo(src, depth, 32);  // so that the division by 32 is exact
        const double scale = mode == GMO_SCHARR ? 1.0 / 32 : 1.0;
        cv::Mat ex, ey;
        cv::Scharr(src, ex, -1, 1, 0, scale, 0, cv::BORDER_REPLICATE);
        cv::Scharr(src, ey, -1, 0, 1, scale, 0, cv::BORDER_REPLICATE);
        const Gradient g = OurGradient(src, mode, BO_VOID);
        const cv::Rect inside(1, 1, src.cols - 2, src.rows - 2);
        EXPECT_EQ(Differences(g.dx(inside), ex(inside)), 0);
        EXPECT_EQ(Differences(g.dy(inside), ey(inside)), 0);
        cv::Mat frame = g.dx.clone();
        frame(inside).setTo(cv::Scalar::all(0));
        EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0);
      }
}

}  // namespace

// OpenCV as an independent oracle on camera-sized frames: the pool's integral images against
// cv::integral (same layout: zero first row and column), per channel through cv::split, and the
// single-precision central differences and magnitude against cv::filter2D with (-1, 0, 1) and
// cv::magnitude, exact on 8-bit data.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "object-detection/image-pool.h"
#include "object-detection/src/gradient-steps.h"
#include "test-support/opencv.h"

namespace {

struct Size {
  int width, height;
};
constexpr Size kFrames[] = {{752, 480}, {1920, 1080}};

// CV_32S cannot overflow here: the largest possible sum, 1920 * 1080 * 255 = 528768000, is below
// 2^31. The pool's unsigned sums therefore have the same bits when read as signed.
cv::Mat Integral32(const cv::Mat& plane) {
  cv::Mat sums;
  cv::integral(plane, sums, CV_32S);
  return sums;
}

TEST(OpenCvCrossCheck, IntegralImagesOfOneThreeAndEightChannels) {
  uint64_t seed = 1;
  for (const Size& frame : kFrames)
    for (const int channels : {1, 3, 8}) {
      const cv::Mat src = tro_test::RandomBytesMat(frame.height, frame.width, CV_8UC(channels), ++seed);
      const DizImg source = tro_test::WrapMat(src);
      // A fresh item for each size and channel count, so no result leans on a buffer left by the
      // previous combination.
      vesko::ImagePoolItem item;
      ASSERT_EQ(vesko::ImagePoolImpl::updateIntegralItem(&item, &source), 0);
      const DizImg& ours = *item.image();
      ASSERT_EQ(ours.width, frame.width + 1);
      ASSERT_EQ(ours.height, frame.height + 1);
      // A header over the item's own pixels, built with the item's stride because rows may be
      // padded. It copies nothing, so item has to outlive it.
      const cv::Mat ours_mat(ours.height, ours.width, CV_32SC(channels), ours.data, static_cast<size_t>(ours.stride));
      std::vector<cv::Mat> planes, our_planes;
      cv::split(src, planes);
      cv::split(ours_mat, our_planes);
      for (int c = 0; c < channels; ++c)
        EXPECT_TRUE(tro_test::SameMat(our_planes[c], Integral32(planes[c])))
            << frame.width << "x" << frame.height << " channel " << c << " of " << channels;
    }
}

TEST(OpenCvCrossCheck, CentralDifferencesAndMagnitude) {
  uint64_t seed = 40;
  for (const Size& frame : kFrames) {
    const cv::Mat src = tro_test::RandomBytesMat(frame.height, frame.width, CV_8UC1, ++seed);
    const DizImg source = tro_test::WrapMat(src);
    vesko::detail::RealGradient gradient(&source);
    // Compute has to succeed before the three images below are read, hence the assert rather than
    // an expect.
    ASSERT_EQ(gradient.Compute(), 0);
    const auto as_mat = [](const DizImg& image) {
      return cv::Mat(image.height, image.width, CV_32F, image.data, static_cast<size_t>(image.stride));
    };
    const cv::Mat gx = as_mat(gradient.gx()), gy = as_mat(gradient.gy()), magnitude = as_mat(gradient.magnitude());
    cv::Mat src32, cv_gx, cv_gy, cv_magnitude;
    src.convertTo(src32, CV_32F);
    // filter2D correlates and does not flip the kernel, so (-1, 0, 1) gives right minus left:
    // neighbours 10 and 30 give 20, the same sign as ours.
    const cv::Mat along_x = (cv::Mat_<float>(1, 3) << -1, 0, 1), along_y = (cv::Mat_<float>(3, 1) << -1, 0, 1);
    cv::filter2D(src32, cv_gx, CV_32F, along_x);
    cv::filter2D(src32, cv_gy, CV_32F, along_y);
    // Our differences are 0 on the border; OpenCV extrapolates there, so the interiors compare.
    const cv::Rect inside(1, 1, frame.width - 2, frame.height - 2);
    EXPECT_TRUE(tro_test::SameMat(gx(inside), cv_gx(inside)));
    EXPECT_TRUE(tro_test::SameMat(gy(inside), cv_gy(inside)));
    // Adding two counts that cannot be negative gives 0 only if both are 0: the top row of gx and
    // the left column of gy.
    EXPECT_EQ(cv::countNonZero(gx.row(0)) + cv::countNonZero(gy.col(0)), 0);
    // Fed with our differences rather than OpenCV's, whose borders differ, so the magnitudes can
    // be compared over the whole frame.
    cv::magnitude(gx, gy, cv_magnitude);
    EXPECT_TRUE(tro_test::SameMat(magnitude, cv_magnitude));
  }
}

}  // namespace

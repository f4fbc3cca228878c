// The local contrast enhancer: its fixed points (local maximum 255, local minimum 0, a flat frame
// 0), its refusals, and the whole chain against the same steps composed from OpenCV.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ruvoimgprc/local-contrast-enhancer.h"
#include "test-support/opencv.h"
#include "test-support/page-faults.h"

namespace {

DizImg Header(cv::Mat& m) { return tro_test::WrapMat(m); }

// The Mat built on the value image only borrows its pixels, with the stride as row step. The clone
// gives the caller a copy that outlives the enhancer and the next push.
cv::Mat ValueOf(const ruvo::LocalContrastEnhancer& lce) {
  const DizImg* v = lce.getValue();
  return cv::Mat(v->height, v->width, CV_8UC1, v->data, static_cast<size_t>(v->stride)).clone();
}

TEST(LocalContrastEnhancer, LocalExtremesGoToTheEndsOfTheRange) {
  // A checkerboard of 20 and 200: every 3 x 3 window holds both, so E = 20 / 255 and D = 200 / 255
  // everywhere, before and after smoothing.
  cv::Mat frame(9, 12, CV_8UC1);
  for (int y = 0; y < frame.rows; ++y)
    for (int x = 0; x < frame.cols; ++x) frame.at<uint8_t>(y, x) = (x + y) % 2 ? 200 : 20;
  ruvo::LocalContrastEnhancer lce;
  // Wings of 1 make the 3 x 3 window for the extremes, and wings of 2 a 5 x 5 window for the
  // smoothing.
  ASSERT_EQ(lce.init(1, 1, 2, 2), 0);
  const DizImg header = Header(frame);
  ASSERT_EQ(lce.pushFrame(&header), 0);
  cv::Mat expected;
  // Maps 20 to 0 and 200 to 255, the bytes that the ratios (20 - 20) / 180 = 0 and (200 - 20) /
  // 180 = 1 must give.
  cv::threshold(frame, expected, 100, 255, cv::THRESH_BINARY);
  EXPECT_EQ(cv::countNonZero(ValueOf(lce) != expected), 0);
}

TEST(LocalContrastEnhancer, AFlatFrameComesOutBlack) {
  // In a flat frame the local minimum and maximum coincide, so the ratio has no contrast to divide
  // by; the result must be 0 at both ends of the range as well as in between.
  for (const int level : {0, 77, 255}) {
    cv::Mat frame(6, 7, CV_8UC1, cv::Scalar(level));
    ruvo::LocalContrastEnhancer lce;
    lce.init(2, 1, 1, 1);
    const DizImg header = Header(frame);
    ASSERT_EQ(lce.pushFrame(&header), 0);
    EXPECT_EQ(cv::countNonZero(ValueOf(lce)), 0) << "level " << level;
  }
}

TEST(LocalContrastEnhancer, FramesOfAnotherKindAreRefused) {
  cv::Mat first(8, 10, CV_8UC1, cv::Scalar(3)), wider(8, 11, CV_8UC1), real(8, 10, CV_32FC1), colour(8, 10, CV_8UC3);
  ruvo::LocalContrastEnhancer lce;
  lce.init(1, 1, 1, 1);
  const DizImg h1 = Header(first), h2 = Header(wider), h3 = Header(real), h4 = Header(colour);
  // Refusals before the first accepted frame must not fix the format, since initFrames has to
  // succeed after them.
  EXPECT_EQ(lce.pushFrame(&h3), -1);
  EXPECT_EQ(lce.pushFrame(nullptr), -1);
  ASSERT_EQ(lce.initFrames(&h1), 0);
  // The frames can be set up once only; a second call is answered with -4 even for the same
  // format.
  EXPECT_EQ(lce.initFrames(&h1), -4);
  // The format is now 10 x 8 with one byte channel. One more column or extra channels are refused,
  // and a matching frame is still accepted afterwards.
  EXPECT_EQ(lce.pushFrame(&h2), -1);
  EXPECT_EQ(lce.pushFrame(&h4), -1);
  EXPECT_EQ(lce.pushFrame(&h1), 0);
  ruvo::LocalContrastEnhancer negative;
  negative.init(-1, 1, 1, 1);
  // The negative wing shows up as a refusal of the push, for a frame that the other enhancer
  // accepts.
  EXPECT_EQ(negative.pushFrame(&h1), -1);
}

// 255 x ratio rounded half away from zero and saturated, NaN as 0.
uint8_t ToByte(float ratio) {
  const float v = 255.0f * ratio;
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

// The enhancer composed from OpenCV on the same real image I.
cv::Mat OpenCvEnhance(const cv::Mat& i, int morphWing, int averWing) {
  // A wing counts the pixels on each side of the centre, so a wing of 4 makes a 9 x 9 kernel.
  const cv::Mat kernel = cv::Mat::ones(2 * morphWing + 1, 2 * morphWing + 1, CV_8U);
  cv::Mat e, d;
  cv::erode(i, e, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  cv::dilate(i, d, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  // Minimum and maximum are smoothed separately before the ratio is formed; a wing of 0 leaves
  // them as the morphology made them.
  if (averWing > 0) {
    const cv::Size box(2 * averWing + 1, 2 * averWing + 1);
    cv::blur(e, e, box, cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::blur(d, d, box, cv::Point(-1, -1), cv::BORDER_REPLICATE);
  }
  cv::Mat out(i.size(), CV_8UC1);
  for (int y = 0; y < i.rows; ++y)
    for (int x = 0; x < i.cols; ++x)
      out.at<uint8_t>(y, x) = ToByte((i.at<float>(y, x) - e.at<float>(y, x)) / (d.at<float>(y, x) - e.at<float>(y, x)));
  return out;
}

TEST(LocalContrastEnhancer, AgreesWithTheOpenCvComposition) {
  // The third case has a window of 41 x 41 on a 33 x 17 frame, so the window reaches past opposite
  // borders at once.
  struct Case {
    int width, height, morphWing, averWing, tolerance;
  };
  // Without averaging the morphology alone decides, and it is exact.
  const Case cases[] = {{97, 61, 4, 0, 0}, {127, 61, 6, 3, 1}, {33, 17, 20, 8, 1}, {188, 120, 12, 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " wings " << c.morphWing << "/" << c.averWing);
    cv::Mat frame = tro_test::CameraLikeFrame(c.width, c.height);
    ruvo::LocalContrastEnhancer lce;
    lce.init(c.morphWing, c.morphWing, c.averWing, c.averWing);
    const DizImg header = Header(frame);
    ASSERT_EQ(lce.pushFrame(&header), 0);
    cv::Mat i(frame.size(), CV_32FC1);
    for (int y = 0; y < frame.rows; ++y)
      for (int x = 0; x < frame.cols; ++x) i.at<float>(y, x) = static_cast<float>(frame.at<uint8_t>(y, x)) * (1.0f / 255.0f);
    cv::Mat diff;
    // The byte difference is taken as an absolute value, so the largest entry is the worst
    // deviation in grey levels in either direction.
    cv::absdiff(ValueOf(lce), OpenCvEnhance(i, c.morphWing, c.averWing), diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(LocalContrastEnhancer, PushesReuseTheirMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts mean nothing under AddressSanitizer";
  cv::Mat frame = tro_test::CameraLikeFrame(376, 240);
  ruvo::LocalContrastEnhancer lce;
  lce.init(25, 25, 10, 10);
  const DizImg header = Header(frame);
  // The enhancer lives outside the measured lambda, so buffers made by the first push can serve
  // the later ones.
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { lce.pushFrame(&header); }), tro_test::kRepeatedCalls);
}

}  // namespace

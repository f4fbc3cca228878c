// The zone sensor against independent references: OpenCV's normalised template match for the
// correlation, and a double-precision replay of the background blends.
#include "pass-detector/cor-object-sensor.h"

#include <cmath>

#include <gtest/gtest.h>

#include "cor-detector-test-support.h"

namespace {

using cor_detector_test::texture;
using tro::passdetector::CorObjectSensor;

// The Mat over bg->data only borrows the sensor's pixels; the clone owns its copy, so a later
// pushFrame cannot alter it. Call it after a first frame has been accepted, because the pointer is
// dereferenced at once.
cv::Mat floatBackground(const CorObjectSensor& sensor) {
  const DizImg* bg = sensor.background();
  return cv::Mat(bg->height, bg->width, CV_32FC1, bg->data, static_cast<std::size_t>(bg->stride)).clone();
}

TEST(CorSensorOracle, CorrelationMatchesNormalisedTemplateMatching) {
  CorObjectSensor sensor;
  sensor.init(0.05, 0.0005, 0.3, 0.0001);
  const cv::Mat base = texture(37, 53, 91);
  int frameNo = 0;
  for (const double mix : {0.0, 0.2, 0.5, 0.8, 1.0}) {
    cv::Mat frame;
    cv::addWeighted(base, 1 - mix, texture(37, 53, 92 + frameNo), mix, 0, frame);
    const DizImg img = tro_test::WrapMat(frame);
    ++frameNo;
    ASSERT_EQ(sensor.pushFrame(&img, frameNo, frameNo % 2 == 0), 0);
    cv::Mat current;
    frame.convertTo(current, CV_32F, 1.0 / 255);
    cv::Mat match;
    // Image and template have the same size, so the result is one value at (0, 0). The background
    // is read after the push and so already holds any blend of this frame.
    cv::matchTemplate(floatBackground(sensor), current, match, cv::TM_CCOEFF_NORMED);
    EXPECT_NEAR(sensor.correlation(), match.at<float>(0, 0), 1e-4) << "mix " << mix;
    cv::Scalar mean, sd;
    cv::meanStdDev(floatBackground(sensor), mean, sd);
    // meanStdDev divides by the pixel count, so sd squared times 37 * 53 = 1961 restores the sum
    // of squared deviations.
    EXPECT_NEAR(sensor.denominator(), std::sqrt(sd[0] * sd[0] * base.total()) / 256, 1e-5);
  }
}

TEST(CorSensorOracle, BackgroundFollowsADoublePrecisionReplay) {
  const double alpha = 0.02, beta = 0.1, betaObject = 0.01;
  CorObjectSensor sensor;
  sensor.init(alpha, 0.0, beta, betaObject);
  cv::Mat replay;
  double w = 1.0;
  for (int k = 0; k < 40; ++k) {
    const bool update = k % 5 != 3;
    const cv::Mat frame = texture(19, 23, 200 + static_cast<uint64_t>(k));
    const DizImg img = tro_test::WrapMat(frame);
    ASSERT_EQ(sensor.pushFrame(&img, k, update), 0);
    cv::Mat c;
    frame.convertTo(c, CV_64F, 1.0 / 255);
    if (k == 0) {
      replay = c;
      w = 1.0;
    } else if (update) {
      // The new frame's weight sinks from 1 towards alpha: 0.9 * 1 + 0.1 * 0.02 = 0.902 at k = 1,
      // then 0.8138 at k = 2.
      w = (1 - beta) * w + beta * alpha;
      replay = w * c + (1 - w) * replay;
    } else {
      // Without update the background stays, yet the weight climbs back towards 1: 0.99 * 0.8138 +
      // 0.01 = 0.8157 at k = 3.
      w = (1 - betaObject) * w + betaObject;
    }
    cv::Mat bg;
    floatBackground(sensor).convertTo(bg, CV_64F);
    ASSERT_LT(cv::norm(bg, replay, cv::NORM_INF), 1e-6) << "frame " << k;
  }
}

TEST(CorSensorOracle, NullAndUnsuitableImages) {
  CorObjectSensor sensor;
  EXPECT_EQ(sensor.pushFrame(nullptr, 1, true), -1);
  const cv::Mat colour(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  const DizImg img = tro_test::WrapMat(colour);
  EXPECT_LT(sensor.pushFrame(&img, 1, true), 0);
  // With no frame accepted so far, the refused pushes must leave these two values in place.
  EXPECT_EQ(sensor.correlation(), 1.0f);
  EXPECT_EQ(sensor.denominator(), 0.0f);
}

}  // namespace

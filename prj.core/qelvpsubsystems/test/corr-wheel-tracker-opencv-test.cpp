// The correlation step against OpenCV's TM_CCOEFF_NORMED on textured views: the tracker's score is
// the largest OpenCV value on the step grid and its match the first grid position holding it. The
// tracker's denominator carries a 2^-16 guard that OpenCV's lacks; on textured views it moves the
// value by far less than the tolerance.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "qelvpsubsystems/corr-wheel-tracker.h"
#include "test-support/opencv.h"
#include "wheel-tracker-test-support.h"

namespace {

using namespace wheel_tracker_test;

class OpenCvCorrProbe : public tro::PreviousFrameCorrWheelTracker {
 public:
  using tro::PreviousFrameCorrWheelTracker::corrTrackWheel;
  using tro::PreviousFrameCorrWheelTracker::frameImage;
};

struct GridCase {
  int xStep, yStep;
  ruvo::TRect<int> rect;
  ruvo::TRect<int> templ;  // where the template is cut from the frame, before noise
};

TEST(CorrTrackerOpenCv, ScoreAndMatchAreTheBestOfMatchTemplateOnTheStepGrid) {
  cv::RNG rng(89);
  const GridCase cases[] = {{2, 2, {30, 20, 60, 50}, {52, 31, 21, 17}},
                            {1, 1, {10, 10, 40, 40}, {22, 25, 15, 15}},
                            {3, 2, {100, 40, 70, 60}, {120, 60, 25, 19}},
                            {5, 4, {0, 0, 90, 80}, {33, 31, 20, 20}}};
  for (const GridCase& c : cases) {
    cv::Mat bytes(120, 200, CV_8U);
    rng.fill(bytes, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(bytes, bytes, cv::Size(5, 5), 1.2);
    auto frame = MakeFrame(200, 120, [&](int x, int y) { return bytes.at<std::uint8_t>(y, x); });
    auto settings = TrackerSettings("corr-wheel-tracker");
    settings.set("x-step", std::to_string(c.xStep)).set("y-step", std::to_string(c.yStep)).set("threshold", "-1");
    OpenCvCorrProbe tracker;
    ASSERT_EQ(tracker.init(settings.services()), 0);
    ASSERT_EQ(tracker.pushFrame(frame->get(), 0), 0);

    const DizImg* current = tracker.frameImage(7);
    cv::Mat currentMat(current->height, current->width, CV_32F, current->data, static_cast<std::size_t>(current->stride));
    cv::Mat templMat = currentMat(cv::Rect(c.templ.x, c.templ.y, c.templ.width, c.templ.height)).clone();
    cv::Mat noise(templMat.size(), CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.05);
    templMat += noise;
    const DizImg templ = tro_test::WrapMat(templMat);

    cv::Mat expected;
    cv::matchTemplate(currentMat(cv::Rect(c.rect.x, c.rect.y, c.rect.width, c.rect.height)), templMat, expected,
                      cv::TM_CCOEFF_NORMED);
    float best = -2;
    cv::Point bestAt;
    for (int y = 0; y < expected.rows; y += c.yStep) {
      for (int x = 0; x < expected.cols; x += c.xStep) {
        if (expected.at<float>(y, x) > best + 1e-4f) {
          best = expected.at<float>(y, x);
          bestAt = {x, y};
        }
      }
    }
    tro::Wheel wheel = MakeWheel(1, 0, 0, 5);
    ASSERT_EQ(tracker.corrTrackWheel(wheel, c.rect, &templ), 0);
    ASSERT_GT(wheel.size, 0);
    EXPECT_NEAR(wheel.score, best, 1e-4);
    const int size = std::min(c.templ.width, c.templ.height);
    EXPECT_EQ(wheel.x, c.rect.x + bestAt.x + size / 2);
    EXPECT_EQ(wheel.y, c.rect.y + bestAt.y + size / 2);
    EXPECT_EQ(wheel.size, size);
  }
}

}  // namespace

// Every corrected frame against OpenCV's remap with the normaliser's own correction map as the
// maps (entries without a source fall outside and take the background): the fast table, the
// padding row and the orders of flip, turn and warp must all agree with the map they came from.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "frame-normalizer/frame-normalizer.h"
#include "normalizer-test-support.h"

namespace {

using fn_test::Header;
using fn_test::MatOf;
using fn_test::Settings;

struct RemapCrossCase {
  std::string name;
  int width, height;
  const char* vflip;
  const char* rotateBy;
  const char* matrix;       // projective matrix, or null
  const char* prescale;     // both axes, or null
  const char* postWidth;    // or null
  double alpha, beta, gamma;
};

void PrintTo(const RemapCrossCase& c, std::ostream* os) { *os << c.name; }

class RemapCrossCheck : public testing::TestWithParam<RemapCrossCase> {};

TEST_P(RemapCrossCheck, CorrectedFrameIsOpenCvRemapThroughTheCorrectionMap) {
  const RemapCrossCase& c = GetParam();
  Settings settings;
  if (c.vflip) settings.set("vflip", c.vflip);
  if (c.rotateBy) settings.set("rotate-by", c.rotateBy);
  if (c.matrix) settings.set("projective-matrix", c.matrix);
  if (c.prescale) settings.set("prescale-x", c.prescale).set("prescale-y", c.prescale);
  if (c.postWidth) settings.set("post-correction-width", c.postWidth);
  settings.set("bg-pixel", "77");
  IntrinsicCameraParams params = fn_test::NoDistortion(c.width, c.height);
  params.radialAlpha = c.alpha;
  params.radialBeta = c.beta;
  params.radialGamma = c.gamma;
  params.f = 0.6 * c.width;
  params.x0 = 0.47 * c.width;
  params.y0 = 0.53 * c.height;
  FrameNormalizer fn(true);
  ASSERT_EQ(fn.init(settings.services(), params), 0);
  const cv::Mat frame = tro_test::RandomBytesMat(c.height, c.width, CV_8UC1, 3);
  const DizImg header = Header(frame);
  ASSERT_EQ(fn.pushFrame(&header, 1), 0);
  const cv::Mat corrected = MatOf(fn.getCorrectedFrame());

  cv::Mat source;
  if (c.prescale) {
    const double factor = std::stod(c.prescale);
    const cv::Rect part(0, 0, static_cast<int>(c.width / factor), static_cast<int>(c.height / factor));
    cv::resize(frame(part), source, frame.size(), 0, 0, cv::INTER_NEAREST);
  } else {
    source = frame;
  }
  cv::Mat mapX(corrected.size(), CV_32FC1), mapY(corrected.size(), CV_32FC1);
  int sourced = 0;
  for (int y = 0; y < corrected.rows; ++y)
    for (int x = 0; x < corrected.cols; ++x) {
      int ox = 0, oy = 0;
      ASSERT_EQ(fn.correctedToOriginal(x, y, ox, oy), 0);
      mapX.at<float>(y, x) = static_cast<float>(ox);
      mapY.at<float>(y, x) = static_cast<float>(oy);
      sourced += ox >= 0 && ox < c.width && oy >= 0 && oy < c.height;
    }
  // Each case shows part of the frame and, but for the plain turns, part background.
  EXPECT_GT(sourced, 0);
  cv::Mat expected;
  cv::remap(source, expected, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(77));
  EXPECT_EQ(cv::countNonZero(expected != corrected), 0);
}

const RemapCrossCase kRemapCases[] = {
    {"Flip", 96, 64, "true", nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
    {"Turn0", 96, 64, nullptr, "0", nullptr, nullptr, nullptr, -0.2, 0.03, 0.001},
    {"Turn1", 96, 64, nullptr, "1", nullptr, nullptr, nullptr, -0.2, 0.03, 0.001},
    {"Turn2", 96, 64, nullptr, "2", nullptr, nullptr, nullptr, -0.2, 0.03, 0.001},
    {"Turn3", 96, 64, nullptr, "3", nullptr, nullptr, nullptr, -0.2, 0.03, 0.001},
    {"FlipAndTurn1", 96, 64, "1", "1", nullptr, nullptr, "120", 0.15, 0, 0},
    {"Projective", 96, 64, nullptr, nullptr, "0.9 0.1 4 -0.05 1.1 -3 0.0004 0.0002 1", nullptr, nullptr, -0.1, 0, 0},
    {"ProjectiveTurn3", 80, 96, "true", "3", "1.05 0 -2 0.02 0.95 1 0 0.0003 1", nullptr, "70", 0.05, 0.01, 0},
    {"Prescale2", 640, 480, nullptr, nullptr, nullptr, "2.0", nullptr, -0.12, 0.02, 0},
};

INSTANTIATE_TEST_SUITE_P(FrameNormalizer, RemapCrossCheck, testing::ValuesIn(kRemapCases),
                         [](const testing::TestParamInfo<RemapCrossCase>& param) { return param.param.name; });

}  // namespace

// X-t image preparation: the bounds, the wheel-bottom row and the painting rules as tables of the
// edge cases; the raw image against a numpy painter on random wheel lists; the smooth image
// against OpenCV's box filter and dilation.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "python-oracle.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"
#include "wheel-integrator/xt-image.h"

namespace {

using namespace tro::wi;
using wi_test::PutValue;

// Wraps the image's own pixels without copying them, so the image must outlive the returned Mat.
// The stride is passed as the row step in bytes, which keeps rows right even when they are padded.
// A null image can't be viewed; the tests assert the image first.
cv::Mat View(const tbf::PImage& image) {
  const DizImg* d = *image;
  return cv::Mat(d->height, d->width, CV_32F, d->data, static_cast<size_t>(d->stride));
}

// Type and score come before y and size because the painting tests vary them, while only the
// quantile test needs a vertical position.
WheelWithTime Wheel(int frame, int x, int type = 1, double score = 1.0, int y = 0, int size = 0) {
  WheelWithTime wheel;
  wheel.frame = frame;
  wheel.x = x;
  wheel.y = y;
  wheel.size = size;
  wheel.type = type;
  wheel.score = score;
  return wheel;
}

// Fills the inputs of determineXTBounds only; the x and t bounds are still to be computed or set
// by the test.
PassInfo Pass(int frameWidth, int frameIn, int frameOut) {
  PassInfo pass;
  pass.frameWidth = frameWidth;
  pass.frameIn = frameIn;
  pass.frameOut = frameOut;
  return pass;
}

// With a valid interval the wheels play no part in the bounds. When frameIn is not below frameOut,
// the smallest and largest wheel frames stand in for the interval and a warning is logged.
TEST(XtBounds, EdgeCases) {
  struct Case {
    const char* name;
    PassInfo pass;
    std::vector<WheelWithTime> wheels;
    int margin;
    int xMin, xMax, tMin, tMax;
    bool warned;
  };
  // First row: x runs from -16 to 640 + 16 - 1 = 655. Time is widened by half the image width,
  // (640 + 32) / 2 = 336, giving 1000 - 336 = 664 and 1100 + 336 = 1436. With width 101 and margin
  // 1 the half of 103 is cut to 51. In the second row the wheels are out of order, so their range
  // has to be searched for and not taken from the ends of the list.
  const std::vector<Case> cases = {
      {"pass interval", Pass(640, 1000, 1100), {Wheel(5, 0)}, 16, -16, 655, 664, 1436, false},
      {"equal interval takes the wheels' range", Pass(640, 1000, 1000), {Wheel(1050, 0), Wheel(1020, 3), Wheel(1070, 9)},
       16, -16, 655, 1020 - 336, 1070 + 336, true},
      {"reversed interval", Pass(100, 50, 40), {Wheel(7, 0)}, 0, 0, 99, 7 - 50, 7 + 50, true},
      {"odd width truncates the half", Pass(101, 0, 10), {Wheel(0, 0)}, 1, -1, 101, -51, 61, false},
      {"extreme frames saturate", Pass(640, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()),
       {Wheel(0, 0)}, 16, -16, 655, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that a warning from one case isn't counted in the next.
    tro_test::ScopedLogCapture log("wheel-integrator");
    ImagePreparationParams params;
    params.frame_width_margin = c.margin;
    // A copy, because determineXTBounds writes the bounds into the object and the table is const.
    PassInfo pass = c.pass;
    pass.determineXTBounds(c.wheels, params);
    EXPECT_EQ(pass.xMin, c.xMin);
    EXPECT_EQ(pass.xMax, c.xMax);
    EXPECT_EQ(pass.tMin, c.tMin);
    EXPECT_EQ(pass.tMax, c.tMax);
    const std::vector<std::string> expectedWarnings =
        c.warned ? std::vector<std::string>{"frameIn(" + std::to_string(c.pass.frameIn) + ") >= frameOut(" +
                                            std::to_string(c.pass.frameOut) + "), probably not set"}
                 : std::vector<std::string>{};
    EXPECT_EQ(log.messages(mxlog::WARNING), expectedWarnings);
  }
  // Both bounds are inclusive, hence the + 1. With the default margin the width is 640 + 2 * 16 =
  // 672, the column count the painting test relies on.
  PassInfo wide = Pass(640, 1000, 1100);
  wide.determineXTBounds({Wheel(0, 0)}, ImagePreparationParams{});
  EXPECT_EQ(wide.xMax - wide.xMin + 1, 672);
}

TEST(XtYWheelsPx, QuantileRow) {
  struct Case {
    std::vector<int> bottoms;
    double quantile;
    int offset;
    int expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The index follows quantile * count - 0.5, cut to a whole number: 0.9 * 3 - 0.5 = 2.2 gives 2,
  // and 0.9 * 10 - 0.5 = 8.5 gives 8. The offset is then added, so 120 becomes 108. The first list
  // is unsorted on purpose. A NaN quantile takes the first bottom, and an empty list gives 0
  // without the offset.
  const std::vector<Case> cases = {
      {{120, 100, 110}, 0.9, -12, 108},  // index (int)(2.2) = 2 of the sorted bottoms
      {{100}, 0.9, -12, 88},
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 0.9, 0, 90},  // index 8
      {{10, 20, 30}, 0.0, 0, 10},
      {{10, 20, 30}, 5.0, 0, 30},   // held to the last
      {{10, 20, 30}, -3.0, 0, 10},  // and the first
      {{10, 20, 30}, nan, 0, 10},
      {{}, 0.9, -12, 0},
  };
  for (const Case& c : cases) {
    std::vector<WheelWithTime> wheels;
    // The odd size matters: 15 / 2 is cut to 7, which the - 7 cancels, so the bottom is exactly b.
    for (int b : c.bottoms) wheels.push_back(Wheel(0, 0, 1, 1.0, b - 7, 15));  // bottom = y + 15 / 2
    ImagePreparationParams params;
    params.wheel_bottom_quantile = c.quantile;
    params.y_wheels_px_offset = c.offset;
    EXPECT_EQ(computeYWheelsPx(wheels, params), c.expected) << "quantile " << c.quantile;
  }
  // Bottoms beyond the 32-bit range (any detector coordinates) are held to its ends.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  for (const std::int32_t extreme : {kMax, kMin}) {
    WheelWithTime wheel;
    wheel.y = extreme;
    wheel.size = extreme;
    ImagePreparationParams params;
    // The offset shows the order of steps. Limiting the bottom first and adding -12 afterwards
    // would give 2147483635 for the upper case; the expected result is the limit itself, so the
    // limiting comes last.
    params.y_wheels_px_offset = -12;
    EXPECT_EQ(computeYWheelsPx({wheel}, params), extreme);
  }
}

// A wheel is painted at row frame - tMin and column x - xMin. Wheels outside the image are moved
// to its nearest border and not dropped.
TEST(XtRawImage, PaintingRules) {
  PassInfo pass = Pass(640, 1000, 1100);
  pass.determineXTBounds({Wheel(1000, 0)}, ImagePreparationParams{});
  struct Case {
    const char* name;
    std::vector<WheelWithTime> wheels;
    bool bySum;
    int row, column;
    float expected;
  };
  // The bounds are x from -16 to 655 and t from 664 to 1436, so frame 1050 at x 0 lands in row
  // 386, column 16, and x 10 in column 26. In the case with the integer extremes, subtracting the
  // bounds in 32 bits would overflow, yet the wheel must reach row 0 and the last column, 671.
  const std::vector<Case> cases = {
      {"left of the image lands in column 0", {Wheel(1000, pass.xMin - 5, 1, 2.0)}, true, 1000 - 664, 0, 2.0f},
      {"past the last frame lands in the last row", {Wheel(pass.tMax + 3, 10, 1, 2.0)}, true, 1436 - 664, 26, 2.0f},
      {"far outside both ways", {Wheel(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 1, 3.0)},
       true, 0, 671, 3.0f},
      {"summed", {Wheel(1050, 0, 1, 0.4), Wheel(1050, 0, 1, 0.7)}, true, 386, 16, 0.4f + 0.7f},
      {"largest kept", {Wheel(1050, 0, 1, 0.4), Wheel(1050, 0, 1, 0.7), Wheel(1050, 0, 1, 0.5)}, false, 386, 16, 0.7f},
      {"type 6 weighs 50 whatever its score", {Wheel(1050, 0, 6, 0.01)}, true, 386, 16, 50.0f},
      {"type 8 adds nothing", {Wheel(1050, 0, 8, 9.0), Wheel(1050, 0, 1, 0.5)}, true, 386, 16, 0.5f},
      {"type 0 weighs 100", {Wheel(1050, 0, 0, 0.3)}, true, 386, 16, 100.0f},
      {"unknown type weighs its score", {Wheel(1050, 0, 42, 0.3)}, true, 386, 16, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImagePreparationParams params;
    params.reduce_by_sum = c.bySum;
    const tbf::PImage raw = prepareRawXTImage(c.wheels, pass, params);
    ASSERT_TRUE(raw);
    const cv::Mat view = View(raw);
    ASSERT_EQ(view.cols, 672);
    ASSERT_EQ(view.rows, 1436 - 664 + 1);
    EXPECT_EQ(view.at<float>(c.row, c.column), c.expected);
    // Exactly one pixel may differ from zero, which also rules out a stray copy of a wheel that
    // was moved to the border.
    EXPECT_EQ(cv::countNonZero(view), 1);
  }
  // No wheels still give a full-size image, all zero, and not a null one.
  const tbf::PImage empty = prepareRawXTImage({}, pass, ImagePreparationParams{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(cv::countNonZero(View(empty)), 0);
  ImagePreparationParams disregard;
  disregard.disregard_wheel_scores = true;
  // With scores disregarded the wheel weighs 1: neither the 50 of its type nor its score of 3.
  const tbf::PImage unweighted = prepareRawXTImage({Wheel(1050, 0, 6, 3.0)}, pass, disregard);
  ASSERT_TRUE(unweighted);
  EXPECT_EQ(View(unweighted).at<float>(386, 16), 1.0f);
  PassInfo inverted = pass;
  // The height tMax - tMin + 1 becomes 0, and the result is a null image.
  inverted.tMax = inverted.tMin - 1;
  EXPECT_FALSE(prepareRawXTImage({Wheel(1050, 0)}, inverted, ImagePreparationParams{}));
}

// Writes the inputs and the painted pixels of each case to one binary file, which the script then
// reads and checks. The order of the fields written below is the format, so a change here needs
// the same change in the script.
TEST(XtRawImage, ThousandRandomListsAgreeWithNumpy) {
  const std::string script = wi_test::OracleScript("xt_image_numpy.py");
  if (script.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  tro_test::TempDir dir;
  const std::string casesPath = (dir.path() / "cases.bin").string();
  std::ofstream out(casesPath, std::ios::binary);
  // The seed is fixed, so repeated runs of the same build draw the same cases.
  std::mt19937 random(110);
  constexpr int kCases = 1000;
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int k = 0; k < kCases; ++k) {
    ImagePreparationParams params;
    params.reduce_by_sum = uniform(0, 1) == 1;
    params.disregard_wheel_scores = uniform(0, 9) == 0;
    params.edge_wheels_score_scale = uniform(1, 30) / 10.0;
    params.motion_wheels_score_scale = uniform(1, 30) / 10.0;
    params.body_wheels_score_scale = uniform(1, 30) / 10.0;
    params.tracked_wheels_score_scale = uniform(1, 30) / 10.0;
    PassInfo pass;
    pass.xMin = uniform(-20, 0);
    // The image is 1 to 41 columns wide and, two lines on, 1 to 31 rows high, so single-column and
    // single-row images occur too.
    pass.xMax = pass.xMin + uniform(0, 40);
    pass.tMin = uniform(-100, 100);
    pass.tMax = pass.tMin + uniform(0, 30);
    std::vector<WheelWithTime> wheels(static_cast<size_t>(uniform(0, 60)));
    // Frames and x reach from 10 before the lower bound to past the largest possible image, so
    // wheels fall beyond all four borders. Scores can be negative, and the list can be empty.
    for (WheelWithTime& w : wheels)
      w = Wheel(pass.tMin + uniform(-10, 40), pass.xMin + uniform(-10, 50), uniform(-1, 9),
                std::uniform_real_distribution<double>(-1.0, 2.0)(random));
    const tbf::PImage raw = prepareRawXTImage(wheels, pass, params);
    ASSERT_TRUE(raw);
    for (int v : {pass.xMin, pass.xMax, pass.tMin, pass.tMax, int(params.reduce_by_sum),
                  int(params.disregard_wheel_scores), int(wheels.size())})
      PutValue(out, std::int32_t{v});
    // The first four scales are drawn at random; the three vj scores keep their defaults but are
    // written as well, so the script needs no copy of them. Note that the diagonal score goes
    // before the new one.
    for (double v : {params.edge_wheels_score_scale, params.motion_wheels_score_scale, params.body_wheels_score_scale,
                     params.tracked_wheels_score_scale, params.vj_wheels_score, params.diagonal_vj_wheels_score,
                     params.new_vj_wheels_score})
      PutValue(out, v);
    // The wheel count was written with the bounds, which tells the reader how many of these
    // records follow. The y and size stay 0 and are not written.
    for (const WheelWithTime& w : wheels) {
      for (int v : {w.frame, w.x, w.type}) PutValue(out, std::int32_t{v});
      PutValue(out, w.score);
    }
    const cv::Mat view = View(raw);
    // Written row by row, four bytes a pixel, to leave out any padding between rows. The image
    // size is not stored, as it follows from the bounds.
    for (int r = 0; r < view.rows; ++r) out.write(view.ptr<char>(r), static_cast<std::streamsize>(view.cols) * 4);
  }
  // Must come before the script runs, so that the buffered end of the file is on disk.
  out.close();
  EXPECT_EQ(wi_test::RunOracle(script, casesPath), "checked " + std::to_string(kCases) + "\n");
}

TEST(XtSmoothImage, AgreesWithOpenCv) {
  PassInfo pass;
  pass.xMin = -16;
  pass.xMax = 80;
  pass.tMin = 0;
  pass.tMax = 60;
  std::mt19937 random(111);
  std::vector<WheelWithTime> wheels;
  for (int i = 0; i < 400; ++i)
    wheels.push_back(Wheel(std::uniform_int_distribution<int>(0, 60)(random),
                           std::uniform_int_distribution<int>(-16, 80)(random), 1,
                           std::uniform_real_distribution<double>(0.0, 5.0)(random)));
  const tbf::PImage raw = prepareRawXTImage(wheels, pass, ImagePreparationParams{});
  ASSERT_TRUE(raw);
  // Wing 0 is the unsmoothed case; the others give windows of 2 * wing + 1 = 3, 7 and 21 pixels.
  for (int wing : {0, 1, 3, 10}) {
    for (bool dilate : {false, true}) {
      SCOPED_TRACE("wing " + std::to_string(wing) + (dilate ? " dilate" : " average"));
      ImagePreparationParams params;
      params.smooth_wing = wing;
      params.dilate_as_smooth = dilate;
      const tbf::PImage smooth = prepareSmoothXTImage(raw, params);
      ASSERT_TRUE(smooth);
      // Even with nothing to smooth, the result has to be an image of its own and not the raw one
      // handed back.
      ASSERT_NE(smooth.get(), raw.get());
      cv::Mat expected;
      // The window is one row high, so values spread along x and never between frames. Mat::ones
      // takes rows first while Size takes the width first, which is why the arguments are swapped.
      // Replicated borders repeat the edge pixel.
      if (wing < 1)
        expected = View(raw).clone();
      else if (dilate)
        cv::dilate(View(raw), expected, cv::Mat::ones(1, 2 * wing + 1, CV_8U), cv::Point(-1, -1), 1,
                   cv::BORDER_REPLICATE);
      else
        cv::blur(View(raw), expected, cv::Size(2 * wing + 1, 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
      // A copy or a maximum only picks existing values and must match exactly. An average is
      // rounded on the way, so it gets a tolerance that grows with the largest expected value.
      if (wing < 1 || dilate)
        EXPECT_EQ(cv::norm(View(smooth), expected, cv::NORM_INF), 0.0);
      else
        EXPECT_LE(cv::norm(View(smooth), expected, cv::NORM_INF), 1e-6 * (1.0 + cv::norm(expected, cv::NORM_INF)));
    }
  }
  // A null raw image, such as the one prepareRawXTImage returns for inverted bounds, is passed on
  // as null.
  EXPECT_FALSE(prepareSmoothXTImage(nullptr, ImagePreparationParams{}));
}

}  // namespace

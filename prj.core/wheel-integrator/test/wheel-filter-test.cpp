// Wheel filtering: the median filter's edge cases as one table, the XY filter's visit counting,
// its row ramp and maximum search, the mean frame, and the refusal of a degenerate search region.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "test-support/log-capture.h"
#include "test-support/opencv.h"
#include "lane-scene/seeded-random.h"
#include "test-support/wheel-passes.h"
#include "wheel-integrator/wheel-filter.h"

namespace {

using namespace tro::wi;

WheelWithTime Candidate(int y, int size, int type = 0, bool rejected = false, int frame = 0, int x = 0) {
  WheelWithTime wheel;
  wheel.frame = frame;
  wheel.x = x;
  wheel.y = y;
  wheel.size = size;
  wheel.type = type;
  wheel.rejected = rejected;
  wheel.score = 1.0;
  return wheel;
}

std::string Ys(const std::vector<WheelWithTime>& wheels) {
  std::string text;
  for (const WheelWithTime& w : wheels) text += (text.empty() ? "" : ",") + std::to_string(w.y);
  return text;
}

TEST(MedianWheelFilter, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<WheelWithTime> wheels;
    double sizeMargin;
    int yMargin;
    int minBottom;
    bool ignoreRejection;
    std::string keptYs;
  };
  const std::vector<Case> cases = {
      {"one candidate kept", {Candidate(100, 30)}, 0.3, 50, 0, false, "100"},
      {"one rejected candidate dropped", {Candidate(100, 30, 0, true)}, 0.3, 50, 0, false, ""},
      {"rejection flag ignored", {Candidate(100, 30, 0, true)}, 0.3, 50, 0, true, "100"},
      {"bottom above the lowest wheel row", {Candidate(100, 30)}, 0.3, 50, 116, false, ""},
      {"bottom on the lowest wheel row", {Candidate(100, 30)}, 0.3, 50, 115, false, "100"},
      // Sizes 20, 30, 31, 32, 60: median 31, band [21.7, 40.3].
      {"sizes far from the median",
       {Candidate(5, 20), Candidate(4, 30), Candidate(3, 31), Candidate(2, 32), Candidate(1, 60)}, 0.3, -1, 0, false,
       "4,3,2"},
      {"only type 0 is size-tested",
       {Candidate(5, 20, 1), Candidate(4, 30), Candidate(3, 31), Candidate(2, 32), Candidate(1, 60, 6)}, 0.3, -1, 0,
       false, "5,4,3,2,1"},
      // y 100, 102, 104, 170: median 103; the output goes up in y; the rejected one at 100 stays dropped.
      {"rows far from the median", {Candidate(170, 30), Candidate(104, 30), Candidate(100, 30, 0, true), Candidate(102, 30)},
       -1, 50, 0, false, "102,104"},
      {"no row test keeps the input order", {Candidate(170, 30), Candidate(104, 30), Candidate(102, 30)}, -1, -1, 0,
       false, "170,104,102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImagePreparationParams params;
    params.median_size_margin = c.sizeMargin;
    params.median_y_margin = c.yMargin;
    std::vector<WheelWithTime> kept{Candidate(-1, -1)};
    EXPECT_EQ(filterWheels(kept, c.wheels, params, c.minBottom, c.ignoreRejection), 0);
    EXPECT_EQ(Ys(kept), c.keptYs);
  }
}

TEST(WheelFilterSteps, MeanFrameInFloat) {
  float first = -7.0f, mean = -1.0f;
  EXPECT_EQ(findWheelTimeStatMoments({Candidate(0, 0, 0, false, 1), Candidate(0, 0, 0, false, 2),
                                      Candidate(0, 0, 0, false, 4)},
                                     &first, &mean),
            0);
  EXPECT_EQ(mean, 7.0f / 3.0f);
  EXPECT_EQ(first, -7.0f);
  EXPECT_EQ(findWheelTimeStatMoments({}, &first, &mean), 0);
  EXPECT_EQ(mean, 7.0f / 3.0f);
}

TEST(WheelFilterSteps, RowRamp) {
  for (int rows : {1, 2, 7, 40}) {
    cv::Mat ramp(rows, 5, CV_32F, cv::Scalar(0));
    DizImg view = tro_test::WrapMat(ramp);
    ASSERT_EQ(calculateXYImageWeightMap(&view, 5, rows, 0.5f), 0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 5; ++c) EXPECT_EQ(ramp.at<float>(r, c), 1.0f + 0.5f * static_cast<float>(r)) << r;
  }
  cv::Mat bytes(3, 3, CV_8U);
  DizImg wrong = tro_test::WrapMat(bytes);
  EXPECT_EQ(calculateXYImageWeightMap(&wrong, 3, 3, 0.5f), -1);
}

TEST(WheelFilterSteps, MaximumTiesGoToTheLaterRowAndColumn) {
  struct Case {
    std::vector<float> pixels;  // 3 x 4
    int x, y;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, /**/ 0, 2, 0, 0, /**/ 0, 0, 0, 0}, 1, 1},
      {{0, 2, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, -2, 0}, 2, 2},  // squared: -2 ties 2, the later row wins
      {{0, 3, 0, 3, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}, 3, 0},   // a tie in the row: the later column
      {{0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}, 3, 2},   // all zero: the last of both
      {{1, 1, 1, 1, /**/ 0, 0, 0, 4, /**/ 0, 0, 0, 0}, 3, 1},   // row means 1 and 4
  };
  for (const Case& c : cases) {
    cv::Mat image(3, 4, CV_32F, const_cast<float*>(c.pixels.data()));
    cv::Mat copy = image.clone();
    DizImg view = tro_test::WrapMat(copy);
    int x = 0, y = 0;
    ASSERT_EQ(DizImg_FindMax_And_Alter_Image(&view, &x, &y), 0);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(cv::norm(copy, image.mul(image), cv::NORM_INF), 0.0);
  }
  int x = 0, y = 0;
  EXPECT_EQ(DizImg_FindMax_And_Alter_Image(nullptr, &x, &y), -1);
  cv::Mat doubles(2, 2, CV_64F, cv::Scalar(1));
  DizImg wrong = tro_test::WrapMat(doubles);
  EXPECT_EQ(DizImg_FindMax_And_Alter_Image(&wrong, &x, &y), -3);
}

tro::WheelDetectionInfo Region(int width, int height) {
  tro::WheelDetectionInfo info;
  info.rect = {0, 0, width, height};
  return info;
}

TEST(XyWheelFilter, VisitsCountSeparateTimesUpToThree) {
  // One cell in the top row (weight 1), in frames 100, 105, 130, 200, 260, period 15.
  const std::vector<int> frames = {100, 105, 130, 200, 260};
  const std::vector<float> expected = {1, 1, 2, 3, 3};
  XYFilterParams xy;
  xy.average_filter_wing_size = 0;
  for (std::size_t n = 1; n <= frames.size(); ++n) {
    std::vector<WheelWithTime> wheels;
    for (std::size_t i = 0; i < n; ++i) wheels.push_back(Candidate(1, 100, 0, false, frames[i], 200));
    tbf::PImage image;
    std::vector<WheelWithTime> kept;
    ASSERT_EQ(filterWheelsXY(image, kept, wheels, ImagePreparationParams{}, xy, Region(640, 160), 0, false), 0);
    ASSERT_TRUE(image);
    const DizImg* d = *image;
    EXPECT_EQ(d->width, 160);
    EXPECT_EQ(d->height, 40);
    EXPECT_EQ(reinterpret_cast<const float*>(d->data)[50], expected[n - 1]) << n << " visits";
  }
}

TEST(XyWheelFilter, RowBoxAverageAgainstOpenCv) {
  // Wheels each in a cell of their own (a line of them along cell row 25 and scattered ones), so
  // the visit image is 1 on those cells; weighted by the ramp 1 + 0.5 r and averaged over 2 x 2 + 1
  // rows with a border of zeros, as cv::boxFilter computes it. The band drawn afterwards sets some
  // pixels to 1, at most three per column; every other pixel must match.
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    lane_scene::SeededRandom random(seed);
    cv::Mat visits(40, 160, CV_32F, cv::Scalar(0));
    std::vector<WheelWithTime> wheels;
    auto add = [&](int c, int r) {
      if (visits.at<float>(r, c) != 0.0f) return;
      visits.at<float>(r, c) = 1.0f;
      wheels.push_back(Candidate(4 * r + 1, 60, 0, false, static_cast<int>(wheels.size()), 4 * c + 1));
    };
    for (int c = 10; c < 150; c += 3) add(c, 25);
    for (int i = 0; i < 60; ++i) add(random.uniformInt(0, 159), random.uniformInt(0, 39));
    tbf::PImage image;
    std::vector<WheelWithTime> kept;
    ASSERT_EQ(filterWheelsXY(image, kept, wheels, ImagePreparationParams{}, XYFilterParams{}, Region(640, 160), 0, false),
              0);
    cv::Mat ramp(40, 160, CV_32F);
    for (int r = 0; r < 40; ++r) ramp.row(r).setTo(1.0f + 0.5f * static_cast<float>(r));
    cv::Mat expected;
    cv::boxFilter(visits.mul(ramp), expected, CV_32F, cv::Size(1, 5), cv::Point(-1, -1), true, cv::BORDER_CONSTANT);
    const DizImg* out = *image;
    ASSERT_EQ(out->width, 160);
    ASSERT_EQ(out->height, 40);
    int matched = 0;
    for (int c = 0; c < 160; ++c) {
      int drawn = 0;
      for (int r = 0; r < 40; ++r) {
        const float got = reinterpret_cast<const float*>(out->data + r * out->stride)[c];
        if (std::abs(got - expected.at<float>(r, c)) <= 1e-5f) {
          ++matched;
        } else {
          EXPECT_EQ(got, 1.0f) << "seed " << seed << " row " << r << " column " << c;
          ++drawn;
        }
      }
      EXPECT_LE(drawn, 3) << "column " << c;
    }
    EXPECT_GE(matched, 160 * 37);
  }
}

TEST(XyWheelFilter, DegenerateRegionIsRefusedBeforeAnyOutput) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4, 100}, {100, 4}, {0, 0}, {-8, 50}}) {
    tbf::PImage image;
    std::vector<WheelWithTime> kept{Candidate(7, 7)};
    EXPECT_EQ(filterWheelsXY(image, kept, {Candidate(1, 100, 0, false, 5, 1)}, ImagePreparationParams{},
                             XYFilterParams{}, Region(w, h), 0, false),
              -1);
    EXPECT_FALSE(image);
    EXPECT_EQ(Ys(kept), "7");
  }
}

TEST(XyWheelFilter, KeepsTheBandOfALineOfWheels) {
  // Wheels along y = 100 over the whole width, plus false candidates high above and a rejected
  // one on the line: the line's band keeps the first kind only, in frame order.
  std::vector<WheelWithTime> wheels;
  for (int i = 0; i < 40; ++i) wheels.push_back(Candidate(100, 60, 0, false, 1000 - i, 15 * i + 10));
  for (int i = 0; i < 6; ++i) wheels.push_back(Candidate(10, 60, 0, false, 2000 + 50 * i, 100 * i + 20));
  wheels.push_back(Candidate(100, 60, 0, true, 3000, 300));
  tro_test::ScopedLogCapture log("wheel-integrator");
  tbf::PImage image;
  std::vector<WheelWithTime> kept;
  ASSERT_EQ(filterWheelsXY(image, kept, wheels, ImagePreparationParams{}, XYFilterParams{}, Region(640, 160), 0, false), 0);
  ASSERT_EQ(kept.size(), 40u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].y, 100);
    EXPECT_EQ(kept[i].frame, 961 + static_cast<int>(i));
  }
  const std::vector<std::string> trace = log.messages(mxlog::TRACE);
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[0], "Set Y margin = 9.000000");
}

TEST(XyWheelFilter, TrailerCaseWhenTheBandsWheelsAreFewAndFarInTime) {
  // 30 wheels on the line y = 100 in frames 100 to 129; 29 lower ones and one high above, whose
  // frames lie `gap` later on average. Half the wheels are in the band (rate 0.5 < 0.7): only a
  // gap over 40 frames makes it a trailer's line, which then keeps everything below 100 - 27.
  struct Case {
    int gap;
    std::size_t kept;
    std::vector<std::string> trace;
  };
  const std::vector<Case> cases = {
      {20, 30,
       {"Set Y margin = 9.000000", "Time gap between major and minor wheels is 20 frames.",
        "We have filtered 0.500000 total wheels"}},
      {45, 59,
       {"Set Y margin = 9.000000", "Time gap between major and minor wheels is 45 frames.",
        "We have filtered 0.500000 total wheels", "Probably we've found trailer's wheels as major wheels.",
        "Set new Y margin = 27"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    std::vector<WheelWithTime> wheels;
    for (int i = 0; i < 30; ++i) wheels.push_back(Candidate(100, 60, 0, false, 100 + i, 20 * i + 10));
    for (int i = 0; i < 30; ++i)
      wheels.push_back(Candidate(i == 0 ? 40 : 120 + (i * 11) % 29, 60, 0, false, 100 + c.gap + i, 20 * i + 15));
    tro_test::ScopedLogCapture log("wheel-integrator");
    tbf::PImage image;
    std::vector<WheelWithTime> kept;
    ASSERT_EQ(filterWheelsXY(image, kept, wheels, ImagePreparationParams{}, XYFilterParams{}, Region(640, 160), 0, false),
              0);
    EXPECT_EQ(kept.size(), c.kept);
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_LE(kept[i - 1].frame, kept[i].frame);
    for (const WheelWithTime& w : kept) EXPECT_NE(w.y, 40);
    EXPECT_EQ(log.messages(mxlog::TRACE), c.trace);
  }
}

TEST(XyWheelFilter, HubRingsBelowTheBottomRowDoNotDropTheTyres) {
  // A five-axle truck as the edge detector sees it: each tyre (1 m, bottom about row 420) also
  // answers with its hub ring (half the size at the same centre, bottom about row 400), and two
  // body answers per frame stand higher up; the bottom row 410 drops the rings and the body. With
  // the size band centred on every candidate, rings included, the tyres fell outside it.
  tro_test::WheelPassSpec spec;
  spec.kind = "truck-trailer";
  spec.speedKmh = 18;
  spec.type = 6;
  spec.missRate = 0.1;
  spec.rejectedRate = 0.05;
  const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
  lane_scene::SeededRandom random(7);
  std::vector<WheelWithTime> wheels;
  std::size_t tyres = 0;
  for (const tro_test::WheelPassFrame& f : pass.frames) {
    for (const tro::Wheel& w : f.pack.wheels) {
      wheels.push_back({f.frame, w.x, w.y, w.size, 50.0, w.rejected, 6});
      wheels.push_back({f.frame, w.x, w.y, w.size / 2, 50.0, false, 6});
      tyres += !w.rejected;
    }
    for (int b = 0; b < 2; ++b)
      wheels.push_back({f.frame, random.uniformInt(0, pass.frameWidth - 1), random.uniformInt(330, 346),
                        random.uniformInt(40, 80), 50.0, false, 6});
  }
  tbf::PImage image;
  std::vector<WheelWithTime> kept;
  ASSERT_EQ(filterWheelsXY(image, kept, wheels, ImagePreparationParams{}, XYFilterParams{},
                           *pass.frames.front().pack.detectionInfo, 410, false),
            0);
  EXPECT_EQ(kept.size(), tyres);
  for (const WheelWithTime& w : kept) EXPECT_TRUE(w.size > 60 && w.y > 360 && !w.rejected) << w.size << " " << w.y;
}

TEST(XyWheelFilter, BodyAnswersAboveTheBottomRowDoNotMoveTheLine) {
  // A rendered car of the two-camera lane as the edge detector saw it (frame, x, y, size; type 1,
  // none rejected): tyres about row 395, size 52, and body answers about row 360, size 62, whose
  // bottoms lie above the bottom row 418. Painted with the tyres, the body answers drew the line
  // off the tyres' row and the band kept 12 of the 77 tyre candidates.
  const std::vector<std::array<int, 4>> seen = {
      {2245, 146, 384, 64}, {2245, 146, 393, 51}, {2245, 282, 365, 60}, {2246, 166, 381, 67}, {2246, 166, 393, 50}, {2246, 282, 365, 60},
      {2246, 675, 349, 51}, {2247, 186, 386, 62}, {2247, 186, 393, 50}, {2248, 206, 393, 51}, {2249, 19, 391, 48}, {2249, 23, 398, 44},
      {2249, 226, 382, 67}, {2249, 226, 393, 51}, {2250, 37, 386, 62}, {2250, 38, 393, 51}, {2250, 245, 386, 62}, {2250, 246, 393, 51},
      {2251, 57, 385, 63}, {2251, 58, 394, 51}, {2251, 266, 384, 64}, {2251, 266, 394, 51}, {2252, 78, 387, 61}, {2252, 78, 394, 52},
      {2252, 286, 394, 51}, {2252, 287, 385, 63}, {2253, 98, 388, 59}, {2253, 98, 394, 52}, {2253, 306, 389, 59}, {2253, 306, 394, 52},
      {2254, 119, 394, 52}, {2254, 327, 391, 56}, {2254, 327, 394, 52}, {2254, 675, 349, 51}, {2255, 139, 389, 59}, {2255, 139, 394, 52},
      {2255, 347, 390, 56}, {2255, 347, 394, 52}, {2256, 159, 381, 67}, {2256, 159, 393, 51}, {2256, 367, 383, 65}, {2256, 367, 393, 51},
      {2257, 81, 374, 48}, {2257, 179, 387, 61}, {2257, 179, 393, 51}, {2257, 387, 393, 51}, {2257, 388, 387, 60}, {2258, 88, 364, 64},
      {2258, 199, 386, 62}, {2258, 199, 393, 51}, {2258, 407, 383, 65}, {2258, 407, 393, 51}, {2259, 87, 364, 64}, {2259, 219, 393, 50},
      {2259, 427, 380, 68}, {2259, 427, 393, 50}, {2260, 87, 364, 64}, {2260, 239, 387, 60}, {2260, 239, 393, 50}, {2260, 446, 387, 61},
      {2260, 447, 393, 50}, {2261, 87, 364, 64}, {2261, 259, 393, 51}, {2261, 260, 385, 62}, {2261, 467, 386, 62}, {2261, 467, 393, 51},
      {2262, 87, 364, 63}, {2262, 279, 384, 64}, {2262, 279, 393, 51}, {2262, 487, 382, 66}, {2262, 487, 393, 51}, {2263, 87, 364, 63},
      {2263, 299, 380, 68}, {2263, 299, 394, 51}, {2263, 507, 386, 62}, {2263, 507, 393, 51}, {2264, 87, 364, 64}, {2264, 319, 390, 57},
      {2264, 319, 394, 52}, {2264, 527, 394, 52}, {2264, 528, 391, 56}, {2265, 87, 364, 64}, {2265, 339, 392, 55}, {2265, 339, 394, 51},
      {2265, 547, 393, 51}, {2265, 548, 391, 56}, {2266, 87, 364, 64}, {2266, 288, 364, 65}, {2266, 360, 390, 57}, {2266, 360, 394, 52},
      {2266, 567, 385, 63}, {2266, 568, 393, 51}, {2267, 87, 364, 64}, {2267, 282, 365, 60}, {2267, 380, 390, 57}, {2267, 380, 394, 52},
      {2267, 588, 394, 52}, {2268, 87, 364, 64}, {2268, 282, 365, 60}, {2268, 400, 383, 65}, {2268, 400, 393, 51}, {2268, 608, 382, 67},
      {2268, 608, 393, 51}, {2269, 87, 364, 63}, {2269, 282, 365, 60}, {2269, 420, 383, 65}, {2269, 420, 393, 51}, {2269, 628, 382, 66},
      {2269, 628, 393, 50}, {2270, 87, 364, 64}, {2270, 282, 365, 60}, {2270, 440, 393, 50}, {2270, 441, 385, 63}, {2270, 648, 393, 50},
      {2270, 649, 385, 63}, {2271, 87, 364, 64}, {2271, 282, 365, 60}, {2271, 459, 384, 63}, {2271, 460, 393, 51}, {2271, 668, 380, 68},
      {2271, 668, 393, 50}, {2272, 87, 364, 63}, {2272, 282, 365, 60}, {2272, 480, 384, 64}, {2272, 480, 393, 51}, {2272, 688, 381, 67},
      {2272, 688, 393, 51}, {2273, 87, 364, 64}, {2273, 282, 365, 60}, {2273, 500, 382, 66}, {2273, 500, 393, 50}, {2273, 708, 381, 67},
      {2273, 708, 393, 51}, {2274, 87, 364, 63}, {2274, 282, 365, 60}, {2274, 520, 383, 65}, {2274, 520, 394, 52}, {2274, 728, 392, 48},
      {2275, 87, 364, 63}, {2275, 282, 365, 60}, {2275, 540, 388, 60}, {2275, 540, 394, 52}, {2276, 87, 364, 63}, {2276, 282, 365, 60},
      {2276, 561, 391, 57}, {2276, 561, 394, 52}, {2277, 87, 364, 63}, {2277, 282, 365, 60}, {2277, 581, 383, 65}, {2277, 581, 394, 52},
      {2278, 87, 364, 63}, {2278, 282, 365, 60}, {2278, 601, 388, 59}, {2278, 601, 394, 52}, {2279, 87, 364, 63}, {2279, 282, 365, 60},
      {2279, 621, 381, 68}, {2279, 621, 393, 51}, {2280, 87, 364, 64}, {2280, 282, 365, 60}, {2280, 641, 393, 51}, {2280, 642, 385, 63},
      {2281, 87, 364, 64}, {2281, 282, 365, 60}, {2281, 661, 380, 68}, {2281, 661, 393, 50}, {2282, 87, 364, 63}, {2282, 282, 365, 60},
      {2282, 681, 380, 68}, {2282, 681, 393, 50}, {2283, 87, 364, 63}, {2283, 282, 365, 60}, {2283, 701, 393, 50}, {2283, 702, 383, 65},
      {2284, 87, 364, 63}, {2284, 282, 365, 60}, {2284, 721, 393, 50}, {2285, 87, 364, 63}, {2285, 282, 365, 60}, {2286, 87, 364, 63},
      {2286, 282, 365, 60}, {2287, 87, 364, 63}, {2287, 282, 365, 60}, {2288, 87, 364, 64}, {2288, 282, 365, 60}, {2289, 87, 364, 64},
      {2289, 282, 365, 60}, {2290, 87, 364, 63}, {2290, 282, 365, 60}, {2291, 87, 364, 63}, {2291, 282, 365, 60}, {2291, 675, 349, 51},
  };
  std::vector<WheelWithTime> wheels;
  std::size_t inPlay = 0;
  for (const auto& [frame, x, y, size] : seen) {
    wheels.push_back({frame, x, y, size, 50.0, false, 1});
    inPlay += y + size / 2 >= 418;
  }
  tro::WheelDetectionInfo region;
  region.rect = {0, 317, 752, 162};
  tbf::PImage image;
  std::vector<WheelWithTime> kept;
  ASSERT_EQ(filterWheelsXY(image, kept, wheels, ImagePreparationParams{}, XYFilterParams{}, region, 418, false), 0);
  EXPECT_EQ(inPlay, 77u);
  EXPECT_EQ(kept.size(), inPlay);
}

}  // namespace

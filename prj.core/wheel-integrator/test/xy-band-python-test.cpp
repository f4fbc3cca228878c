// The XY filter's band against a Python re-derivation on 200 random lines of wheels with scattered
// false candidates: the test finds the Hough line of the weighted, row-averaged XY image with the
// image library's own transform, peak search and line mapping; Python draws the band from that
// line and keeps the candidates between its edges. Every wheel sits in a cell of its own, so the
// visit image is 1 on those cells, and all candidates lie within 60 frames, so that the trailer
// rule (kept and other candidates far apart in time) never widens the band. Skipped where /usr/bin/python3 with numpy is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "nyrimgprc/fht.h"
#include "nyrimgprc/filter.h"
#include "python-oracle.h"
#include "test-support/opencv.h"
#include "test-support/temp-dir.h"
#include "wheel-integrator/wheel-filter.h"

namespace {

using namespace tro::wi;
using wi_test::PutValue;

TEST(XyBandPython, TwoHundredRandomLinesAgree) {
  const std::string script = wi_test::OracleScript("xy_band_python.py");
  if (script.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  tro_test::TempDir dir;
  const std::string casesPath = (dir.path() / "cases.bin").string();
  std::ofstream out(casesPath, std::ios::binary);
  std::mt19937 random(86);
  const XYFilterParams params;
  const double s = params.xy_data_downscale_rate;
  constexpr int kCases = 200, kWidth = 640, kHeight = 160, kSize = 60;
  for (int k = 0; k < kCases; ++k) {
    tro::WheelDetectionInfo info;
    const int rx = std::uniform_int_distribution<int>(0, 100)(random), ry = std::uniform_int_distribution<int>(0, 300)(random);
    info.rect = {rx, ry, kWidth, kHeight};
    const int wxy = static_cast<int>(kWidth * s), hxy = static_cast<int>(kHeight * s);
    const double base = std::uniform_real_distribution<double>(30, 130)(random);
    const double slope = std::uniform_real_distribution<double>(-0.1, 0.1)(random);
    std::set<std::pair<int, int>> cells;
    std::vector<WheelWithTime> wheels;
    cv::Mat xy(hxy, wxy, CV_32F, cv::Scalar(0));
    auto add = [&](int x, int y, int frame) {
      const int c = static_cast<int>((x - rx) * s), r = static_cast<int>((y - ry) * s);
      if (c < 0 || r < 0 || c >= wxy || r >= hxy || !cells.insert({c, r}).second) return;
      xy.at<float>(r, c) = 1.0f + 0.5f * static_cast<float>(r);
      WheelWithTime w;
      w.x = x, w.y = y, w.frame = frame, w.size = kSize, w.score = 1.0, w.type = 0;
      wheels.push_back(w);
    };
    for (int i = 0; i < 60; ++i) {
      const int x = rx + 10 * i + std::uniform_int_distribution<int>(0, 3)(random);
      add(x, ry + static_cast<int>(base + slope * (x - rx)) + std::uniform_int_distribution<int>(-2, 2)(random), 1000 - i);
    }
    for (int i = 0; i < 12; ++i)
      add(rx + std::uniform_int_distribution<int>(0, kWidth - 1)(random), ry + std::uniform_int_distribution<int>(0, kHeight - 1)(random),
          941 + std::uniform_int_distribution<int>(0, 59)(random));

    tbf::PImage image;
    std::vector<WheelWithTime> kept;
    ASSERT_EQ(filterWheelsXY(image, kept, wheels, ImagePreparationParams{}, params, info, 0, false), 0) << k;
    // The Hough line of the weighted and row-averaged visit image.
    DizImg xyImg = tro_test::WrapMat(xy);
    const float zero = 0.0f;
    ASSERT_EQ(AverFilterImage(&xyImg, &xyImg, 0, static_cast<int>(params.average_filter_wing_size * s), BO_CONSTANT, &zero), 0);
    DizImg hough{};
    ASSERT_EQ(CloneFHTDizImagePrototype(&hough, &xyImg, TYP_REAL32, ARO_45_135, AO_ALLOCATE), NO_ERRORS);
    ASSERT_EQ(FastHoughTransform(&hough, &xyImg, ARO_45_135, COOP_ADD, HDO_DESKEW), 0);
    int hx = 0, hy = 0;
    ASSERT_EQ(DizImg_FindMax_And_Alter_Image(&hough, &hx, &hy), 0);
    FreeDizImage(&hough);
    HoughLine line{};
    ASSERT_EQ(HoughPoint2Line(&line, HoughPoint{hx, hy}, &xyImg, ARO_45_135, HDO_DESKEW, HLF_UNCLIPPED), 0);
    ASSERT_NE(line.x1, line.x0);

    const DizImg* processed = *image;
    ASSERT_EQ(processed->width, wxy);
    ASSERT_EQ(processed->height, hxy);
    const std::int32_t header[] = {wxy, hxy, rx, ry, kSize, static_cast<std::int32_t>(wheels.size()),
                                   static_cast<std::int32_t>(kept.size())};
    for (std::int32_t v : header) PutValue(out, v);
    PutValue(out, s);
    PutValue(out, params.adaptive_margin_parameter);
    for (std::int32_t v : {line.x0, line.y0, line.x1, line.y1}) PutValue(out, v);
    for (const WheelWithTime& w : wheels)
      for (std::int32_t v : {w.x, w.y, w.frame}) PutValue(out, v);
    for (int r = 0; r < hxy; ++r)
      out.write(reinterpret_cast<const char*>(processed->data + r * processed->stride), static_cast<std::streamsize>(wxy) * 4);
    for (const WheelWithTime& w : kept)
      for (std::int32_t v : {w.x, w.y, w.frame}) PutValue(out, v);
  }
  out.close();
  EXPECT_EQ(wi_test::RunOracle(script, casesPath), "checked " + std::to_string(kCases) + "\n");
}

}  // namespace

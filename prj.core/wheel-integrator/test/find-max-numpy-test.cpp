// The XY filter's Hough peak search against numpy on 1000 random images of small integers, where
// equal row means and equal values are common: the image squared in place, the row of the largest
// row mean and the column of the largest value in it, ties to the later row and column. Widths are
// powers of two, so that every row mean is exact in float32 and a tie is a tie for both sides.
// Skipped where /usr/bin/python3 with numpy is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include <opencv2/core.hpp>

#include "python-oracle.h"
#include "test-support/opencv.h"
#include "test-support/temp-dir.h"
#include "wheel-integrator/wheel-filter.h"

namespace {

using wi_test::PutValue;

TEST(FindMaxNumpy, ThousandRandomImagesAgree) {
  const std::string script = wi_test::OracleScript("find_max_numpy.py");
  if (script.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  tro_test::TempDir dir;
  const std::string casesPath = (dir.path() / "cases.bin").string();
  std::ofstream out(casesPath, std::ios::binary);
  std::mt19937 random(86);
  constexpr int kCases = 1000;
  for (int k = 0; k < kCases; ++k) {
    const int rows = std::uniform_int_distribution<int>(1, 40)(random);
    const int cols = 1 << std::uniform_int_distribution<int>(0, 5)(random);
    const int spread = std::uniform_int_distribution<int>(0, 3)(random);  // 0: an all-zero image
    cv::Mat img(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        img.at<float>(r, c) = static_cast<float>(std::uniform_int_distribution<int>(-spread, spread)(random));
    cv::Mat squared = img.clone();
    DizImg image = tro_test::WrapMat(squared);
    int x = 0, y = 0;
    ASSERT_EQ(tro::wi::DizImg_FindMax_And_Alter_Image(&image, &x, &y), 0);
    PutValue(out, std::int32_t{rows});
    PutValue(out, std::int32_t{cols});
    wi_test::PutRows(out, img);
    wi_test::PutRows(out, squared);
    PutValue(out, std::int32_t{x});
    PutValue(out, std::int32_t{y});
  }
  out.close();
  EXPECT_EQ(wi_test::RunOracle(script, casesPath), "checked " + std::to_string(kCases) + "\n");
}

}  // namespace

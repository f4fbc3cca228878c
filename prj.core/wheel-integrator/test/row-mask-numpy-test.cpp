// The row masks against numpy on 1000 random images: the mask is the rows whose maximum exceeds
// the threshold, the reassembled rows are img[mask], the reverse map numpy.flatnonzero(mask), the
// inverse the spreading rule re-derived in numpy, and limitRowMaskExclusions agrees with a plain
// Python loop and only ever gains kept rows. Skipped where /usr/bin/python3 with numpy is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "python-oracle.h"
#include "test-support/opencv.h"
#include "test-support/temp-dir.h"
#include "wheel-integrator/wheel-tracks.h"

namespace {

using namespace tro::wi;

using wi_test::PutValue;

void PutImageRows(std::ofstream& out, const DizImg& image) {
  for (int r = 0; r < image.height; ++r)
    out.write(reinterpret_cast<const char*>(image.data + static_cast<std::ptrdiff_t>(r) * image.stride),
              static_cast<std::streamsize>(image.width) * 4);
}

TEST(RowMaskNumpy, ThousandRandomImagesAgree) {
  const std::string script = wi_test::OracleScript("row_mask_numpy.py");
  if (script.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  tro_test::TempDir dir;
  const std::string casesPath = (dir.path() / "cases.bin").string();
  std::ofstream out(casesPath, std::ios::binary);
  std::mt19937 random(84);
  constexpr int kCases = 1000;
  for (int k = 0; k < kCases; ++k) {
    const int rows = std::uniform_int_distribution<int>(1, 40)(random);
    const int cols = std::uniform_int_distribution<int>(1, 17)(random);
    const int limit = std::uniform_int_distribution<int>(-1, 4)(random);
    // Each row gets a scale of its own, so that some rows stay under the threshold and the masks
    // have runs of every length; some images keep no row at all.
    cv::Mat img(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r) {
      const float scale = std::uniform_real_distribution<float>(0.0f, 1.0f)(random) < 0.4f ? 0.1f : 10.0f;
      for (int c = 0; c < cols; ++c) img.at<float>(r, c) = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random) * scale;
    }
    const double threshold = k % 50 == 0 ? 100.0 : std::uniform_real_distribution<double>(-0.5, 2.0)(random);
    DizImg image = tro_test::WrapMat(img);
    RowMask mask;
    ASSERT_EQ(constructRowMask(&image, threshold, mask), 0);
    RowMask limited = mask;
    limitRowMaskExclusions(limited, limit);
    DizImg compressed{};
    ReverseYMap map;
    ASSERT_EQ(reassembleMaskedRows(mask, &compressed, map, &image), 0);
    cv::Mat inverse(rows, cols, CV_32F, cv::Scalar(-99));
    DizImg full = tro_test::WrapMat(inverse);
    ASSERT_EQ(inverseReassembleMaskedRows(&full, &compressed, mask), 0);

    PutValue(out, std::int32_t{rows});
    PutValue(out, std::int32_t{cols});
    PutValue(out, std::int32_t{limit});
    PutValue(out, threshold);
    PutImageRows(out, image);
    for (bool b : mask) PutValue(out, std::uint8_t{b});
    for (bool b : limited) PutValue(out, std::uint8_t{b});
    PutValue(out, static_cast<std::int32_t>(map.size()));
    for (std::int32_t r : map) PutValue(out, r);
    PutValue(out, std::int32_t{compressed.height});
    PutImageRows(out, compressed);
    PutImageRows(out, full);
    FreeDizImage(&compressed);
  }
  out.close();
  const std::string report = wi_test::RunOracle(script, casesPath);
  EXPECT_EQ(report, "checked " + std::to_string(kCases) + "\n");
}

}  // namespace

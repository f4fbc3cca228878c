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

#include "test-support/opencv.h"
#include "test-support/temp-dir.h"
#include "wheel-integrator/wheel-tracks.h"

namespace {

using namespace tro::wi;

template <class T>
void Put(std::ofstream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutRows(std::ofstream& out, const DizImg& image) {
  for (int r = 0; r < image.height; ++r)
    out.write(reinterpret_cast<const char*>(image.data + static_cast<std::ptrdiff_t>(r) * image.stride),
              static_cast<std::streamsize>(image.width) * 4);
}

bool NumpyAvailable(std::string& script) {
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  script = std::string(sourceDir ? sourceDir : ".") + "/test/row_mask_numpy.py";
  return access("/usr/bin/python3", X_OK) == 0 && access(script.c_str(), R_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

TEST(RowMaskNumpy, ThousandRandomImagesAgree) {
  std::string script;
  if (!NumpyAvailable(script)) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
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

    Put(out, std::int32_t{rows});
    Put(out, std::int32_t{cols});
    Put(out, std::int32_t{limit});
    Put(out, threshold);
    PutRows(out, image);
    for (bool b : mask) Put(out, std::uint8_t{b});
    for (bool b : limited) Put(out, std::uint8_t{b});
    Put(out, static_cast<std::int32_t>(map.size()));
    for (std::int32_t r : map) Put(out, r);
    Put(out, std::int32_t{compressed.height});
    PutRows(out, compressed);
    PutRows(out, full);
    FreeDizImage(&compressed);
  }
  out.close();
  FILE* pipe = popen(("/usr/bin/python3 " + script + " < " + casesPath).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) report += line;
  ASSERT_EQ(pclose(pipe), 0) << report;
  EXPECT_EQ(report, "checked " + std::to_string(kCases) + "\n");
}

}  // namespace

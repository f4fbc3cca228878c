// The search's parts against independent oracles: the maxima extraction against a Python
// re-derivation on random rows, the closing against OpenCV's, and the whole search against
// random images of every kind of value (no call may hang).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nyrimgprc/morphology.h"
#include "test-support/opencv.h"
#include "test-support/temp-dir.h"
#include "wheel-integrator/find-tracks-cc.h"

namespace {

using namespace tro::wi;

// Three independent checks of the component search's parts, all driven by fixed seeds so that a
// failing index names the same input on the next run. The maxima test writes random rows to a
// binary file, runs blackoutMaxima on the same rows and compares its text lines with those a
// Python script prints for the file. Hex and FloatBits turn floats into digits for these lines, so
// a difference in a sum's last bit fails the comparison. The closing test compares CloseImage with
// OpenCV byte by byte, and the last test times findTracksCc on random input and checks what it
// answers.
std::string Hex(const void* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<const unsigned char*>(bytes)[i];
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Prints the value of the bit pattern, highest digit first: 1.0f gives "3f800000", where Hex on
// the same four bytes gives "0000803f" on a little-endian machine. The two forms are not
// interchangeable in the compared lines.
std::string FloatBits(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char text[16];
  std::snprintf(text, sizeof text, "%08x", bits);
  return text;
}

TEST(BlackoutMaximaPython, RandomRowsAgree) {
  // Without the variable the script is looked for under the current directory, as
  // ./test/blackout_python.py.
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string script = std::string(sourceDir ? sourceDir : ".") + "/test/blackout_python.py";
  // The checks run from left to right, so the numpy import is tried only when both the interpreter
  // and the script are there.
  if (access("/usr/bin/python3", X_OK) != 0 || access(script.c_str(), R_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  tro_test::TempDir dir;
  const std::string rowsPath = (dir.path() / "rows.bin").string();
  std::ofstream out(rowsPath, std::ios::binary);
  std::mt19937 random(1084);
  std::string ours;
  for (int k = 0; k < 2000; ++k) {
    // Length and wing are drawn independently, so a row can be far shorter than its window, down
    // to one value with a wing of 25.
    const int n = std::uniform_int_distribution<int>(1, 90)(random);
    const int wing = std::uniform_int_distribution<int>(1, 25)(random);
    const float threshold = std::uniform_real_distribution<float>(0.0f, 3.0f)(random);
    std::vector<float> row(static_cast<std::size_t>(n));
    // Small integers give equal maxima and exact ties often; reals give rounding in the sums.
    const bool integral = k % 3 == 0;
    for (float& v : row)
      v = integral ? static_cast<float>(std::uniform_int_distribution<int>(-2, 4)(random))
                   : std::uniform_real_distribution<float>(-1.0f, 10.0f)(random);
    // Each record is the length, the wing and the threshold at 4 bytes each, then n floats with
    // nothing in between: 372 bytes for n = 90. The script has to read this same order and these
    // same widths.
    out.write(reinterpret_cast<const char*>(&n), 4);
    out.write(reinterpret_cast<const char*>(&wing), 4);
    out.write(reinterpret_cast<const char*>(&threshold), 4);
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(4 * row.size()));
    std::vector<std::pair<std::int32_t, float>> maxima;
    blackoutMaxima(row.data(), n, threshold, wing, maxima);
    std::string line;
    // Maxima are joined in the order found, so the order is compared too. A sum of 1.0 at column
    // 12 reads "12:3f800000", and a row without maxima leaves nothing before the bar.
    for (const auto& [column, sum] : maxima) line += (line.empty() ? "" : " ") + std::to_string(column) + ":" + FloatBits(sum);
    ours += line + " | " + Hex(row.data(), 4 * row.size()) + "\n";
  }
  // Closing flushes the buffered tail; without it the script could read a file that breaks off in
  // the middle of a row.
  out.close();
  FILE* pipe = popen(("/usr/bin/python3 " + script + " < " + rowsPath).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string theirs;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) theirs.append(buffer, got);
  // A script that ends with an error fails here, before its partial output is compared.
  ASSERT_EQ(pclose(pipe), 0);
  std::istringstream a(ours), b(theirs);
  std::string lineOurs, lineTheirs;
  int row = 0;
  while (std::getline(a, lineOurs)) {
    ASSERT_TRUE(static_cast<bool>(std::getline(b, lineTheirs))) << "python stopped at row " << row;
    ASSERT_EQ(lineOurs, lineTheirs) << "row " << row;
    ++row;
  }
  EXPECT_EQ(row, 2000);
}

// The search's closing: CloseImage with horizontal wing 0 and vertical wing close_wt, repeated
// border, is OpenCV's closing with a 1 x (2 close_wt + 1) kernel and a replicated border.
TEST(CcClosing, EqualsOpenCvMorphologyClose) {
  cv::RNG rng(84);
  // Wing 0 makes a one-row kernel that changes nothing, while wing 7 spans 15 rows, more than the
  // sizes with 1 and 9 rows have, so the window there hangs over both borders at once.
  for (const int closeWt : {0, 1, 3, 7}) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(17, 9), cv::Size(127, 61), cv::Size(33, 200)}) {
      cv::Mat src(size, CV_32F);
      rng.fill(src, cv::RNG::UNIFORM, -50.0, 50.0);
      // Sparse bright points over zeros, as wheel candidates leave them in an x-t image.
      cv::Mat sparse(size, CV_32F, cv::Scalar(0));
      // The added 1 gives even the 1 x 1 image a point, as 1 / 10 is 0.
      for (int i = 0; i < size.area() / 10 + 1; ++i)
        sparse.at<float>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = rng.uniform(0.1f, 9.0f);
      for (const cv::Mat& image : {src, sparse}) {
        cv::Mat expected;
        // Rows come first in ones(), so this kernel stands upright along t and is one column wide.
        const cv::Mat kernel = cv::Mat::ones(2 * closeWt + 1, 1, CV_8U);
        cv::morphologyEx(image, expected, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        // The sparse image and its closing hold no negative value, so a pixel left unwritten would
        // show as -1.
        cv::Mat ours(size, CV_32F, cv::Scalar(-1));
        DizImg in = tro_test::WrapMat(image), out = tro_test::WrapMat(ours);
        ASSERT_EQ(CloseImage(&out, &in, 0, closeWt, BO_REPEAT), 0);
        EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0.0) << closeWt << " " << size;
        // The norm takes 0.0 and -0.0 as equal; the byte comparison tells them apart.
        EXPECT_EQ(std::memcmp(ours.data, expected.data, ours.total() * 4), 0);
      }
    }
  }
}

// Ten thousand random images, NaN, infinities, negative and huge values included, with random
// settings: every call ends (well within a second) and answers a count or a status.
TEST(FindTracksCcProperty, NoCallHangsOnRandomImages) {
  std::mt19937 random(2084);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(), 0.0f, -0.0f, 1e-45f};
  double slowest = 0.0;
  for (int k = 0; k < 10000; ++k) {
    // Only where k is a multiple of 97 may the height be 0, and only at multiples of 89 the width,
    // so empty images occur but stay rare.
    const int rows = std::uniform_int_distribution<int>(k % 97 == 0 ? 0 : 1, 60)(random);
    const int cols = std::uniform_int_distribution<int>(k % 89 == 0 ? 0 : 1, 80)(random);
    cv::Mat image(rows, cols, CV_32F);
    // Kind 0 is dense noise, kind 1 about nine tenths zeros with values up to 1e33 in size, and
    // kinds 2 and 3 replace about one value in ten by a special one.
    const int kind = k % 4;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        float v = std::uniform_real_distribution<float>(-1e3f, 1e3f)(random);
        if (kind == 1) v = std::uniform_real_distribution<float>(0.0f, 1.0f)(random) < 0.9f ? 0.0f : v * 1e30f;
        if (kind >= 2 && std::uniform_int_distribution<int>(0, 9)(random) == 0)
          v = specials[std::uniform_int_distribution<int>(0, 7)(random)];
        image.at<float>(r, c) = v;
      }
    }
    CcWiParams params;
    // The gap starts at 1 because a smaller one is refused with -1, which the check on the answer
    // below does not accept.
    params.mingap = std::uniform_int_distribution<int>(1, 60)(random);
    params.mintrack = std::uniform_int_distribution<int>(-5, 40)(random);
    params.close_wt = std::uniform_int_distribution<int>(0, 4)(random);
    // Multiples of 5 are tested first, so k = 35 gets -0.5 and not NaN.
    params.t0 = k % 5 == 0 ? -0.5 : (k % 7 == 0 ? std::nan("") : std::uniform_real_distribution<double>(0.0, 1.0)(random));
    params.rel_thres = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    params.recover_direction = k % 2 == 0;
    DizImg img = tro_test::WrapMat(image);
    double direction = 0;
    WheelTracks tracks;
    bool found = false;
    const auto start = std::chrono::steady_clock::now();
    const int answer = findTracksCc(&img, direction, tracks, found, GeneralWiParams{}, params, cols / 2);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, seconds);
    ASSERT_LT(seconds, 1.0) << "image " << k;
    // -4 reports a failed inner step, which random input may cause. The refusals -1 and -3 would
    // mean that the image was never searched.
    ASSERT_TRUE(answer >= 0 || answer == -4) << "image " << k << " answered " << answer;
    if (answer >= 0) {
      // The direction started at 0, so this also shows that the search wrote it.
      ASSERT_TRUE(direction == 1.0 || direction == -1.0);
      for (const auto& track : tracks.tracks) ASSERT_FALSE(track.points.empty());
    }
  }
  RecordProperty("slowest_call_seconds", std::to_string(slowest));
}

}  // namespace

// The angle images against numpy's arccos and arctan2 on values across the whole domain, the
// edges and the special values included: within one unit in the last place of numpy's double
// precision result rounded to float, and within numpy's own float32 error (its single-precision
// kernels trade up to a few units in the last place for speed, so they are no 1-ulp oracle).
// Skipped where /usr/bin/python3 with numpy is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ruvoimgprc/image-arithmetics.h"
#include "test-support/temp-dir.h"

namespace {

uint32_t BitsOf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

float FromBits(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Distance in representable floats (same-sign ordering); 0 for two NaNs.
int64_t UlpDistance(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
  auto ordered = [](float x) {
    const int64_t bits = BitsOf(x);
    return bits & 0x80000000 ? -(bits & 0x7FFFFFFF) : bits;
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// numpy's float32 result and its float64 result rounded to float32.
struct NumpyAnswer {
  float single, rounded;
};

// numpy's answers to the request lines, or nothing when numpy cannot be run.
std::vector<NumpyAnswer> AskNumpy(const std::string& requests) {
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string script = std::string(sourceDir ? sourceDir : ".") + "/test/angles_numpy.py";
  if (access("/usr/bin/python3", X_OK) != 0 || access(script.c_str(), R_OK) != 0) return {};
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) return {};
  tro_test::TempDir dir;
  const std::string input = (dir.path() / "requests.txt").string();
  std::ofstream(input) << requests;
  FILE* pipe = popen(("/usr/bin/python3 " + script + " < " + input).c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<NumpyAnswer> answers;
  char line[64];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char* end = nullptr;
    const auto single = static_cast<uint32_t>(std::strtoul(line, &end, 16));
    const auto rounded = static_cast<uint32_t>(std::strtoul(end, nullptr, 16));
    answers.push_back({FromBits(single), FromBits(rounded)});
  }
  pclose(pipe);
  return answers;
}

// numpy's float32 kernels were measured up to 3 units in the last place from the correctly rounded
// result (arccos 2, arctan2 3), plus the one unit our own results may be off.
constexpr int64_t kNumpySingleUlps = 4;

std::vector<float> Samples(float lo, float hi, int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(lo, hi);
  std::vector<float> values;
  for (int i = 0; i < count; ++i) values.push_back(uniform(random));
  return values;
}

TEST(AngleImages, AcosWithinOneUlpOfNumpy) {
  std::vector<float> inputs = Samples(-1.0f, 1.0f, 4000, 1);
  for (const float special : {-1.0f, 1.0f, 0.0f, -0.0f, 0.5f, -0.5f, 1e-8f, -1e-30f, 0.99999994f, -0.99999994f,
                              1.0000001f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()})
    inputs.push_back(special);
  std::string requests;
  char line[64];
  for (const float x : inputs) {
    std::snprintf(line, sizeof line, "acos %08x\n", BitsOf(x));
    requests += line;
  }
  const std::vector<NumpyAnswer> expected = AskNumpy(requests);
  if (expected.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  ASSERT_EQ(expected.size(), inputs.size());
  std::vector<float> src = inputs, dst(inputs.size());
  DizImg s{}, d{};
  ASSERT_EQ(WrapSolidBufferWithDizImage(&s, src.data(), static_cast<int>(src.size()), 1, 1, TYP_REAL32), 0);
  ASSERT_EQ(WrapSolidBufferWithDizImage(&d, dst.data(), static_cast<int>(dst.size()), 1, 1, TYP_REAL32), 0);
  ASSERT_EQ(ruvo::acosImage(&d, &s), 0);
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_LE(UlpDistance(dst[i], expected[i].rounded), 1) << "acos(" << inputs[i] << ") = " << dst[i];
    ASSERT_LE(UlpDistance(dst[i], expected[i].single), kNumpySingleUlps) << "acos(" << inputs[i] << ") = " << dst[i];
  }
}

TEST(AngleImages, Atan2WithinOneUlpOfNumpy) {
  const std::vector<float> ys = Samples(-100.0f, 100.0f, 3000, 2), xs = Samples(-100.0f, 100.0f, 3000, 3);
  std::vector<float> pairs;
  for (size_t i = 0; i < ys.size(); ++i) pairs.insert(pairs.end(), {ys[i], xs[i]});
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {0, 0}, {-0.0f, -0.0f}, {0.0f, -0.0f}, {1e-30f, 1e30f},
                               {inf, inf}, {-inf, 1}, {1, -inf}, {3, 4}, {-1e-40f, 2}};
  for (const auto& s : specials) pairs.insert(pairs.end(), {s[0], s[1]});
  std::string requests;
  char line[64];
  for (size_t i = 0; i < pairs.size(); i += 2) {
    std::snprintf(line, sizeof line, "atan2 %08x %08x\n", BitsOf(pairs[i]), BitsOf(pairs[i + 1]));
    requests += line;
  }
  const std::vector<NumpyAnswer> expected = AskNumpy(requests);
  if (expected.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  const int count = static_cast<int>(pairs.size() / 2);
  ASSERT_EQ(static_cast<int>(expected.size()), count);
  std::vector<float> dst(static_cast<size_t>(count));
  DizImg s{}, d{};
  ASSERT_EQ(WrapSolidBufferWithDizImage(&s, pairs.data(), count, 1, 2, TYP_REAL32), 0);
  ASSERT_EQ(WrapSolidBufferWithDizImage(&d, dst.data(), count, 1, 1, TYP_REAL32), 0);
  ASSERT_EQ(ruvo::atan2Image(&d, &s), 0);
  for (int i = 0; i < count; ++i) {
    ASSERT_LE(UlpDistance(dst[i], expected[i].rounded), 1) << "atan2(" << pairs[2 * i] << ", " << pairs[2 * i + 1] << ")";
    ASSERT_LE(UlpDistance(dst[i], expected[i].single), kNumpySingleUlps)
        << "atan2(" << pairs[2 * i] << ", " << pairs[2 * i + 1] << ")";
  }
}

}  // namespace

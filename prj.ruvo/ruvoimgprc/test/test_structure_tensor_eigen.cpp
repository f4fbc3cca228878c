// The eigen data of a row's samples in vector slots against the scalar rule, bit for bit: tensors
// off and on the axes, ties, infinities, subnormals and signed zeros, every step, and a NaN that
// stops the row with the samples before it written.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ruvoimgprc/src/gradient/eigen-samples.h"
#include "test-support/line-lengths.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Row {
  std::vector<float> vx, vy, an;
  int status = 0;
};

Row Eigen(bool vector, const std::vector<float>& jxx, const std::vector<float>& jxy, const std::vector<float>& jyy,
          int step) {
  const size_t width = jxx.size();
  Row row{std::vector<float>(width, -5.0f), std::vector<float>(width, -5.0f), std::vector<float>(width, -5.0f)};
  const int w = static_cast<int>(width);
  row.status = vector ? ruvo::detail::EigenSamples<true>(row.vx.data(), row.vy.data(), row.an.data(), jxx.data(),
                                                         jxy.data(), jyy.data(), w, step)
                      : ruvo::detail::EigenSamples<false>(row.vx.data(), row.vy.data(), row.an.data(), jxx.data(),
                                                          jxy.data(), jyy.data(), w, step);
  return row;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void ExpectSameRows(const Row& vector, const Row& scalar, const char* what) {
  EXPECT_EQ(vector.status, scalar.status) << what;
  EXPECT_TRUE(SameBits(vector.vx, scalar.vx)) << what;
  EXPECT_TRUE(SameBits(vector.vy, scalar.vy)) << what;
  EXPECT_TRUE(SameBits(vector.an, scalar.an)) << what;
}

TEST(EigenSamples, VectorSlotsGiveTheScalarBits) {
  const float special[] = {0.0f, -0.0f, 1.0f, 2.0f, -1.0f, 1e-40f, 1e-20f, 1e20f, 3e38f, kInf, -kInf, 0.5f};
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(std::size(special)) - 1);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Half the elements from the special values (ties and zeros of b among them), half random.
  const auto element = [&] {
    const int k = pick(random);
    return k < static_cast<int>(std::size(special)) ? special[k] : unit(random);
  };
  for (const int width : tro_test::kLineLengths) {
    for (const int step : {1, 2, 3}) {
      std::vector<float> jxx(static_cast<size_t>(width)), jxy(jxx), jyy(jxx);
      for (int x = 0; x < width; ++x) {
        jxx[x] = element();
        jxy[x] = element();
        jyy[x] = x % 4 == 0 ? jxx[x] : element();
      }
      ExpectSameRows(Eigen(true, jxx, jxy, jyy, step), Eigen(false, jxx, jxy, jyy, step), "finite and infinite");
      // A NaN off the diagonal in the middle of a vector step.
      if (width > 13) {
        jxy[static_cast<size_t>(13 / step * step)] = kNaN;
        const Row vector = Eigen(true, jxx, jxy, jyy, step);
        ExpectSameRows(vector, Eigen(false, jxx, jxy, jyy, step), "NaN");
        EXPECT_EQ(vector.status, -1);
      }
    }
  }
}

}  // namespace

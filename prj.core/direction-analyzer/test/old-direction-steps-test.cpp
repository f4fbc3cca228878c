/*
 * Feeds small hand-made images and one-row histograms to single steps of the old direction
 * analyzer and compares the output with values that can be worked out on paper. A histogram of N
 * bins has speed 0 in the middle, so a bin's index is its speed plus the half-width. The steps
 * write into images the caller owns and return 0, or a negative code when the arguments do not
 * fit. The tests share no state; only the zero-gradient test passes one step's result on to the
 * next, from the speed image to the histogram of votes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "da-test-support.h"
#include "direction-analyzer/src/old-direction-steps.h"

namespace {

namespace steps = tro::diranalyzer::steps;

// A one-row float image, one pixel per bin, which the steps take by pointer like any other image.
struct Histogram : da_test::Owned<float> {
  explicit Histogram(const std::vector<float>& values) : Owned(static_cast<int>(values.size()), 1, 1, TYP_REAL32) {
    pixels = values;
    // Assigning the vector may move its buffer, so the header has to be pointed at the new
    // storage, or the steps would read and write the old one.
    header.data = reinterpret_cast<std::uint8_t*>(pixels.data());
  }
};

constexpr steps::SpeedBins kFiveBins{-2, 2};  // bins -2 .. 2, index 2 is the zero bin

// The returned speed is the index minus the zero bin's index: in {0, 1.6, 0, 0, 0} the peak at
// index 1 gives 1 - 2 = -1. The threshold is strict, and a histogram without a usable peak still
// succeeds, with speed and weight 0.
TEST(OldDirectionSteps, LocalMaxSkipsZeroAndEndBinsNeedsThresholdAndPrefersLowerSpeed) {
  struct Case {
    std::vector<float> h;
    steps::SpeedBins bins;
    std::int32_t speed;
    float weight;
  };
  const Case cases[] = {
      {{9, 1, 0, 1, 9}, kFiveBins, 0, 0.0f},          // only the end bins are high
      {{0, 1, 9, 1, 0}, kFiveBins, 0, 0.0f},          // the zero bin is never a speed
      {{0, 1.5f, 0, 0, 0}, kFiveBins, 0, 0.0f},       // not above 1.5
      {{0, 1.6f, 0, 0, 0}, kFiveBins, -1, 1.6f},
      {{0, 3, 0, 3, 0}, kFiveBins, -1, 3.0f},         // equal heights: the lower speed
      {{0, 2, 0, 5, 0}, kFiveBins, 1, 5.0f},
      {{0, 0, 4, 4, 3, 0, 0}, {-3, 3}, 0, 0.0f},      // plateau 4, 4: index 3 is bin 0, index 2 not above
      {{0, 0, 0, 4, 4, 3, 0}, {-3, 3}, 1, 4.0f},      // plateau: the later of two equal bins
  };
  for (const auto& c : cases) {
    Histogram h(c.h);
    // 77 is no expected result, so a step that returned 0 without writing its outputs would fail
    // here.
    std::int32_t speed = 77;
    float weight = 77;
    ASSERT_EQ(steps::calcLocalMaxSpeed(&h, c.bins, 1.5, speed, weight), 0);
    EXPECT_EQ(speed, c.speed) << c.h[1] << ' ' << c.h[3];
    EXPECT_EQ(weight, c.weight);
  }
  // Three pixels cannot hold the five bins of -2 .. 2, so the call is refused with -1.
  Histogram wrongWidth({0, 0, 0});
  std::int32_t speed = 0;
  float weight = 0;
  EXPECT_EQ(steps::calcLocalMaxSpeed(&wrongWidth, kFiveBins, 1.5, speed, weight), -1);
}

// Each bin loses the height of its mirror bin and stops at 0, while the middle bin of an odd width
// stays as it is.
TEST(OldDirectionSteps, FilterLeavesOnlyTheExcessOfOneSide) {
  Histogram symmetric({1, 2, 3, 7, 3, 2, 1});
  ASSERT_EQ(steps::filterHistogram(&symmetric), 0);
  EXPECT_EQ(symmetric.pixels, (std::vector<float>{0, 0, 0, 7, 0, 0, 0}));
  // Index 1 keeps 5 - 2 = 3 and index 4 keeps 4 - 1 = 3. Both bins of a pair must be read before
  // either is written: with index 0 already lowered to 0, index 4 would come out as 4.
  Histogram lopsided({1, 5, 0, 2, 4});
  ASSERT_EQ(steps::filterHistogram(&lopsided), 0);
  EXPECT_EQ(lopsided.pixels, (std::vector<float>{0, 3, 0, 0, 3}));
  // An even width has no middle bin, so all four belong to a pair: 3 - 1 = 2 and 5 - 2 = 3 remain
  // on the right.
  Histogram even({2, 1, 3, 5});
  ASSERT_EQ(steps::filterHistogram(&even), 0);
  EXPECT_EQ(even.pixels, (std::vector<float>{0, 0, 2, 3}));
}

TEST(OldDirectionSteps, ShiftMakesAGlobalBrightnessStepVanish) {
  // A step of 0.25 everywhere, a few moving pixels elsewhere, with g = 100.
  da_test::Owned<float> dt(40, 6, 1, TYP_REAL32, 0.25f);
  dt.at(5, 1) = -0.3f;
  dt.at(6, 2) = 0.9f;
  // 201 bins of 1/100 cover -1 .. 1 with 0 at index 100, so the step of 0.25 falls in bin 100 + 25
  // = 125.
  Histogram hist(std::vector<float>(201, 0.0f));
  da_test::Owned<float> dif(40, 6, 1, TYP_REAL32);
  ASSERT_EQ(steps::shiftDtImg(&dt, &hist, &dif), 0);
  // 240 pixels less 12 in the two outer columns and 2 moving ones leave 226. The count is of the
  // values before the shift.
  EXPECT_EQ(hist.pixels[125], 40 * 6 - 6 * 2 - 2.0f);  // the outer columns do not count
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 40; ++x) {
      if (!(x == 5 && y == 1) && !(x == 6 && y == 2)) {
        ASSERT_EQ(dt.at(x, y), 0.0f) << x << ',' << y;
      }
    }
  // The shift applies to moving pixels too: -0.3 - 0.25 = -0.55.
  EXPECT_FLOAT_EQ(dt.at(5, 1), -0.55f);
  // Truncation towards zero: -0.009 and 0.009 both land in the middle bin.
  da_test::Owned<float> small(4, 1, 1, TYP_REAL32);
  small.pixels = {0.0f, -0.009f, 0.009f, 0.0f};
  Histogram counts(std::vector<float>(201, 0.0f));
  ASSERT_EQ(steps::calcHist(&counts, &small), 0);
  // The two outer pixels are 0 and would also land in bin 100, so 2 rather than 4 shows that they
  // are left out.
  EXPECT_EQ(counts.pixels[100], 2.0f);
  float shft = 1;
  // A single bin is its own middle, so its peak means no shift, and the 1 put in beforehand must
  // be overwritten.
  Histogram single({5});
  ASSERT_EQ(steps::findHistMax(shft, &single), 0);
  EXPECT_EQ(shft, 0.0f);
}

// The gradient is half the forward difference of prev + cur. The last column has no right
// neighbour and holds the plain sum, not halved, so it is no gradient.
TEST(OldDirectionSteps, GradientOfTheSumKeepsTheLastColumn) {
  constexpr int kWidth = 17;  // both sides of the vector steps
  da_test::Owned<float> prev(kWidth, 2, 1, TYP_REAL32), cur(kWidth, 2, 1, TYP_REAL32), dx(kWidth, 2, 1, TYP_REAL32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < kWidth; ++x) {
      prev.at(x, y) = static_cast<float>(x * x) * 0.01f + y;
      cur.at(x, y) = static_cast<float>(3 * x) * 0.1f;
    }
  ASSERT_EQ(steps::calcDxImg(&dx, &prev, &cur), 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x + 1 < kWidth; ++x) {
      const float s0 = prev.at(x, y) + cur.at(x, y), s1 = prev.at(x + 1, y) + cur.at(x + 1, y);
      // Exact comparison: the step has to add the frames first and then subtract and halve, since
      // another order could round differently.
      ASSERT_EQ(dx.at(x, y), (s1 - s0) * 0.5f) << x;
    }
    EXPECT_EQ(dx.at(kWidth - 1, y), prev.at(kWidth - 1, y) + cur.at(kWidth - 1, y));
  }
  // One column less than the other images is enough for -4, from both the gradient and the
  // temporal difference.
  da_test::Owned<float> narrow(kWidth - 1, 2, 1, TYP_REAL32);
  EXPECT_EQ(steps::calcDxImg(&dx, &narrow, &cur), -4);
  EXPECT_EQ(steps::calcDtImg(&dx, &narrow, &cur), -4);
}

TEST(OldDirectionSteps, ZeroGradientNeverVotes) {
  // dt / dx: 0.1 / 0 (inf), 0 / 0 (NaN), 1e30 / 1e-30 (beyond int32), -0.1 / 0.05 (4 bins).
  da_test::Owned<float> dt(5, 1, 1, TYP_REAL32), dx(5, 1, 1, TYP_REAL32), quotient(5, 1, 1, TYP_REAL32);
  da_test::Owned<std::int32_t> v(5, 1, 1, TYP_INT32);
  dt.pixels = {0.1f, 0.0f, 1e30f, -0.1f, 0.0f};
  dx.pixels = {0.0f, 0.0f, 1e-30f, 0.05f, 1.0f};
  ASSERT_EQ(steps::calcVImg(&v, &dt, &dx, &quotient, 0.5), 0);
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(v.pixels, (std::vector<std::int32_t>{kMin, kMin, kMin, 4, 0}));
  Histogram hist(std::vector<float>(81, 0.0f));
  // The zero-gradient pixel of bin 4 would vote were the gradient not below the threshold.
  dx.pixels = {0.0f, 0.0f, 1.0f, 0.05f, 1.0f};
  ASSERT_EQ(steps::calcHistogram(&hist, &dx, &dt, &v, {-40, 40}, 0.005), 0);
  // Bin 4 is index 40 + 4 = 44, and its vote of 0.1 is the size of that pixel's dt.
  for (int i = 0; i < 81; ++i) EXPECT_EQ(hist.pixels[i], i == 44 ? 0.1f : 0.0f) << i;
  // The speed image still says 4 for this pixel, so only the gradient threshold can drop the vote.
  // The 0.1 from the previous call must be gone as well.
  dx.pixels[3] = 0.0f;
  ASSERT_EQ(steps::calcHistogram(&hist, &dx, &dt, &v, {-40, 40}, 0.005), 0);
  EXPECT_EQ(hist.pixels[44], 0.0f);
}

// Builds a pack from (x, rejected) pairs, giving all its wheels the same score.
tro::PWheelPack Pack(std::vector<std::pair<int, bool>> wheels, double score = 1.0) {
  auto pack = std::make_shared<tro::WheelPack>();
  for (const auto& [x, rejected] : wheels) {
    tro::Wheel w;
    w.x = x;
    w.score = score;
    w.rejected = rejected;
    pack->wheels.push_back(w);
  }
  return pack;
}

TEST(OldDirectionSteps, WheelHistogramSkipsRejectedTruncatesAndSkipsFarDisplacements) {
  // Filled with 5 so that bins not cleared before voting would show up.
  Histogram hist(std::vector<float>(81, 5.0f));
  // 0.25 / 0.5: a displacement of d pixels is bin trunc(d / 2).
  const auto prev = Pack({{100, false}, {300, true}}, 0.5);
  // A pair votes with the product of its scores, 0.5 x 0.8 = 0.4. The rejected wheel at 101 would
  // otherwise vote in bin 0, and the ones at 2000000000 and -500 fall far outside the 81 bins.
  const auto curr = Pack({{107, false}, {95, false}, {101, true}, {2000000000, false}, {-500, false}}, 0.8);
  ASSERT_EQ(steps::calcWheelsHistogram(prev, curr, &hist, {-40, 40}, 0.25, 0.5), 0);
  std::vector<float> expected(81, 0.0f);
  expected[40 + 3] = 0.4f;   // 7 px: 3.5 -> 3
  expected[40 - 2] = 0.4f;   // -5 px: -2.5 -> -2
  EXPECT_EQ(hist.pixels, expected);
  // A missing or empty pack is no error: the call returns 0 and the histogram holds no votes.
  ASSERT_EQ(steps::calcWheelsHistogram(nullptr, curr, &hist, {-40, 40}, 0.25, 0.5), 0);
  EXPECT_EQ(hist.pixels, std::vector<float>(81, 0.0f));
  ASSERT_EQ(steps::calcWheelsHistogram(prev, std::make_shared<tro::WheelPack>(), &hist, {-40, 40}, 0.25, 0.5), 0);
  EXPECT_EQ(hist.pixels, std::vector<float>(81, 0.0f));
}

// The median here is only a side, -1, 0 or 1, taken from the larger of the two half sums.
// Confidence divides that side's outer sum by the other's, with 1e-9 added to both so that two
// empty sides give 1 and not 0 / 0; side 0 gives 0.
TEST(OldDirectionSteps, MedianSideAndConfidenceOnHandMadeHistograms) {
  struct Case {
    std::vector<float> h;
    std::int32_t median;
    double confidence;  // of the median's side
  };
  const Case cases[] = {
      // 9 bins, c = 4: low sums 0..3, high 5..8; confidence leaves 2..6 out.
      {{1, 0, 0, 0, 9, 0, 0, 0, 3}, 1, (1e-9 + 3) / (1e-9 + 1)},
      {{2, 1, 0, 0, 9, 0, 0, 0, 1}, -1, (1e-9 + 3) / (1e-9 + 1)},
      {{1, 0, 0, 0, 9, 0, 0, 0, 1}, 0, 0.0},
      {{0, 0, 0, 5, 9, 0, 0, 0, 0}, -1, 1e-9 / 1e-9},  // only inside the five middle bins
      // 5 bins (N below 6): no bin lies outside the middle five.
      {{0, 0, 1, 4, 0}, 1, 1.0},
      {{3, 0, 1, 0, 0}, -1, 1.0},
  };
  for (const auto& c : cases) {
    Histogram h(c.h);
    std::int32_t median = 99;
    ASSERT_EQ(steps::calcMedianSpeed(&h, median), 0);
    EXPECT_EQ(median, c.median);
    EXPECT_DOUBLE_EQ(steps::getConfidence(&h, median), c.confidence) << c.h.size();
  }
  // Asked about the weaker side, the confidence is the inverse ratio, about 1/3 instead of 3.
  Histogram h({1, 0, 0, 0, 9, 0, 0, 0, 3});
  EXPECT_DOUBLE_EQ(steps::getConfidence(&h, -1), (1e-9 + 1) / (1e-9 + 3));
}

// Averages down each column: the first holds 0, 3, 6, 9, so 18 / 4 = 4.5. The 7s already in the
// line must not enter the mean.
TEST(OldDirectionSteps, AverageByLines) {
  da_test::Owned<float> rows(3, 4, 1, TYP_REAL32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) rows.at(x, y) = static_cast<float>(y * 3 + x);
  Histogram line({7, 7, 7});
  ASSERT_EQ(steps::calcAverageImgByLines(&line, &rows), 0);
  EXPECT_EQ(line.pixels, (std::vector<float>{4.5f, 5.5f, 6.5f}));
  EXPECT_EQ(steps::calcAverageImgByLines(&line, nullptr), -1);
}

}  // namespace

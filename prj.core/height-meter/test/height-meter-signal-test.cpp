// The height signal: storing points under a bound, the last point, and the median filter of the
// tops against its examples and against a sort-based reference on random signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "height-meter/height-meter-signal.h"
#include "hm-test-support.h"

namespace {

// Goes through put, so the flags are clear and the frame numbers rise with the input order.
// frameStep has to be positive: with 0, each put would overwrite the same frame.
HeightMeterSignal SignalOfTops(const std::vector<int>& tops, int firstFrame = 100, int frameStep = 1) {
  HeightMeterSignal signal;
  int frame = firstFrame;
  for (const int top : tops) {
    signal.put(frame, top);
    frame += frameStep;
  }
  return signal;
}


// The filter as written out: sort each window and take its middle, or the truncated mean of the
// two middle values computed in long double.
std::vector<int> ReferenceMedians(const std::vector<int>& tops, int n) {
  // The window is i - n to i + n, clipped to the signal. Positions are long long, so even n =
  // INT_MIN or INT_MAX cannot overflow the bounds.
  std::vector<int> out;
  const long long count = static_cast<long long>(tops.size());
  for (long long i = 0; i < count; ++i) {
    const long long lo = std::max(i - n, 0LL);
    const long long hi = std::min(i + n, count - 1);
    // A negative n puts the lower bound above the upper one. The window is then empty and its
    // median counts as 0.
    if (lo > hi) {
      out.push_back(0);
      continue;
    }
    // Values are widened so that the sum of two middle tops near INT_MAX or INT_MIN stays exact
    // before it is halved.
    std::vector<long long> window(tops.begin() + lo, tops.begin() + hi + 1);
    std::sort(window.begin(), window.end());
    const std::size_t c = window.size();
    if (c % 2 == 1) {
      out.push_back(static_cast<int>(window[c / 2]));
    } else {
      const long double mean = static_cast<long double>(window[c / 2 - 1] + window[c / 2]) / 2;
      // The cast drops the fraction toward zero: for -7 and 4 the sum is -3, the mean -1.5 and the
      // result -1.
      out.push_back(static_cast<int>(mean));
    }
  }
  return out;
}

TEST(HeightMeterSignal, PutStoresAPointWithClearedFlagsUnderTheBound) {
  HeightMeterSignal signal;
  // Written directly with both flags set, so the check below shows that put replaces the whole
  // point and not just its top.
  signal.points[7] = HeightMeterPoint{7, 3, true, true};
  signal.put(7, 40);
  ASSERT_EQ(signal.points.size(), 1u);
  EXPECT_EQ(signal.points.at(7), (HeightMeterPoint{7, 40, false, false}));

  HeightMeterSignal bounded;
  bounded.maxSize = 3;
  for (int frame = 1; frame <= 3; ++frame) bounded.put(frame, frame * 10);
  bounded.put(3, 99);  // the lowest frame goes first, then frame 3 is overwritten
  ASSERT_EQ(bounded.points.size(), 2u);
  EXPECT_EQ(bounded.points.begin()->first, 2);
  EXPECT_EQ(bounded.points.at(3).yTop, 99);
  // Frames 2 and 3 are left, so frame 4 still fits. Frame 5 meets a full signal and pushes out
  // frame 2, leaving 99, 5 and 6.
  bounded.put(4, 5);
  bounded.put(5, 6);
  EXPECT_EQ(hm_test::Tops(bounded), (std::vector<int>{99, 5, 6}));
}

TEST(HeightMeterSignal, LastIsTheHighestFrameOrAnOutOfRangePoint) {
  const HeightMeterSignal empty;
  EXPECT_EQ(empty.getLast(), (HeightMeterPoint{0, 0, true, true}));
  HeightMeterSignal signal;
  // The highest frame goes in first, so an answer based on insertion order would fail here.
  signal.put(30, 8);
  signal.put(10, 2);
  signal.points[20] = HeightMeterPoint{20, 4, true, false};
  EXPECT_EQ(signal.getLast(), (HeightMeterPoint{30, 8, false, false}));
}

// With n = 1 the tops 10, 50, 20, 30 have the windows {10, 50}, {10, 50, 20}, {50, 20, 30} and
// {20, 30}, giving 30, 20, 30, 25. Medians come from the unfiltered tops: with the first result
// already written back, the second window would be {30, 50, 20} and give 30.
TEST(HeightMeterSignal, MedianFilterExamples) {
  struct Case {
    std::vector<int> tops;
    int n;
    std::vector<int> expected;
  } const cases[] = {
      {{10, 50, 20, 30}, 1, {30, 20, 30, 25}},
      {{10, 50, 20, 30}, 0, {10, 50, 20, 30}},
      {{10, 50, 20, 30}, -1, {0, 0, 0, 0}},
      {{10, 50, 20, 30}, INT_MIN, {0, 0, 0, 0}},
      {{10, 50, 20, 30}, INT_MAX, {25, 25, 25, 25}},
      {{}, 3, {}},
      {{-7, 4}, 1, {-1, -1}},  // -1.5 truncated toward zero
      {{INT_MAX, INT_MAX - 2}, 1, {INT_MAX - 1, INT_MAX - 1}},
      {{INT_MIN, INT_MIN + 1}, 5, {INT_MIN + 1, INT_MIN + 1}},  // toward zero, not down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << ", " << c.tops.size() << " tops");
    HeightMeterSignal signal = SignalOfTops(c.tops);
    signal.medianFilterYTop(c.n);
    EXPECT_EQ(hm_test::Tops(signal), c.expected);
  }
}

// Windows count positions, not frame numbers, so the gaps between 4, 9 and 12 don't matter.
// Flagged points take part like the others: {10, 50} gives 30, {10, 50, 20} gives 20 and {50, 20}
// gives 35.
TEST(HeightMeterSignal, MedianFilterKeepsFramesAndFlags) {
  HeightMeterSignal signal;
  signal.points[4] = HeightMeterPoint{4, 10, true, false};
  signal.points[9] = HeightMeterPoint{9, 50, false, true};
  signal.points[12] = HeightMeterPoint{12, 20, true, true};
  signal.zoneCenterX = 321;
  signal.medianFilterYTop(1);
  EXPECT_EQ(signal.points.at(4), (HeightMeterPoint{4, 30, true, false}));
  EXPECT_EQ(signal.points.at(9), (HeightMeterPoint{9, 20, false, true}));
  EXPECT_EQ(signal.points.at(12), (HeightMeterPoint{12, 35, true, true}));
  EXPECT_EQ(signal.zoneCenterX, 321);
}

TEST(HeightMeterSignal, MedianFilterMatchesASortOfEachWindowOnRandomSignals) {
  std::mt19937 random(20240131);
  // Length 0 is included, so the empty signal is tested as well, and the widths below include
  // negative ones.
  std::uniform_int_distribution<int> lengths(0, 60);
  std::uniform_int_distribution<int> widths(-2, 9);
  std::uniform_int_distribution<int> wide(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int> rows(0, 480);
  std::uniform_int_distribution<int> steps(1, 4);
  for (int round = 0; round < 1000; ++round) {
    std::vector<int> tops(static_cast<std::size_t>(lengths(random)));
    // Every fourth signal spans the whole range, where a sum of two tops overflows 32 bits.
    for (int& top : tops) top = round % 4 == 0 ? wide(random) : rows(random);
    const int n = widths(random);
    HeightMeterSignal signal = SignalOfTops(tops, round, steps(random));
    signal.medianFilterYTop(n);
    ASSERT_EQ(hm_test::Tops(signal), ReferenceMedians(tops, n)) << "round " << round << ", n " << n;
  }
}

}  // namespace

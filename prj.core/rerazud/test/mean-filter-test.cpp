/*
 * Compares the filter's running answer with a weighted mean recomputed from the full sample
 * history, where a sample's weight falls exponentially with its age. A second test covers counts
 * too small to average.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "rerazud/delay-weighted-mean-filter.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(DelayWeightedMeanFilter, AgreesWithTheDirectFormulaOnRandomSamples) {
  // The fixed seed repeats the same engine sequence on each run.
  std::mt19937 random(67);
  std::uniform_real_distribution<double> values(0.0, 60.0);
  std::uniform_int_distribution<int> gapsUs(0, 900'000'000);  // up to 15 min between samples
  for (const int count : {2, 5, 50}) {
    for (const double alpha : {1.0 / 3600.0, 0.01, 1.0}) {
      DelayWeightedMeanFilter filter;
      filter.alpha = alpha;
      filter.count = count;
      std::vector<std::pair<double, Clock::time_point>> all;
      Clock::time_point t{};
      for (int i = 0; i < 200; ++i) {
        t += std::chrono::microseconds(gapsUs(random));
        const double v = values(random);
        all.emplace_back(v, t);
        const double got = filter.filter(v, t);
        long double sum = 0, weights = 0;
        // Starts at the oldest of the last count samples: with 8 samples and a count of 5, k runs
        // from 3 to 7.
        for (std::size_t k = all.size() > static_cast<std::size_t>(count) ? all.size() - count : 0; k < all.size(); ++k) {
          // Ages in whole milliseconds, truncated.
          const long long ageMs = std::chrono::duration_cast<std::chrono::microseconds>(t - all[k].second).count() / 1000;
          // Alpha is per second: at alpha 1.0, an age of 1500 ms weighs exp(-1.5), about 0.22.
          const long double w = std::exp(-static_cast<long double>(alpha) * ageMs / 1000.0L);
          sum += w * all[k].first;
          weights += w;
        }
        // The added 1 keeps the tolerance from vanishing for results near zero.
        ASSERT_NEAR(got, static_cast<double>(sum / weights), 1e-9 * (1 + std::fabs(got))) << count << " " << alpha << " " << i;
        ASSERT_EQ(filter.size(), std::min<std::size_t>(all.size(), count));
      }
    }
  }
}

TEST(DelayWeightedMeanFilter, CountBelowTwoPassesValuesThrough) {
  for (const int count : {1, 0, -3}) {
    DelayWeightedMeanFilter filter;
    filter.alpha = 0.5;
    filter.count = count;
    EXPECT_EQ(filter.filter(12.5, Clock::time_point{}), 12.5);
    EXPECT_EQ(filter.filter(40.0, Clock::time_point{} + std::chrono::seconds(1)), 40.0);
    // Values passed through are not stored.
    EXPECT_EQ(filter.size(), 0u);
  }
}

}  // namespace

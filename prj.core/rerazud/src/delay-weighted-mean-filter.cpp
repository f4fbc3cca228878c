/*
 * Smooths a series with a mean over the last count samples, weighted by exp(-alpha * age in
 * seconds): with alpha 1, a sample one second old weighs about 0.37.
 */
#include "rerazud/delay-weighted-mean-filter.h"

#include <cmath>

double DelayWeightedMeanFilter::filter(double value, TimePoint time) {
  // Too short a window passes values through unstored.
  if (count < 2) return value;
  while (samples.size() >= static_cast<std::size_t>(count)) samples.pop_front();
  samples.push_back({value, time});
  double weighted = 0.0;
  double weights = 0.0;
  for (const Sample& sample : samples) {
    const auto ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(time - sample.time).count();
    const double w = std::exp(-alpha * (static_cast<double>(ageMs) / 1000.0));
    weighted += w * sample.value;
    weights += w;
  }
  return weighted / weights;
}

// A mean of recent samples in which each sample weighs exp(-alpha * age), its age counted in
// whole milliseconds (as seconds) back from the newest sample. At most `count` samples are kept;
// a count below 2 makes the filter pass each value through and keep nothing. Ages come from the
// monotonic clock, so a wall-clock step cannot make old samples young. One thread per filter.
#pragma once

#include <chrono>
#include <deque>

class DelayWeightedMeanFilter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  double filter(double value, TimePoint time);
  std::size_t size() const { return samples.size(); }

  double alpha = 0.0;  // decay per second
  int count = 0;

 private:
  struct Sample {
    double value;
    TimePoint time;
  };
  std::deque<Sample> samples;
};

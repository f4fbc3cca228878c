/*
 * Collects per-frame durations of a stream, reading the time from a clock that a caller may
 * supply. startStream clears the figures and opens an interval; startFrame and end_frame then
 * bracket each counted frame. closeInterval stamps the time since the interval opened and starts
 * the next at the same instant, so no time falls between two intervals. Without an opened interval
 * the duration is NaN.
 */
#include "rovadezazada/fps-stats.h"

#include <algorithm>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace tro {

namespace {

double SecondsBetween(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) {
  return static_cast<double>((to - from).total_microseconds()) / 1e6;
}

}  // namespace

FpsStatsCollector::FpsStatsCollector()
    : FpsStatsCollector([] { return boost::posix_time::microsec_clock::local_time(); }) {}

FpsStatsCollector::FpsStatsCollector(Clock clock) : clock_(std::move(clock)) {}

void FpsStatsCollector::startStream() {
  stats = FpsStats{};
  frameStart = boost::posix_time::ptime();
  sessionStart = clock_();
}

void FpsStatsCollector::startFrame() { frameStart = clock_(); }

void FpsStatsCollector::end_frame() {
  // A difference with not-a-date-time is no duration; counting it would spoil every sum.
  if (frameStart.is_special()) return;
  const double t = SecondsBetween(frameStart, clock_());
  ++stats.frame_count;
  stats.min_dt = std::min(stats.min_dt, t);
  stats.max_dt = std::max(stats.max_dt, t);
  // Entry i, counted from 0, sums t to the power i + 1: a 0.5 s frame adds 0.5 to the first and
  // 0.25 to the second.
  double power = t;
  for (double& moment : stats.moments) {
    moment += power;
    power *= t;
  }
}

FpsStats FpsStatsCollector::closeInterval() {
  const boost::posix_time::ptime now = clock_();
  stats.duration_s = sessionStart.is_special() ? std::numeric_limits<double>::quiet_NaN()
                                               : SecondsBetween(sessionStart, now);
  sessionStart = now;
  return stats;
}

}  // namespace tro

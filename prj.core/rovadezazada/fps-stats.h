// tro::FpsStats and tro::FpsStatsCollector: how long the pipeline takes per processed frame. The
// collector times each frame from its start to its end on the local clock (microseconds) and
// keeps the count, the shortest and longest time and the sums of the first four powers of the
// times from one stream start to the next; a report covers the interval since the previous one.
// Used on the frame thread only. The clock can be replaced (tests).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace tro {

struct FpsStats {
  std::int32_t frame_count = 0;
  double duration_s = 0.0;  // the period that a report covers, seconds
  double min_dt = std::numeric_limits<double>::infinity();
  double max_dt = 0.0;
  std::array<double, 4> moments{};  // sums of t, t^2, t^3 and t^4 over the counted frames
};

class FpsStatsCollector {
 public:
  using Clock = std::function<boost::posix_time::ptime()>;

  // On the local clock with microsecond resolution.
  FpsStatsCollector();
  explicit FpsStatsCollector(Clock clock);

  // A new stream: the statistics start again, no frame is open and the interval starts now.
  void startStream();
  // The frame being processed starts now.
  void startFrame();
  // Counts the frame opened by startFrame with its time up to now. Without an opened frame
  // (before the first startFrame of a stream) there is no time to count and nothing changes.
  void end_frame();
  // The statistics with duration_s set to the seconds since the interval's start (NaN before the
  // first stream start); the next interval starts now. Counts, extremes and sums go on.
  FpsStats closeInterval();

  FpsStats stats;
  boost::posix_time::ptime sessionStart;  // start of the statistics interval
  boost::posix_time::ptime frameStart;    // start of the current frame

 private:
  Clock clock_;
};

}  // namespace tro

// The frame-time statistics on a clock the test moves: counts, extremes and power sums of the
// frame times, the report interval, and a stream start that begins everything again.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "rovadezazada/fps-stats.h"

namespace {

using boost::posix_time::microseconds;
using boost::posix_time::ptime;

class StepClock {
 public:
  ptime now() const { return now_; }
  void advance(long micros) { now_ += microseconds(micros); }

 private:
  ptime now_{boost::gregorian::date(2024, 3, 31), boost::posix_time::hours(1)};
};

TEST(FpsStatsCollector, FrameTimesOnAnInjectedClock) {
  StepClock clock;
  tro::FpsStatsCollector collector([&clock] { return clock.now(); });
  EXPECT_TRUE(collector.sessionStart.is_not_a_date_time());
  EXPECT_TRUE(collector.frameStart.is_not_a_date_time());
  collector.startStream();
  const ptime streamStart = clock.now();
  EXPECT_EQ(collector.sessionStart, streamStart);

  // Frames of 0.5 s, 0.25 s, 2 s and 0 s, with pauses between them that no frame counts.
  const long frameMicros[] = {500000, 250000, 2000000, 0};
  for (const long micros : frameMicros) {
    clock.advance(1000);
    collector.startFrame();
    clock.advance(micros);
    collector.end_frame();
    EXPECT_EQ(collector.frameStart, clock.now() - microseconds(micros)) << "end_frame keeps the start";
  }
  const tro::FpsStats& stats = collector.stats;
  EXPECT_EQ(stats.frame_count, 4);
  EXPECT_EQ(stats.min_dt, 0.0);
  EXPECT_EQ(stats.max_dt, 2.0);
  EXPECT_EQ(stats.moments[0], 2.75);
  EXPECT_EQ(stats.moments[1], 0.25 + 0.0625 + 4.0);
  EXPECT_EQ(stats.moments[2], 0.125 + 0.015625 + 8.0);
  EXPECT_EQ(stats.moments[3], 0.0625 + 0.00390625 + 16.0);
  EXPECT_EQ(stats.duration_s, 0.0);

  // A report covers the time since the previous one; the sums go on.
  const tro::FpsStats first = collector.closeInterval();
  EXPECT_EQ(first.duration_s, 2.754);
  EXPECT_EQ(first.frame_count, 4);
  EXPECT_EQ(collector.sessionStart, clock.now());
  clock.advance(1500000);
  collector.startFrame();
  clock.advance(1);
  collector.end_frame();
  const tro::FpsStats second = collector.closeInterval();
  EXPECT_EQ(second.duration_s, 1.500001);
  EXPECT_EQ(second.frame_count, 5);
  EXPECT_EQ(second.min_dt, 0.0);

  // A new stream starts everything again and opens no frame.
  clock.advance(7);
  collector.startStream();
  EXPECT_EQ(collector.stats.frame_count, 0);
  EXPECT_EQ(collector.stats.min_dt, std::numeric_limits<double>::infinity());
  EXPECT_EQ(collector.stats.max_dt, 0.0);
  EXPECT_EQ(collector.stats.moments, (std::array<double, 4>{}));
  EXPECT_TRUE(collector.frameStart.is_not_a_date_time());
  EXPECT_EQ(collector.sessionStart, clock.now());
  collector.end_frame();
  EXPECT_EQ(collector.stats.frame_count, 0) << "no frame was started";
}

TEST(FpsStatsCollector, ReportBeforeAnyStreamHasNoDuration) {
  StepClock clock;
  tro::FpsStatsCollector collector([&clock] { return clock.now(); });
  EXPECT_TRUE(std::isnan(collector.closeInterval().duration_s));
  EXPECT_EQ(collector.sessionStart, clock.now());
}

TEST(FpsStatsCollector, RunsOnTheLocalClockByDefault) {
  tro::FpsStatsCollector collector;
  const ptime before = boost::posix_time::microsec_clock::local_time();
  collector.startStream();
  const ptime after = boost::posix_time::microsec_clock::local_time();
  EXPECT_LE(before, collector.sessionStart);
  EXPECT_LE(collector.sessionStart, after);
}

}  // namespace

// The lane clock and the astronomical strategy's unset offset across the daylight-saving changes
// of a real zone (Berlin, 2025: +1 to +2 on March 30, back on October 26).
#include "core_scheduler/astronomical-switching-strategy.h"
#include "core_scheduler/clock.h"
#include "core_scheduler/scheduler.h"

#include "core-scheduler-test-support.h"

#include <gtest/gtest.h>

namespace tro::core_scheduler::test {
namespace {

using boost::gregorian::date;
using boost::posix_time::duration_from_string;

// Members are built in declaration order and destroyed in reverse, so the zone is in force before
// the clock exists and until it is gone. Each test gets a fresh pair.
class BerlinTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone{"Europe/Berlin"};
  TestClock clock;
};

TEST_F(BerlinTest, LocalTimeFollowsTheZone) {
  struct Row {
    const char* local;
    long offset_seconds;
  };
  // The rows keep clear of local times that are not unique: 02:00 to 02:59 does not exist on March
  // 30 and occurs twice on October 26. The last second before a change must still carry the old
  // offset.
  for (const Row& row : {Row{"2025-03-30 01:59:59", 3600}, Row{"2025-03-30 03:00:00", 7200},
                         Row{"2025-10-26 01:59:59", 7200}, Row{"2025-10-26 12:00:00", 3600}}) {
    clock.set_local(row.local);
    const LocalTime now = local_now();
    const boost::posix_time::ptime expected = boost::posix_time::time_from_string(row.local);
    EXPECT_EQ(now.date, expected.date()) << row.local;
    EXPECT_EQ(now.time_of_day, expected.time_of_day()) << row.local;
    EXPECT_EQ(now.utc_offset_seconds, row.offset_seconds) << row.local;
  }
  // The wall time is UTC: one hour after 01:59:59 in winter time is 03:59:59 in summer time.
  clock.set_local("2025-03-30 01:59:59");
  // In UTC this goes from 00:59:59 to 01:59:59, and the change falls at 01:00 between them, so the
  // offset added is 2 hours instead of 1.
  clock.advance(std::chrono::hours(1));
  EXPECT_EQ(local_now().time_of_day, duration_from_string("03:59:59"));
  // Adds to the hour already advanced; the fraction must survive the conversion to local time.
  clock.advance(std::chrono::microseconds(250));
  EXPECT_EQ(local_now().time_of_day, duration_from_string("03:59:59.000250"));
}

// Both changes happen in the night, before noon, so the day of a change already has its new
// offset.
TEST_F(BerlinTest, OffsetAtLocalNoonOfEachDate) {
  EXPECT_EQ(utc_offset_hours_at_local_noon(date(2025, 3, 29)), 1.0);
  EXPECT_EQ(utc_offset_hours_at_local_noon(date(2025, 3, 30)), 2.0);
  EXPECT_EQ(utc_offset_hours_at_local_noon(date(2025, 10, 25)), 2.0);
  EXPECT_EQ(utc_offset_hours_at_local_noon(date(2025, 10, 26)), 1.0);
  // Overrides the fixture's zone until the end of this test. A half-hour zone shows that the
  // result is not rounded to whole hours.
  ScopedTimeZone kolkata("Asia/Kolkata");
  EXPECT_EQ(utc_offset_hours_at_local_noon(date(2025, 6, 1)), 5.5);
}

// An unset offset is that of each date, whenever the schedule is computed; a configured one is
// used as given.
TEST_F(BerlinTest, UnsetOffsetIsTakenPerDate) {
  AstronomicalParamsText unset;
  unset.greenwich_time_diff.reset();
  unset.longitude = 13.4;
  unset.lane_azimuth = 120;
  clock.set_local("2025-01-10 12:00:00");  // loaded in winter time
  const auto strategy = load_astronomical(unset);

  struct Row {
    date day;
    double offset;
  };
  for (const Row& row : {Row{date(2025, 3, 29), 1}, Row{date(2025, 3, 30), 2}, Row{date(2025, 10, 25), 2},
                         Row{date(2025, 10, 26), 1}}) {
    // The reference is the same lane with the row's offset configured, so the two schedules can
    // differ only through the offset.
    AstronomicalParamsText configured = unset;
    configured.greenwich_time_diff = row.offset;
    Schedule expected_pre;
    Schedule expected_post;
    load_astronomical(configured)->get_schedule(expected_pre, expected_post, row.day);
    // One moment in winter and one in summer: if the offset of the current moment leaked in, one
    // of them would disagree with the row.
    for (const char* now : {"2025-01-10 12:00:00", "2025-07-01 12:00:00"}) {
      clock.set_local(now);
      Schedule pre;
      Schedule post;
      strategy->get_schedule(pre, post, row.day);
      EXPECT_EQ(pre, expected_pre) << row.day << " computed at " << now;
      EXPECT_EQ(strategy->make_common_args(row.day).greenwich_time_diff, row.offset);
    }
  }
  // The change moves the switch points by about an hour of clock time.
  Schedule before;
  Schedule after;
  Schedule unused;
  strategy->get_schedule(before, unused, date(2025, 3, 29));
  strategy->get_schedule(after, unused, date(2025, 3, 30));
  // Fatal, because the first elements are indexed below.
  ASSERT_EQ(before.switch_points.size(), 2u);
  ASSERT_EQ(after.switch_points.size(), 2u);
  // The offset adds one hour; the sun's own drift from one day to the next accounts for the five
  // minutes of tolerance either way.
  const auto shift = after.switch_points[0].time - before.switch_points[0].time;
  EXPECT_GE(shift, duration_from_string("00:55"));
  EXPECT_LE(shift, duration_from_string("01:05"));

  AstronomicalParamsText fixed = unset;
  fixed.greenwich_time_diff = 1.0;
  const auto configured = load_astronomical(fixed);
  // Berlin is at +2 on this date, so 1.0 can only come from the configured value.
  EXPECT_EQ(configured->make_common_args(date(2025, 7, 1)).greenwich_time_diff, 1.0);
}

// The attribute text belongs to the local document, so it is returned as a std::string copy. A
// missing element or attribute gives an empty text, which fails the comparison instead of
// crashing.
std::string described_offset(const AstronomicalSwitchingStrategy& strategy) {
  pugi::xml_document document;
  pugi::xml_node method = document.append_child("method");
  strategy.get_xml_description(method);
  return method.child("greenwich_diff").attribute("v").value();
}

TEST_F(BerlinTest, DescriptionShowsTodaysOffset) {
  AstronomicalParamsText unset;
  unset.greenwich_time_diff.reset();
  clock.set_local("2025-01-15 09:00:00");
  const auto strategy = load_astronomical(unset);
  EXPECT_EQ(described_offset(*strategy), "1");
  // The same strategy object is described again without reloading, so the offset must be looked up
  // at each call.
  clock.set_local("2025-07-01 09:00:00");
  EXPECT_EQ(described_offset(*strategy), "2");
  // Before the change in the night of March 30 the day's offset is already the new one.
  clock.set_local("2025-03-30 01:30:00");
  EXPECT_EQ(described_offset(*strategy), "2");

  AstronomicalParamsText fixed;
  fixed.greenwich_time_diff = -3.5;
  EXPECT_EQ(described_offset(*load_astronomical(fixed)), "-3.5");
}

// The scheduler's cache across both changes equals the schedules with the offsets of the days.
TEST_F(BerlinTest, SchedulerCacheFollowsBothChanges) {
  AstronomicalParamsText unset;
  unset.greenwich_time_diff.reset();
  unset.lane_azimuth = 200;
  Settings settings = astronomical_settings(unset);
  clock.set_local("2025-03-29 23:30:00");
  Scheduler scheduler(settings.scheduler());
  scheduler.strategy = choose_switching_strategy(scheduler.props);
  // Fatal, since the updates below need loaded parameters.
  ASSERT_TRUE(scheduler.reload_params());

  struct Row {
    const char* now;
    double offset;
  };
  // Each pair straddles the midnight before a change. At 00:30 on March 30 the clock still runs at
  // +1, yet the schedule must use 2, the offset of that day's noon.
  for (const Row& row : {Row{"2025-03-29 23:30:00", 1}, Row{"2025-03-30 00:30:00", 2}, Row{"2025-10-25 23:30:00", 2},
                         Row{"2025-10-26 00:30:00", 1}}) {
    clock.set_local(row.now);
    // One scheduler serves all rows, so a schedule left over from the previous row's day would
    // show up as a mismatch.
    scheduler.update();
    const date today = local_now().date;
    AstronomicalParamsText configured = unset;
    configured.greenwich_time_diff = row.offset;
    Schedule expected_pre;
    Schedule expected_post;
    load_astronomical(configured)->get_schedule(expected_pre, expected_post, today);
    EXPECT_EQ(scheduler.schedule_date, today) << row.now;
    EXPECT_EQ(scheduler.pre_schedule, expected_pre) << row.now;
    EXPECT_EQ(scheduler.post_schedule, expected_post) << row.now;
  }
}

// Uses no fixture, so no TestClock is installed here.
TEST(LaneClock, WithoutATestClockReadsTheSystemClock) {
  set_wall_clock({});
  // Both bounds are floored to microseconds. Otherwise a reading cut to microseconds could seem
  // earlier than `before`: 5.9 us against 5 us.
  const auto before = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  const WallTime now = wall_clock_now();
  const auto after = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace tro::core_scheduler::test

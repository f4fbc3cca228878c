/*
 * Pins down the behaviour of Schedule as a plain value: its XML form, the side it plans for a time
 * of day, and the handling of side values outside the enumeration. Schedules are mostly built with
 * make_schedule and turned into text with schedule_xml, so the expected strings show exactly what
 * a reader of the XML receives. The other scheduler tests build on these rules when they compare
 * schedules or their XML.
 */
#include "core_scheduler/schedule.h"

#include "core-scheduler-test-support.h"

#include <gtest/gtest.h>

namespace tro::core_scheduler::test {
namespace {

using boost::posix_time::duration_from_string;
using boost::posix_time::time_duration;

TEST(Schedule, DescribesTheRightLeftRightDayAsXml) {
  const Schedule schedule = make_schedule(Schedule::RIGHT, {{"07:12", Schedule::LEFT}, {"18:40", Schedule::RIGHT}});
  EXPECT_EQ(schedule_xml(schedule),
            "<schedule initial_core=\"right\"><left on=\"07:12:00\"/><right on=\"18:40:00\"/></schedule>");
}

TEST(Schedule, WithoutSwitchPointsIsOneElementWithoutChildren) {
  EXPECT_EQ(schedule_xml(make_schedule(Schedule::RIGHT)), "<schedule initial_core=\"right\"/>");
  EXPECT_EQ(schedule_xml(make_schedule(Schedule::LEFT), "pre"), "<pre initial_core=\"left\"/>");
}

// The writer does not check ranges: times beyond 24 hours, negative ones and Boost's special
// values are written as they are. Refusing them is up to the strategy closure.
TEST(Schedule, WritesTimesInTheSimpleForm) {
  struct Row {
    time_duration time;
    const char* on;
  };
  // A fraction is written with six digits, so 15.5 seconds become 15.500000; whole seconds have no
  // fraction at all.
  const Row rows[] = {
      {duration_from_string("00:00"), "00:00:00"},
      {duration_from_string("06:30:15.5"), "06:30:15.500000"},
      {duration_from_string("25:00"), "25:00:00"},
      {duration_from_string("-01:00"), "-01:00:00"},
      {time_duration(boost::posix_time::not_a_date_time), "not-a-date-time"},
      {time_duration(boost::posix_time::pos_infin), "+infinity"},
      {time_duration(boost::posix_time::neg_infin), "-infinity"},
  };
  for (const Row& row : rows) {
    Schedule schedule;
    schedule.switch_points.push_back({row.time, Schedule::RIGHT});
    EXPECT_EQ(schedule_xml(schedule), std::string("<schedule initial_core=\"left\"><right on=\"") + row.on + "\"/></schedule>");
  }
}

// The writer knows left and takes the rest for right. another_side goes the other way and turns
// unknown values into left, so the two do not agree on such a value.
TEST(Schedule, ASideOtherThanLeftIsWrittenAsRight) {
  Schedule schedule;
  schedule.initial_core = static_cast<Schedule::CoreSide>(7);
  schedule.switch_points.push_back({duration_from_string("01:00"), static_cast<Schedule::CoreSide>(0)});
  EXPECT_EQ(schedule_xml(schedule), "<schedule initial_core=\"right\"><right on=\"01:00:00\"/></schedule>");
}

// The plan starts with initial_core, and each point whose time has been reached replaces it. The
// bound is inclusive: at 06:00 the new side is already in force, one microsecond earlier it is
// not.
TEST(Schedule, PlansTheLastSwitchPointNotLaterThanTheTime) {
  const Schedule morning = make_schedule(Schedule::LEFT, {{"06:00", Schedule::RIGHT}});
  EXPECT_EQ(morning.side_at(duration_from_string("00:00")), Schedule::LEFT);
  EXPECT_EQ(morning.side_at(duration_from_string("05:59:59")), Schedule::LEFT);
  EXPECT_EQ(morning.side_at(duration_from_string("05:59:59.999999")), Schedule::LEFT);
  EXPECT_EQ(morning.side_at(duration_from_string("06:00")), Schedule::RIGHT);
  EXPECT_EQ(morning.side_at(duration_from_string("23:59:59")), Schedule::RIGHT);

  const Schedule day = make_schedule(Schedule::RIGHT, {{"07:12", Schedule::LEFT}, {"18:40", Schedule::RIGHT}});
  EXPECT_EQ(day.side_at(duration_from_string("07:11:59")), Schedule::RIGHT);
  EXPECT_EQ(day.side_at(duration_from_string("07:12")), Schedule::LEFT);
  EXPECT_EQ(day.side_at(duration_from_string("18:39:59")), Schedule::LEFT);
  EXPECT_EQ(day.side_at(duration_from_string("18:40")), Schedule::RIGHT);

  // Two points at one time: the later one in the list wins from that time on.
  const Schedule same_time = make_schedule(Schedule::LEFT, {{"12:00", Schedule::RIGHT}, {"12:00", Schedule::LEFT}});
  EXPECT_EQ(same_time.side_at(duration_from_string("11:59:59")), Schedule::LEFT);
  EXPECT_EQ(same_time.side_at(duration_from_string("12:00")), Schedule::LEFT);

  // Without points the initial side holds for the whole day.
  EXPECT_EQ(make_schedule(Schedule::RIGHT).side_at(duration_from_string("13:00")), Schedule::RIGHT);
}

TEST(Schedule, AnotherSideSwapsLeftAndRightAndMapsAnythingElseToLeft) {
  EXPECT_EQ(another_side(Schedule::LEFT), Schedule::RIGHT);
  EXPECT_EQ(another_side(Schedule::RIGHT), Schedule::LEFT);
  EXPECT_EQ(another_side(static_cast<Schedule::CoreSide>(0)), Schedule::LEFT);
  EXPECT_EQ(another_side(static_cast<Schedule::CoreSide>(3)), Schedule::LEFT);
}

// The numbers are fixed on purpose, and zero is neither side. The default of left all day is what
// other tests mean by a bare Schedule().
TEST(Schedule, SidesKeepTheirNumbers) {
  EXPECT_EQ(static_cast<int>(Schedule::LEFT), 1);
  EXPECT_EQ(static_cast<int>(Schedule::RIGHT), 2);
  EXPECT_EQ(Schedule().initial_core, Schedule::LEFT);
}

}  // namespace
}  // namespace tro::core_scheduler::test

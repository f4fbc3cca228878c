// The lane's clock: the one source of wall time and local date for the scheduler, the axes and
// the lane model, so that a test can move all of them through a day, a midnight or a change of
// daylight-saving time at once. The program runs on the system clock; a test installs its own.
#pragma once

#include <boost/date_time/gregorian/greg_date.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <functional>

namespace tro::core_scheduler {

// Microseconds since the epoch: unlike the system clock's nanoseconds, they reach past every
// date the date-time library can hold.
using WallTime = std::chrono::sys_time<std::chrono::microseconds>;
using WallClock = std::function<WallTime()>;

struct LocalTime {
  WallTime wall;
  boost::gregorian::date date;                     // local calendar date of `wall`
  boost::posix_time::time_duration time_of_day;    // local clock time of `wall`, from local midnight
  long utc_offset_seconds = 0;                     // local time minus UTC at `wall`
};

// Installs the clock that every later reading uses; an empty function restores the system clock.
// May be called from any thread.
void set_wall_clock(WallClock clock);

// The current wall time of the installed clock.
WallTime wall_clock_now();

// The local date and time of a wall time in the process's time zone. Throws std::runtime_error
// "could not convert calendar time to local time" when the C library cannot convert it, and the
// date-time library's std::out_of_range for a year it cannot hold.
LocalTime to_local_time(WallTime wall);

// to_local_time(wall_clock_now()).
LocalTime local_now();

// Local time minus UTC, in hours, at local noon of `date` (whole seconds divided by 3600): the
// offset in force for most of that day, whichever side of a daylight-saving change "now" is on.
// Throws std::runtime_error when the C library cannot place that noon.
double utc_offset_hours_at_local_noon(const boost::gregorian::date& date);

}  // namespace tro::core_scheduler

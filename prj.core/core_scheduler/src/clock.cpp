// The installed wall clock and its conversions to local time through the C library, which reads
// the process's time zone (TZ) the same way for every caller.
#include "core_scheduler/clock.h"

#include <ctime>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tro::core_scheduler {
namespace {

std::mutex& clock_mutex() {
  static std::mutex mutex;
  return mutex;
}

WallClock& installed_clock() {
  static WallClock clock;
  return clock;
}

}  // namespace

void set_wall_clock(WallClock clock) {
  std::lock_guard<std::mutex> guard(clock_mutex());
  installed_clock() = std::move(clock);
}

WallTime wall_clock_now() {
  WallClock clock;
  {
    std::lock_guard<std::mutex> guard(clock_mutex());
    clock = installed_clock();
  }
  // Called outside the lock: a test clock may take its own locks.
  return clock ? clock() : std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

LocalTime to_local_time(WallTime wall) {
  const auto since_epoch = wall.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds);
  const std::time_t calendar = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  if (::localtime_r(&calendar, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  LocalTime result;
  result.wall = wall;
  result.date = boost::gregorian::date(static_cast<unsigned short>(local.tm_year + 1900),
                                       static_cast<unsigned short>(local.tm_mon + 1),
                                       static_cast<unsigned short>(local.tm_mday));
  result.time_of_day = boost::posix_time::hours(local.tm_hour) + boost::posix_time::minutes(local.tm_min) +
                       boost::posix_time::seconds(local.tm_sec) + boost::posix_time::microseconds(micros.count());
  result.utc_offset_seconds = local.tm_gmtoff;
  return result;
}

LocalTime local_now() { return to_local_time(wall_clock_now()); }

double utc_offset_hours_at_local_noon(const boost::gregorian::date& date) {
  std::tm noon{};
  noon.tm_year = date.year() - 1900;
  noon.tm_mon = date.month() - 1;
  noon.tm_mday = date.day();
  noon.tm_hour = 12;
  noon.tm_isdst = -1;  // let the zone's rules decide
  // -1 is also one second before the epoch, which is local noon in no real zone.
  if (::mktime(&noon) == static_cast<std::time_t>(-1)) {
    throw std::runtime_error("could not convert local noon to calendar time");
  }
  return static_cast<double>(noon.tm_gmtoff) / 3600.0;
}

}  // namespace tro::core_scheduler

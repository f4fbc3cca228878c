/*
 * Turns a wall-clock instant into ISO 8601 text with milliseconds and a UTC offset, and reads the
 * time stamp at the start of a log line back into an instant. Both directions go through the
 * process's local time zone, so the same input gives other results under another zone setting.
 * Unusable input yields an empty string one way and no value the other, without an exception.
 */
#include "lane-report/report-time.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace lane_demo {

namespace {

// The number of `count` decimal digits at `at`; nothing when they are not all there.
std::optional<int> digits(const std::string& text, std::size_t at, std::size_t count) {
  // Checked before any character is read, so a line cut short gives nothing instead of an index
  // past its end.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string isoLocalTime(WallTime time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Floor, so that an instant before 1970 keeps its second and a non-negative millisecond.
  const long long seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  // For -1 ms the floor gives second -1, and the fraction printed below is -1 + 1000 = 999.
  const auto wholeSeconds = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&wholeSeconds, &local) == nullptr) return "";
  const long offsetMinutes = local.tm_gmtoff / 60;
  // The sign is printed apart: -210 minutes must give "-03:30", and dividing the negative number
  // would put a minus in both parts.
  const long offset = std::labs(offsetMinutes);
  char text[48];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03lld%c%02ld:%02ld", ms - seconds * 1000,
                offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::optional<WallTime> logLineTime(const std::string& line) {
  const std::optional<int> year = digits(line, 0, 4), month = digits(line, 5, 2), day = digits(line, 8, 2);
  const std::optional<int> hour = digits(line, 11, 2), minute = digits(line, 14, 2), second = digits(line, 17, 2);
  const std::optional<int> ms = digits(line, 20, 3);
  // The separators are tested last: by then digits 20 to 22 are known to exist, so each index here
  // is inside the line.
  if (!year || !month || !day || !hour || !minute || !second || !ms || line[4] != '-' || line[7] != '-' ||
      line[10] != ' ' || line[13] != ':' || line[16] != ':' || line[19] != '.')
    return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  std::tm local{};
  local.tm_year = *year - 1900;
  local.tm_mon = *month - 1;
  local.tm_mday = *day;
  local.tm_hour = *hour;
  local.tm_min = *minute;
  local.tm_sec = *second;
  // A negative value lets mktime find out itself whether daylight saving time applies on that
  // date.
  local.tm_isdst = -1;
  const std::tm asked = local;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime moves a time the zone skipped (or a day past the month's end) instead of refusing it.
  if (local.tm_mday != asked.tm_mday || local.tm_hour != asked.tm_hour || local.tm_min != asked.tm_min)
    return std::nullopt;
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(*ms);
}

}  // namespace lane_demo

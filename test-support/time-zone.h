// Local wall-clock time for tests that run under a time zone of their choosing: the zone set for
// a scope, and a local time as seconds since the epoch.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

namespace tro_test {

// Sets TZ for its lifetime (and the C library's idea of it).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) ::setenv("TZ", previous_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A local wall-clock time in the current time zone (never one skipped or repeated by it) as
// seconds since the epoch; throws when the C library cannot place it.
inline std::time_t localTime(const boost::posix_time::ptime& local) {
  std::tm tm{};
  tm.tm_year = local.date().year() - 1900;
  tm.tm_mon = local.date().month() - 1;
  tm.tm_mday = local.date().day();
  tm.tm_hour = static_cast<int>(local.time_of_day().hours());
  tm.tm_min = static_cast<int>(local.time_of_day().minutes());
  tm.tm_sec = static_cast<int>(local.time_of_day().seconds());
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) throw std::runtime_error("mktime failed for " + to_simple_string(local));
  return t;
}

}  // namespace tro_test

// The output line of a record. Priorities FATAL..ERROR carry the call site (function, file, line);
// the others do not; any other value gives an empty line. The line is built in 1024 bytes: a longer
// one is cut to 1023 and so loses its newline. The message goes in through %s, so a percent sign in
// it is written as it is.
#include "mxlog/mxlog.h"

#include "priority-style.h"

#include <cstdio>

namespace mxlog {

std::string formatMessage(const LogRecord& record) {
  const detail::PriorityStyle* style = detail::priorityStyle(record.priority);
  if (style == nullptr) return {};

  const boost::gregorian::date date = record.time.date();
  const boost::posix_time::time_duration timeOfDay = record.time.time_of_day();
  // Truncated, not rounded: 59.9996 s is still second 59.
  const long long milliseconds = timeOfDay.fractional_seconds() * 1000 / timeOfDay.ticks_per_second();
  char stamp[128];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d", static_cast<int>(date.year()),
                static_cast<int>(date.month()), static_cast<int>(date.day()),
                static_cast<int>(timeOfDay.hours()), static_cast<int>(timeOfDay.minutes()),
                static_cast<int>(timeOfDay.seconds()), static_cast<int>(milliseconds));

  char line[1024];
  if (record.priority <= ERROR) {
    std::snprintf(line, sizeof line, "%s [%s] %-8s %s: %s (@%s %s:%d)\n", stamp, record.threadId.c_str(),
                  style->name, record.logger.c_str(), record.message.c_str(), record.function.c_str(),
                  record.file.c_str(), static_cast<int>(record.line));
  } else {
    std::snprintf(line, sizeof line, "%s [%s] %-8s %s: %s\n", stamp, record.threadId.c_str(), style->name,
                  record.logger.c_str(), record.message.c_str());
  }
  return line;
}

}  // namespace mxlog

// The output line of a record. Priorities FATAL..ERROR carry the call site (function, file, line);
// the others do not; any other value gives an empty line. A record is one line whatever its
// length, always with its newline: a long record is written whole (logMessage already bounds the
// message, with a marker where it cut), never cut here and glued onto the next line. Control bytes
// of the message (a value a peer sent, say) are written as \xNN, tab excepted, so that no logged
// value can end the line and start a forged record of its own, or colour the console; a message's
// own trailing line ends are dropped. A percent sign in the message is written as it is.
#include "mxlog/mxlog.h"

#include "priority-style.h"

#include <cstdio>

namespace mxlog {

namespace {

std::string oneLine(const std::string& message) {
  std::size_t length = message.size();
  while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) --length;
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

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

  char name[16];
  std::snprintf(name, sizeof name, "%-8s ", style->name);
  std::string line = stamp;
  line += " [";
  line += record.threadId;
  line += "] ";
  line += name;
  line += record.logger;
  line += ": ";
  line += oneLine(record.message);
  if (record.priority <= ERROR) {
    line += " (@";
    line += record.function;
    line += ' ';
    line += record.file;
    line += ':';
    line += std::to_string(record.line);
    line += ')';
  }
  line += '\n';
  return line;
}

}  // namespace mxlog

// Times in lane-demo's report and messages: one form, ISO 8601 local time to the millisecond with
// the offset from UTC ("2026-12-18T04:20:15.123+01:00"), so a time read on another machine or in
// another season still names one instant. rerazud's and lanehub's log lines start with their local
// time without a zone ("2026-12-18 04:20:15.123", a form lane-demo does not choose); read on the
// machine that wrote them, they convert to the same form and compare as instants.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace lane_demo {

using WallTime = std::chrono::system_clock::time_point;

// `time` in this machine's time zone, milliseconds truncated.
std::string isoLocalTime(WallTime time);

// The instant at the start of a log line, "YYYY-MM-DD HH:MM:SS.mmm" in this machine's time zone;
// nothing when the line does not start so or names no local time (one skipped by a clock change).
std::optional<WallTime> logLineTime(const std::string& line);

}  // namespace lane_demo

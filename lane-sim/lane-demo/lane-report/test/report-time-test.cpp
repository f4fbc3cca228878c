/*
 * Checks both directions between an instant and local time text: isoLocalTime writes an instant
 * with its offset, logLineTime reads one from the start of a log line. Neither call is given a
 * zone, so each test first puts a ScopedTimeZone in place and its expectations hold only under
 * that zone. The last test chains the two functions, so a shift made by one alone shows.
 */
#include "lane-report/report-time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "test-support/time-zone.h"

namespace lane_demo {
namespace {

WallTime instantOfMs(std::int64_t epochMs) { return WallTime(std::chrono::milliseconds(epochMs)); }

// 2026-12-18T03:20:15.123Z and 2026-06-18T03:20:15.123Z.
constexpr std::int64_t kReportWinterMs = 1797564015123;
// The two instants lie exactly 183 days apart, so both fall on 03:20:15.123 UTC, and Berlin's
// 04:20 against 05:20 comes from daylight saving alone.
constexpr std::int64_t kReportSummerMs = 1781752815123;

// St. John's at -03:30 moves the date back to the 17th, and -1 ms has to round down into the
// previous second, not toward zero.
TEST(ReportTime, LocalTimeCarriesItsOffset) {
  const struct {
    const char* zone;
    std::int64_t epochMs;
    const char* iso;
  } cases[] = {
      {"UTC", kReportWinterMs, "2026-12-18T03:20:15.123+00:00"},
      {"Europe/Berlin", kReportWinterMs, "2026-12-18T04:20:15.123+01:00"},
      {"Europe/Berlin", kReportSummerMs, "2026-06-18T05:20:15.123+02:00"},
      {"America/St_Johns", kReportWinterMs, "2026-12-17T23:50:15.123-03:30"},
      {"Asia/Kolkata", kReportWinterMs, "2026-12-18T08:50:15.123+05:30"},
      {"UTC", 0, "1970-01-01T00:00:00.000+00:00"},
      {"UTC", -1, "1969-12-31T23:59:59.999+00:00"},
  };
  for (const auto& c : cases) {
    const tro_test::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(isoLocalTime(instantOfMs(c.epochMs)), c.iso) << c.zone;
  }
}

TEST(ReportTime, LogLinesNameTheInstantOfTheirZone) {
  const struct {
    const char* zone;
    const char* line;
    std::int64_t epochMs;
  } cases[] = {
      {"UTC", "2026-12-18 03:20:15.123 [7f2c] INFO     EncpAdapter: SetVar: preEnterEvent", kReportWinterMs},
      {"Europe/Berlin", "2026-12-18 04:20:15.123 [7f2c] INFO", kReportWinterMs},
      {"Europe/Berlin", "2026-06-18 05:20:15.123", kReportSummerMs},
      {"America/St_Johns", "2026-12-17 23:50:15.123 x", kReportWinterMs},
  };
  for (const auto& c : cases) {
    const tro_test::ScopedTimeZone zone(c.zone);
    const std::optional<WallTime> time = logLineTime(c.line);
    // Ends the test on an empty result, as the next line dereferences it.
    ASSERT_TRUE(time.has_value()) << c.line;
    EXPECT_EQ(*time, instantOfMs(c.epochMs)) << c.line;
  }
}

// The zone matters for the last line: 02:30 on that day does not exist in Berlin but would be an
// ordinary time in UTC.
TEST(ReportTime, LinesWithoutALocalTimeAreRefused) {
  const tro_test::ScopedTimeZone zone("Europe/Berlin");
  for (const char* line : {"", "2026-12-18", "2026-12-18 03:20:15", "2026-12-18T03:20:15.123+01:00",
                           "2026-13-18 03:20:15.123", "2026-02-30 03:20:15.123", "2026-12-18 24:00:00.000",
                           "2026-12-18 03:20:15,123", "  2026-12-18 03:20:15.123",
                           // Skipped when the clocks went forward.
                           "2026-03-29 02:30:00.000"})
    EXPECT_FALSE(logLineTime(line).has_value()) << line;
}

TEST(ReportTime, ALogTimeAndTheReportTimeOfOneInstantAgree) {
  for (const char* name : {"UTC", "Europe/Berlin", "Asia/Kolkata"}) {
    const tro_test::ScopedTimeZone zone(name);
    // For Berlin, "2026-06-18T05:20:15.123+02:00" gives "2026-06-18" and "05:20:15.123".
    const std::string iso = isoLocalTime(instantOfMs(kReportSummerMs));
    // The log's form is the report's with a blank for the "T" and without the offset.
    const std::string logged = iso.substr(0, 10) + " " + iso.substr(11, 12) + " [1] INFO x";
    ASSERT_TRUE(logLineTime(logged).has_value()) << logged;
    EXPECT_EQ(*logLineTime(logged), instantOfMs(kReportSummerMs)) << logged;
  }
}

}  // namespace
}  // namespace lane_demo

// The strategy against two outside references: a plain Python transcription of its formulas
// (which must agree to the bit) and PyEphem (which must agree within the solar model's accuracy).
#include "core_scheduler/astronomical-switching-strategy.h"

#include "core-scheduler-test-support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace tro::core_scheduler::test {
namespace {

using Strategy = AstronomicalSwitchingStrategy;
using boost::gregorian::date;

// Seventeen significant digits are enough for a double to survive the trip through text unchanged,
// so the scripts work on the very values used here. The longest result, with sign, point and
// exponent, stays well inside the 40 characters.
std::string number_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Equal bits, or both NaN.
bool same_double(double a, double b) {
  // Comparing bits is stricter than ==: 0.0 and -0.0 count as different. NaN needs its own test
  // because its sign and payload bits may differ between two computations.
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Puts a schedule on one line in the form the script prints, each switch as minute of the day and
// side: 09:40 becomes 9 * 60 + 40 = 580. Seconds are dropped, which loses nothing while switches
// fall on whole minutes.
std::string schedule_line(const Schedule& schedule) {
  std::string line = std::string("schedule ") + core_side_text(schedule.initial_core);
  for (const Schedule::SwitchPoint& point : schedule.switch_points)
    line += " " + std::to_string(point.time.hours() * 60 + point.time.minutes()) + ":" + core_side_text(point.side);
  return line;
}

struct ModelCase {
  date day;
  AstronomicalParamsText params;
};

// Places in both hemispheres and dates from before the model's epoch (its day count negative) to
// 2050, in both modes; the elevation cases reach every branch of the elevation rules.
std::vector<ModelCase> model_cases() {
  struct Place {
    double latitude, longitude, diff;
  };
  const Place places[] = {{52, 15, 1},       {48.2, 16.4, 2},  {-33.9, 18.4, 2},  {-45, 170.5, 12},
                          {35.7, 139.7, 9},  {40.7, -74, -5},  {64.1, -21.9, 0},  {-23.5, -46.6, -3},
                          {23, 113.3, 8},    {-66, 110, 8},    {60, -150, -10},   {-50, -70, -4}};
  const date dates[] = {date(1975, 5, 5),  date(1980, 1, 1),   date(2024, 2, 29), date(2024, 6, 21),
                        date(2025, 3, 9),  date(2025, 12, 21), date(2050, 9, 15)};
  const double lanes[] = {0, 37.5, 90, 143.25, 180, 251, 300, 360, 12.5, 200.75, 271};
  const std::pair<double, const char*> elevations[] = {{-0.833, "left"}, {5, "right"}, {-12, "right"}, {20, "left"},
                                                       {0, "right"},     {35, "left"}, {-30, "left"}};
  std::vector<ModelCase> cases;
  // Runs on across places, so the 12 places times 7 dates give k from 0 to 83. Lane azimuths
  // repeat every 11 and elevations every 7, so each of the 77 pairs occurs. As there are also 7
  // dates, k % 7 equals d and each date keeps one elevation pair; changing the length of any of
  // these lists changes the pairing.
  std::size_t k = 0;
  for (const Place& place : places) {
    for (std::size_t d = 0; d < std::size(dates); ++d, ++k) {
      AstronomicalParamsText p;
      p.latitude = place.latitude;
      p.longitude = place.longitude;
      p.greenwich_time_diff = place.diff;
      p.lane_azimuth = lanes[k % std::size(lanes)];
      p.mode = "by_azimuth_and_elevation";
      p.switching_elevation = elevations[k % std::size(elevations)].first;
      p.night_side = elevations[k % std::size(elevations)].second;
      cases.push_back({dates[d], p});
      // The first two dates of a place are added again by azimuth alone, which makes 84 + 24 = 108
      // cases. Only the mode differs from the case just pushed.
      if (d < 2) {
        p.mode = "by_azimuth";
        cases.push_back({dates[d], p});
      }
    }
  }
  return cases;
}

// Writes one input line per case, runs the script once for all of them and reads its output back
// in the same order: kTableSize lines of azimuth and elevation, then one schedule line. Nothing in
// the output names its case, so both loops must walk the cases alike and read every line; the
// ASSERTs stop the test once the output runs short.
TEST(AstronomicalModel, DayTablesAndSwitchMinutesEqualThePythonTranscription) {
  const std::vector<ModelCase> cases = model_cases();
  std::ostringstream input;
  for (const ModelCase& c : cases) {
    const AstronomicalParamsText& p = c.params;
    input << c.day.year() << ' ' << c.day.month().as_number() << ' ' << c.day.day() << ' ' << number_text(p.latitude)
          << ' ' << number_text(p.longitude) << ' ' << number_text(*p.greenwich_time_diff) << ' '
          << number_text(p.lane_azimuth) << ' ' << p.mode << ' ' << number_text(p.switching_elevation) << ' '
          << p.night_side << '\n';
  }
  std::istringstream output(run_python("astronomical_model.py", input.str()));

  int mismatches = 0;
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(boost::gregorian::to_iso_extended_string(c.day) + " latitude " + number_text(c.params.latitude) +
                 " " + c.params.mode);
    const auto strategy = load_astronomical(c.params);
    const Strategy::CommonArgs args = strategy->make_common_args(c.day);
    for (int i = 0; i < Strategy::kTableSize; ++i) {
      std::string line;
      ASSERT_TRUE(std::getline(output, line));
      char* end = nullptr;
      // strtod leaves end just behind the azimuth, where the elevation is then parsed. Unlike
      // stream extraction it also reads "nan", which same_double needs in order to match NaN with
      // NaN.
      const double azimuth = std::strtod(line.c_str(), &end);
      const double elevation = std::strtod(end, nullptr);
      const Strategy::SunPosition& ours = args.day_table[static_cast<std::size_t>(i)];
      if (!same_double(ours.azimuth, azimuth) || !same_double(ours.elevation, elevation)) {
        // The count runs over all cases, and only the first five differences are printed, so a
        // formula change does not flood the log with a line per minute. The check after the loop
        // reports the total.
        if (++mismatches <= 5)
          ADD_FAILURE() << "minute " << i << ": " << number_text(ours.azimuth) << " " << number_text(ours.elevation)
                        << " against " << line;
      }
    }
    std::string expected;
    ASSERT_TRUE(std::getline(output, expected));
    Schedule pre;
    Schedule post;
    strategy->get_schedule(pre, post, c.day);
    EXPECT_EQ(schedule_line(pre), expected);
    // Both output schedules must hold the same plan for the day.
    EXPECT_EQ(post, pre);
  }
  EXPECT_EQ(mismatches, 0);
}

double radians(double degrees) { return degrees * 3.141592653589793 / 180.0; }

// Angle between two directions of the sky, in degrees.
double separation_degrees(const Strategy::SunPosition& a, double azimuth, double elevation) {
  // The spherical law of cosines. Taking the cosine of the azimuth difference makes 359 and 1
  // degrees count as 2 degrees apart, and the elevation cosines shrink the weight of azimuth near
  // the zenith.
  const double c = std::sin(radians(a.elevation)) * std::sin(radians(elevation)) +
                   std::cos(radians(a.elevation)) * std::cos(radians(elevation)) * std::cos(radians(a.azimuth - azimuth));
  // Rounding can carry the cosine of two nearly equal directions just past 1, where acos would
  // give NaN, hence the clamp.
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180.0 / 3.141592653589793;
}

// A sign, unit or quadrant fault puts the sun tens of degrees off; the model itself stays within
// about 1.1 degrees of PyEphem over these latitudes and years.
TEST(AstronomicalModel, SunPositionsAgreeWithPyEphem) {
  struct Place {
    double latitude, longitude, diff;
  };
  std::vector<Place> places;
  // Each longitude comes with a whole-hour offset near longitude / 15, such as 60 / 15 = 4, so
  // clock noon stays close to solar noon.
  const std::pair<double, double> longitudes[] = {{-150, -10}, {-75, -5}, {0, 0}, {60, 4}, {170, 11}};
  for (double latitude : {23.0, 40.0, 55.0, 66.0, -23.0, -40.0, -55.0, -66.0})
    for (const auto& [longitude, diff] : longitudes) places.push_back({latitude, longitude, diff});

  // Holds our position and a label until the script has answered for all 40 * 48 * 24 = 46080
  // points in one run. Points are matched to output by order alone.
  struct Point {
    Strategy::SunPosition ours;
    std::string where;
  };
  std::vector<Point> points;
  std::ostringstream input;
  for (const Place& place : places) {
    AstronomicalParamsText p;
    p.latitude = place.latitude;
    p.longitude = place.longitude;
    p.greenwich_time_diff = place.diff;
    const auto strategy = load_astronomical(p);
    for (int year : {2001, 2017, 2033, 2050}) {
      for (int month = 1; month <= 12; ++month) {
        const date day(static_cast<unsigned short>(year), static_cast<unsigned short>(month), 15);
        const Strategy::CommonArgs args = strategy->make_common_args(day);
        for (int hour = 0; hour < 24; ++hour) {
          // Local clock time `hour` of that date is `hour - diff` hours of UTC from its midnight.
          input << year << ' ' << month << " 15 " << number_text(hour - place.diff) << ' ' << place.latitude << ' '
                << place.longitude << '\n';
          // The table has one entry per minute of the local day, so hour 7 is entry 420.
          points.push_back({args.day_table[static_cast<std::size_t>(hour * 60)],
                            boost::gregorian::to_iso_extended_string(day) + " " + std::to_string(hour) + "h at " +
                                number_text(place.latitude) + "/" + number_text(place.longitude)});
        }
      }
    }
  }
  std::istringstream output(run_python("ephem_sun.py", input.str()));

  double worst = 0.0;
  std::string worst_where;
  for (const Point& point : points) {
    double azimuth = 0.0;
    double elevation = 0.0;
    ASSERT_TRUE(output >> azimuth >> elevation);
    const double off = separation_degrees(point.ours, azimuth, elevation);
    if (!(off <= worst)) {
      worst = off;
      worst_where = point.where;
    }
  }
  // The limit leaves some room above the model's known error. Only the worst point is reported,
  // with its date, hour and place.
  EXPECT_LT(worst, 1.5) << "worst at " << worst_where;
  RecordProperty("worst_degrees", number_text(worst));
}

}  // namespace
}  // namespace tro::core_scheduler::test

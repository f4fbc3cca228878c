#include "core_scheduler/astronomical-switching-strategy.h"

#include "core-scheduler-test-support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tro::core_scheduler::test {
namespace {

using Strategy = AstronomicalSwitchingStrategy;
using boost::gregorian::date;
constexpr Schedule::CoreSide L = Schedule::LEFT;
constexpr Schedule::CoreSide R = Schedule::RIGHT;

// A made-up day whose numbers are exact in binary: the azimuth runs (i + 0.5) / 4 degrees, so a
// whole lane azimuth k is matched at index 4k, and the elevation is interpolated linearly
// between (index, elevation) knots.
Strategy::CommonArgs made_up_day(const std::vector<std::pair<int, double>>& knots) {
  Strategy::CommonArgs args;
  args.day_table.resize(Strategy::kTableSize);
  for (int i = 0; i < Strategy::kTableSize; ++i) {
    auto& entry = args.day_table[static_cast<std::size_t>(i)];
    entry.azimuth = (i + 0.5) / 4.0;
    for (std::size_t k = 1; k < knots.size(); ++k) {
      const auto [i0, e0] = knots[k - 1];
      const auto [i1, e1] = knots[k];
      if (i0 <= i && i <= i1) entry.elevation = e0 + (e1 - e0) * (i - i0) / (i1 - i0);
    }
  }
  return args;
}

// Rising 1/8 degree a minute from -45 at midnight to 45 at noon, then falling as fast: the
// elevation s / 8 is crossed at 360 + s and at 1080 - s.
Strategy::CommonArgs sun_like_day() { return made_up_day({{0, -45.0}, {720, 45.0}, {1439, -44.875}}); }

// The same with noon at midnight: highest at index 0, lowest at 720.
Strategy::CommonArgs midnight_sun_day() { return made_up_day({{0, 45.0}, {720, -45.0}, {1439, 44.875}}); }

// A short peak at the lane azimuth 60's moment (index 240): the elevation 0 is crossed upwards at
// 237 and downwards at 243, both exactly; a lower second day around the opposite moment (960)
// crosses it nowhere exactly, so the crossings of the peak are the day's rise and set.
Strategy::CommonArgs peak_at_lane_moment_day() {
  return made_up_day({{0, -25.0}, {232, -25.0}, {240, 15.0}, {248, -25.0}, {600, -40.5}, {950, 9.5},
                      {1000, 9.5}, {1439, -30.0}});
}

std::unique_ptr<Strategy> loaded_strategy(const char* mode, double lane_azimuth, double latitude,
                                          double switching_elevation, const char* night_side) {
  Settings settings({{"astronomical.schedule_mode", mode},
                     {"astronomical.longitude", "15"},
                     {"astronomical.greenwich_time_diff", "1"},
                     {"astronomical.night_side", night_side}});
  settings.set("astronomical.lane_geodetic_azimuth", lane_azimuth);
  settings.set("astronomical.latitude", latitude);
  settings.set("astronomical.switching_elevation", switching_elevation);
  auto strategy = std::make_unique<Strategy>();
  if (!strategy->reload_params(settings.sub("astronomical"))) throw std::runtime_error("parameters refused");
  return strategy;
}

struct ElevationCase {
  const char* name;
  Strategy::CommonArgs (*day)();
  double lane_azimuth;
  double switching_elevation;
  const char* night_side;
  Schedule expected;
};

class ElevationMode : public ::testing::TestWithParam<ElevationCase> {};

TEST_P(ElevationMode, PlansTheDay) {
  const ElevationCase& c = GetParam();
  const auto strategy = loaded_strategy("by_azimuth_and_elevation", c.lane_azimuth, 52.0, c.switching_elevation, c.night_side);
  Schedule pre;
  Schedule post;
  strategy->get_schedule_from_table(c.day(), pre, post);
  EXPECT_EQ(schedule_xml(pre), schedule_xml(c.expected));
  EXPECT_EQ(post, pre);
}

// In the sun-like day a lane azimuth of 90 puts P at 360 and Q at 1080 (both at elevation 0),
// 60 puts them at 240 (-15) and 960 (15), 30 at 120 (-30) and 840 (30), 120 at 480 (15) and
// 1200 (-15).
INSTANTIATE_TEST_SUITE_P(
    Cases, ElevationMode,
    ::testing::Values(
        // a: both azimuth moments below the switching elevation.
        ElevationCase{"A_RiseAndSetSixApart", sun_like_day, 90, 44.625, "left",
                      make_schedule(L, {{"11:57", R}, {"12:03", L}})},
        ElevationCase{"A_RiseAndSetFiveApart", sun_like_day, 90, 44.6875, "left", make_schedule(L)},
        ElevationCase{"A_NoonOnTheNightSide", sun_like_day, 90, 44.625, "right", make_schedule(R)},
        ElevationCase{"A_SetBeforeRise", midnight_sun_day, 90, 44.625, "right",
                      make_schedule(L, {{"00:03", R}, {"23:57", L}})},
        // b: both by day.
        ElevationCase{"B_AllFourKept", sun_like_day, 60, -20, "right",
                      make_schedule(R, {{"03:20", L}, {"04:00", R}, {"16:00", L}, {"20:40", R}})},
        ElevationCase{"B_RiseThreeFromLaneMomentDropsBoth", sun_like_day, 60, -15.375, "right",
                      make_schedule(R, {{"16:00", L}, {"20:03", R}})},
        ElevationCase{"B_RiseFourFromLaneMomentDropsBoth", sun_like_day, 60, -15.5, "right",
                      make_schedule(R, {{"16:00", L}, {"20:04", R}})},
        ElevationCase{"B_RiseFiveFromLaneMomentKeepsBoth", sun_like_day, 60, -15.625, "right",
                      make_schedule(R, {{"03:55", L}, {"04:00", R}, {"16:00", L}, {"20:05", R}})},
        // Rise near P drops both; set, also near P, then has nothing to be dropped with.
        ElevationCase{"B_ADroppedMomentTakesNoLaterTest", peak_at_lane_moment_day, 60, 0, "left",
                      make_schedule(R, {{"04:03", L}, {"16:00", L}})},
        ElevationCase{"B_MidnightOnTheNightSideIsByAzimuth", sun_like_day, 60, -20, "left",
                      make_schedule(L, {{"04:00", R}, {"16:00", L}})},
        // c: only the opposite moment by day.
        ElevationCase{"C_NightLeft", sun_like_day, 30, 0, "left", make_schedule(L, {{"06:00", R}, {"14:00", L}})},
        ElevationCase{"C_NightRight", sun_like_day, 30, 0, "right", make_schedule(R, {{"14:00", L}, {"18:00", R}})},
        ElevationCase{"C_OppositeMomentAtTheElevation", sun_like_day, 30, 30, "left",
                      make_schedule(L, {{"10:00", R}, {"14:00", L}})},
        ElevationCase{"C_SetAtTheOppositeMomentDropsBoth", sun_like_day, 30, 30, "right", make_schedule(R)},
        // d: every other case.
        ElevationCase{"D_NightLeft", sun_like_day, 120, 0, "left", make_schedule(L, {{"08:00", R}, {"18:00", L}})},
        ElevationCase{"D_NightRight", sun_like_day, 120, 0, "right", make_schedule(R, {{"06:00", L}, {"08:00", R}})},
        ElevationCase{"D_LaneMomentAtTheElevation", sun_like_day, 60, -15, "left",
                      make_schedule(L, {{"04:00", R}, {"20:00", L}})},
        ElevationCase{"D_RiseFourFromLaneMomentDropsBoth", sun_like_day, 120, 14.5, "right", make_schedule(R)},
        ElevationCase{"D_RiseFiveFromLaneMomentKeepsBoth", sun_like_day, 120, 14.375, "right",
                      make_schedule(R, {{"07:55", L}, {"08:00", R}})}),
    [](const ::testing::TestParamInfo<ElevationCase>& param) { return std::string(param.param.name); });

TEST(AstronomicalDayInfo, FindsNoonMidnightAndTheCrossings) {
  const auto strategy = loaded_strategy("by_azimuth_and_elevation", 90, 52, -15.375, "left");
  Strategy::DayInfo info;
  strategy->calc_day_info(sun_like_day(), info, 360, 1080);
  EXPECT_EQ(info.noon_index, 720);
  EXPECT_EQ(info.midnight_index, 0);
  EXPECT_EQ(info.rise_index, 237);
  EXPECT_EQ(info.set_index, 1203);
  EXPECT_EQ(info.noon_side, R);
  EXPECT_EQ(info.midnight_side, L);

  // With P after Q the right side wraps over midnight.
  strategy->calc_day_info(midnight_sun_day(), info, 1080, 360);
  EXPECT_EQ(info.noon_index, 0);
  EXPECT_EQ(info.midnight_index, 720);
  EXPECT_EQ(info.set_index, 483);   // 45 - 483 / 8 = -15.375
  EXPECT_EQ(info.rise_index, 957);  // -45 + (957 - 720) / 8 = -15.375
  EXPECT_EQ(info.noon_side, R);
  EXPECT_EQ(info.midnight_side, L);
}

TEST(AstronomicalMatch, AzimuthRunsAndFallbacks) {
  Strategy::CommonArgs day = sun_like_day();
  EXPECT_EQ(Strategy::find_azimuths_match_index(day, 90), 360);  // run 356..363
  EXPECT_EQ(Strategy::find_azimuths_match_index(day, 0.5), 3);  // run 0..5: (0 + 6) / 2 + 0.5, truncated
  // A run that lasts to the table's last minute: its first index.
  EXPECT_EQ(Strategy::find_azimuths_match_index(day, 360), 1436);
  // No entry within a degree: the first closest one.
  EXPECT_EQ(Strategy::find_azimuths_match_index(day, 400), 1439);
  EXPECT_EQ(Strategy::find_azimuths_match_index(Strategy::CommonArgs{}, 90), 0);

  Strategy::CommonArgs plateau;
  plateau.day_table.assign(10, Strategy::SunPosition{200.0, 0.0});
  plateau.day_table[3].azimuth = 150.0;
  plateau.day_table[6].azimuth = 150.0;
  EXPECT_EQ(Strategy::find_azimuths_match_index(plateau, 100), 3);

  // Azimuths are plain numbers: a run does not go on across 360 to 0.
  Strategy::CommonArgs wrapping;
  for (int i = 0; i < Strategy::kTableSize; ++i)
    wrapping.day_table.push_back({std::fmod(340.0 + i / 32.0, 360.0), 0.0});
  EXPECT_EQ(Strategy::find_azimuths_match_index(wrapping, 359.5), 617);  // run 593..639
}

TEST(AstronomicalMatch, ElevationClosestFirstWithinItsRange) {
  const Strategy::CommonArgs day = sun_like_day();
  EXPECT_EQ(Strategy::find_elevation_match_index(day, 0.0, 0, 720), 360);
  EXPECT_EQ(Strategy::find_elevation_match_index(day, 0.0, 720, 1440), 1080);
  EXPECT_EQ(Strategy::find_elevation_match_index(day, 44.6875, 0, 1440), 717);  // tie with 718: the first
  EXPECT_EQ(Strategy::find_elevation_match_index(day, 0.0, 400, 400), 0);       // empty range
  EXPECT_EQ(Strategy::find_elevation_match_index(day, 90.0, 0, 1440), 720);
  EXPECT_EQ(Strategy::find_elevation_match_index(day, -90.0, 0, 1440), 0);
  // Only distances below 90 count.
  EXPECT_EQ(Strategy::find_elevation_match_index(day, 90.0, 0, 360), 0);
  EXPECT_EQ(Strategy::find_elevation_match_index(day, 90.0, 1, 362), 361);
}

TEST(AstronomicalMatch, TimeOfAnIndex) {
  struct Row {
    int index;
    int count;
    const char* time;
  };
  const Row rows[] = {{0, 1440, "00:00:00"}, {580, 1440, "09:40:00"}, {1315, 1440, "21:55:00"}, {1439, 1440, "23:59:00"},
                      {1, 96, "00:15:00"},   {7, 24, "07:00:00"},     {1, 7, "03:26:00"},       {2880, 2881, "23:59:00"}};
  for (const Row& row : rows) {
    EXPECT_EQ(boost::posix_time::to_simple_string(Strategy::time_index_to_time_duration(row.index, row.count)), row.time)
        << row.index << "/" << row.count;
  }
}

// The sun over a lane at latitude 52, longitude 15, one hour east of Greenwich on 2025-03-09: the
// lane's direction is taken from the day table at 09:40; the opposite direction comes at 21:55.
TEST(AstronomicalSchedule, ByAzimuthFollowsTheLaneAndItsOpposite) {
  const date day(2025, 3, 9);
  const double lane = loaded_strategy("by_azimuth", 90, 52, 0, "left")->make_common_args(day).day_table[580].azimuth;
  const auto strategy = loaded_strategy("by_azimuth", lane, 52, 0, "left");
  Schedule pre;
  Schedule post;
  strategy->get_schedule(pre, post, day);
  EXPECT_EQ(schedule_xml(pre), "<schedule initial_core=\"left\"><right on=\"09:40:00\"/><left on=\"21:55:00\"/></schedule>");
  EXPECT_EQ(post, pre);
}

// South of the equator the moment of the lane's direction ends the right core's time instead of
// starting it.
TEST(AstronomicalSchedule, LatitudeMinus45SwapsTheTwoMoments) {
  const date day(2025, 3, 9);
  const double lane = loaded_strategy("by_azimuth", 90, -45, 0, "left")->make_common_args(day).day_table[580].azimuth;
  const auto strategy = loaded_strategy("by_azimuth", lane, -45, 0, "left");
  const Strategy::CommonArgs args = strategy->make_common_args(day);
  const int toward = Strategy::find_azimuths_match_index(args, lane);
  const int away = Strategy::find_azimuths_match_index(args, std::fmod(180.0 + lane, 360.0));
  ASSERT_NEAR(toward, 580, 1);
  ASSERT_GT(away, toward);

  Schedule pre;
  Schedule post;
  strategy->get_schedule(pre, post, day);
  const Schedule expected{R, {{Strategy::time_index_to_time_duration(toward, 1440), L},
                              {Strategy::time_index_to_time_duration(away, 1440), R}}};
  EXPECT_EQ(pre, expected);
  EXPECT_EQ(post, pre);
}

TEST(AstronomicalSchedule, DayTableCoversTheLocalDay) {
  const auto strategy = loaded_strategy("by_azimuth", 90, 52, 0, "left");
  const Strategy::CommonArgs args = strategy->make_common_args(date(2024, 12, 31));
  EXPECT_EQ(args.day_table.size(), 1440u);
  EXPECT_EQ(args.day_of_year, 366);
  EXPECT_EQ(args.greenwich_time_diff, 1.0);
  for (int i = 0; i < 1440; i += 97) {
    Strategy::SunPosition position;
    strategy->get_sun_position(position, args, i * 24.0 / 1440);
    EXPECT_EQ(position.azimuth, args.day_table[static_cast<std::size_t>(i)].azimuth);
    EXPECT_EQ(position.elevation, args.day_table[static_cast<std::size_t>(i)].elevation);
  }
}

}  // namespace
}  // namespace tro::core_scheduler::test

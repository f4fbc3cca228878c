/*
 * Checks how the strategy turns text settings into parameters: which values it accepts, what it
 * logs when it refuses them, and how it describes the result in XML. The tests start from a small
 * valid set or build one key by key, change it, and hand its "astronomical" branch to
 * reload_params. The outcome is then read from the return value, the captured log, params() or the
 * XML text. A refused reload has to leave the earlier parameters in place, so some tests load the
 * same strategy more than once.
 */
#include "core_scheduler/astronomical-switching-strategy.h"

#include "core-scheduler-test-support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tro::core_scheduler::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A valid set of parameters that each case changes.
Settings astronomical_settings(std::initializer_list<std::pair<const char*, const char*>> changes) {
  // switching_elevation and night_side are left out, so a case that does not set them sees them
  // unset; NightSideUnsetByElevation depends on that.
  Settings settings({{"astronomical.schedule_mode", "by_azimuth"},
                     {"astronomical.lane_geodetic_azimuth", "90"},
                     {"astronomical.latitude", "52"},
                     {"astronomical.longitude", "15"},
                     {"astronomical.greenwich_time_diff", "1"}});
  // Applied after the base values, so a change to the same key wins.
  settings.set(changes);
  return settings;
}

struct ValidationCase {
  // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores
  // and wants each name once; 22.5 is therefore written 22_5.
  const char* name;
  std::vector<std::pair<const char*, const char*>> changes;  // below dispatcher.core_scheduler
  const char* error;  // the first ERROR line's message; nullptr: accepted
};

class AstronomicalValidation : public ::testing::TestWithParam<ValidationCase> {};

// Loads a known good set first, then the case's settings into the same strategy, so that a refusal
// can be told from a partial update.
TEST_P(AstronomicalValidation, AcceptsOrNamesTheFirstFault) {
  const ValidationCase& c = GetParam();
  Settings settings = astronomical_settings({});
  for (const auto& [key, value] : c.changes) settings.scheduler_ref().set(key, value);
  // A value set before the case: a refused reload must keep it.
  AstronomicalSwitchingStrategy strategy;
  ASSERT_TRUE(strategy.reload_params(astronomical_settings({{"astronomical.latitude", "-33.5"}}).sub("astronomical")));

  // Created after the first load, whose own success message would otherwise appear among the lines
  // compared below.
  LogCapture log;
  const bool loaded = strategy.reload_params(settings.sub("astronomical"));
  if (c.error == nullptr) {
    EXPECT_TRUE(loaded);
    EXPECT_THAT(log.lines(mxlog::WARNING), ElementsAre());
    // The whole log of an accepted load is this one line. A night_side that by_azimuth does not
    // use, such as "up", therefore passes without a warning.
    EXPECT_THAT(log.lines(), ElementsAre("DEBUG AstronomicalSwitchingStrategy: Successfully reloaded params"));
  } else {
    EXPECT_FALSE(loaded);
    // Exactly two lines are allowed, the fault and the closing message, so checking has to stop at
    // the first fault even when several values are bad.
    EXPECT_THAT(log.lines(), ElementsAre(std::string("ERROR AstronomicalSwitchingStrategy: ") + c.error,
                                         "ERROR AstronomicalSwitchingStrategy: Failed to reload params, keeping old values"));
    // -33.5 is used by no case and differs from the base value 52, so finding it proves that the
    // earlier load survived. It is exact in binary, which makes plain equality fit.
    EXPECT_EQ(strategy.params().latitude, -33.5);
  }
}

// Limits belong to the accepted range: azimuth 0 and 360, latitude 23 and -66, offset -12 and 14
// all pass, while latitudes nearer the equator than 23 degrees are refused. Range messages print
// six decimals, so -0.5 shows as -0.500000; text that does not parse, and also "nan", fails
// earlier with the full property path. The switching elevation is checked in by_azimuth mode too,
// but night_side only in by_azimuth_and_elevation, after the longitude and in exact lower case. A
// new limit needs a case on each side of it.
INSTANTIATE_TEST_SUITE_P(
    Table, AstronomicalValidation,
    ::testing::Values(
        ValidationCase{"Valid", {}, nullptr},
        ValidationCase{"ModeUnknown", {{"astronomical.schedule_mode", "by_sun"}}, "invalid schedule_mode=by_sun"},
        ValidationCase{"ModeEmpty", {{"astronomical.schedule_mode", ""}}, "invalid schedule_mode="},
        ValidationCase{"AzimuthZero", {{"astronomical.lane_geodetic_azimuth", "0"}}, nullptr},
        ValidationCase{"Azimuth360", {{"astronomical.lane_geodetic_azimuth", "360"}}, nullptr},
        ValidationCase{"AzimuthBelow", {{"astronomical.lane_geodetic_azimuth", "-0.5"}}, "invalid lane_geodetic_azimuth=-0.500000"},
        ValidationCase{"AzimuthAbove", {{"astronomical.lane_geodetic_azimuth", "360.25"}}, "invalid lane_geodetic_azimuth=360.250000"},
        ValidationCase{"AzimuthNaN", {{"astronomical.lane_geodetic_azimuth", "nan"}},
                       "Error loading params: Bad format dispatcher.core_scheduler.astronomical.lane_geodetic_azimuth"},
        ValidationCase{"Latitude22_5", {{"astronomical.latitude", "22.5"}}, "invalid latitude=22.500000"},
        ValidationCase{"Latitude23", {{"astronomical.latitude", "23"}}, nullptr},
        ValidationCase{"LatitudeMinus45", {{"astronomical.latitude", "-45"}}, nullptr},
        ValidationCase{"LatitudeMinus66", {{"astronomical.latitude", "-66"}}, nullptr},
        ValidationCase{"LatitudeMinus66_5", {{"astronomical.latitude", "-66.5"}}, "invalid latitude=-66.500000"},
        ValidationCase{"LatitudeZero", {{"astronomical.latitude", "0"}}, "invalid latitude=0.000000"},
        ValidationCase{"Longitude180", {{"astronomical.longitude", "-180"}}, nullptr},
        ValidationCase{"LongitudeAbove", {{"astronomical.longitude", "180.5"}}, "invalid longitude=180.500000"},
        ValidationCase{"Offset14", {{"astronomical.greenwich_time_diff", "14"}}, nullptr},
        ValidationCase{"Offset14_5", {{"astronomical.greenwich_time_diff", "14.5"}}, "invalid greenwich_time_diff=14.500000"},
        ValidationCase{"OffsetMinus12", {{"astronomical.greenwich_time_diff", "-12"}}, nullptr},
        ValidationCase{"OffsetMinus12_25", {{"astronomical.greenwich_time_diff", "-12.25"}}, "invalid greenwich_time_diff=-12.250000"},
        ValidationCase{"Elevation45", {{"astronomical.switching_elevation", "-45"}}, nullptr},
        ValidationCase{"ElevationAbove", {{"astronomical.switching_elevation", "45.5"}}, "invalid switching_elevation=45.500000"},
        ValidationCase{"FirstFaultOnly",
                       {{"astronomical.latitude", "70"}, {"astronomical.longitude", "200"}, {"astronomical.switching_elevation", "50"}},
                       "invalid latitude=70.000000"},
        ValidationCase{"NightSideUnsetByAzimuth", {}, nullptr},
        ValidationCase{"NightSideOtherByAzimuth", {{"astronomical.night_side", "up"}}, nullptr},
        ValidationCase{"NightSideUnsetByElevation", {{"astronomical.schedule_mode", "by_azimuth_and_elevation"}},
                       "invalid night_side=unset"},
        ValidationCase{"NightSideOtherByElevation",
                       {{"astronomical.schedule_mode", "by_azimuth_and_elevation"}, {"astronomical.night_side", "Left"}},
                       "invalid night_side=Left"},
        ValidationCase{"NightSideRightByElevation",
                       {{"astronomical.schedule_mode", "by_azimuth_and_elevation"}, {"astronomical.night_side", "right"}},
                       nullptr},
        ValidationCase{"RangeBeforeNightSide",
                       {{"astronomical.schedule_mode", "by_azimuth_and_elevation"}, {"astronomical.longitude", "-181"}},
                       "invalid longitude=-181.000000"},
        ValidationCase{"LatitudeEmpty", {{"astronomical.latitude", ""}},
                       "Error loading params: Bad format dispatcher.core_scheduler.astronomical.latitude"},
        ValidationCase{"LongitudeMalformed", {{"astronomical.longitude", "15x"}},
                       "Error loading params: Bad format dispatcher.core_scheduler.astronomical.longitude"},
        ValidationCase{"OffsetMalformed", {{"astronomical.greenwich_time_diff", "one"}},
                       "Error loading params: Bad format dispatcher.core_scheduler.astronomical.greenwich_time_diff"},
        ValidationCase{"ElevationMalformed", {{"astronomical.switching_elevation", "5 deg"}},
                       "Error loading params: Bad format dispatcher.core_scheduler.astronomical.switching_elevation"}),
    [](const ::testing::TestParamInfo<ValidationCase>& param) { return std::string(param.param.name); });

TEST(AstronomicalParams, AMissingRequiredKeyIsNamed) {
  // The keys that must be present, with valid values. The offset, the switching elevation and the
  // night side stay unset in every round.
  const std::vector<std::pair<std::string, const char*>> required = {
      {"schedule_mode", "by_azimuth"}, {"lane_geodetic_azimuth", "90"}, {"latitude", "52"}, {"longitude", "15"}};
  for (const auto& [missing, unused] : required) {
    // Built anew in each round, so exactly one of the four keys is missing; reusing the object
    // would bring back the key dropped before.
    Settings settings;
    for (const auto& [key, value] : required)
      if (key != missing) settings.scheduler_ref().set("astronomical." + key, value);
    LogCapture log;
    AstronomicalSwitchingStrategy strategy;
    EXPECT_FALSE(strategy.reload_params(settings.sub("astronomical")));
    // The message carries the full path of the key, so a round without "latitude" must end in
    // astronomical.latitude. Asking for the ERROR lines keeps lower levels out of the comparison.
    EXPECT_THAT(log.lines(mxlog::ERROR),
                ElementsAre("ERROR AstronomicalSwitchingStrategy: Error loading params: Undefined property: "
                            "dispatcher.core_scheduler.astronomical." + missing,
                            "ERROR AstronomicalSwitchingStrategy: Failed to reload params, keeping old values"));
  }
}

// The strategy adds its elements below a node of a temporary document. A pugixml node is only a
// handle into its document, so the text is taken before the document goes away.
std::string description(const AstronomicalSwitchingStrategy& strategy) {
  pugi::xml_document document;
  pugi::xml_node method = document.append_child("method");
  strategy.get_xml_description(method);
  return xml_text(method);
}

// Describes one strategy in three states: never loaded, by azimuth, and by azimuth and elevation.
// Numbers come out with at most six significant digits and no trailing zeros, so the XML is not an
// exact copy of the parameters.
TEST(AstronomicalParams, DescribesTheParametersWithShortestNumbers) {
  AstronomicalSwitchingStrategy strategy;
  // Before any load the mode is empty and the numbers are 0, and the description still has to
  // work.
  EXPECT_EQ(description(strategy),
            "<method><schedule_mode v=\"\"/><lane_geodetic_azimuth v=\"0\"/><latitude v=\"0\"/>"
            "<longitude v=\"0\"/><greenwich_diff v=\"0\"/></method>");

  // The switching elevation and night side are set here but must not show up, since this mode does
  // not use them. 137.48156169154097 is shortened to 137.482.
  Settings by_azimuth = astronomical_settings({{"astronomical.lane_geodetic_azimuth", "137.48156169154097"},
                                               {"astronomical.latitude", "-45"},
                                               {"astronomical.longitude", "15.25"},
                                               {"astronomical.greenwich_time_diff", "5.75"},
                                               {"astronomical.switching_elevation", "7"},
                                               {"astronomical.night_side", "right"}});
  ASSERT_TRUE(strategy.reload_params(by_azimuth.sub("astronomical")));
  EXPECT_EQ(description(strategy),
            "<method><schedule_mode v=\"by_azimuth\"/><lane_geodetic_azimuth v=\"137.482\"/><latitude v=\"-45\"/>"
            "<longitude v=\"15.25\"/><greenwich_diff v=\"5.75\"/></method>");

  // The values probe the number format: 0.000012345 turns to exponent form, and -179.99999 rounds
  // to -180 at six digits. Latitude is not changed here, so 52 from the base set must replace the
  // -45 of the previous load.
  Settings by_elevation = astronomical_settings({{"astronomical.schedule_mode", "by_azimuth_and_elevation"},
                                                 {"astronomical.lane_geodetic_azimuth", "0.000012345"},
                                                 {"astronomical.longitude", "-179.99999"},
                                                 {"astronomical.greenwich_time_diff", "-3.5"},
                                                 {"astronomical.switching_elevation", "-0.833"},
                                                 {"astronomical.night_side", "left"}});
  ASSERT_TRUE(strategy.reload_params(by_elevation.sub("astronomical")));
  EXPECT_EQ(description(strategy),
            "<method><schedule_mode v=\"by_azimuth_and_elevation\"/><lane_geodetic_azimuth v=\"1.2345e-05\"/>"
            "<latitude v=\"52\"/><longitude v=\"-180\"/><greenwich_diff v=\"-3.5\"/>"
            "<switching_elevation v=\"-0.833\"/><night_side v=\"left\"/></method>");
}

// A valid night side is stored even in the mode that ignores it, as RIGHT shows after the first
// load. The unknown "up" is let through in this mode, but RIGHT is not carried over from the load
// before.
TEST(AstronomicalParams, ANightSideIgnoredByAzimuthKeepsItsValue) {
  AstronomicalSwitchingStrategy strategy;
  ASSERT_TRUE(strategy.reload_params(astronomical_settings({{"astronomical.night_side", "right"}}).sub("astronomical")));
  EXPECT_EQ(strategy.params().night_side, Schedule::RIGHT);
  ASSERT_TRUE(strategy.reload_params(astronomical_settings({{"astronomical.night_side", "up"}}).sub("astronomical")));
  EXPECT_EQ(strategy.params().night_side, Schedule::LEFT);  // a fresh load starts from left
  // Neither load sets the switching elevation, so it has to read as 0.
  EXPECT_EQ(strategy.params().switching_elevation, 0.0);
}

}  // namespace
}  // namespace tro::core_scheduler::test

// Astronomical switching: the active core of both axes follows the sun over the lane.
//
// For a local date the strategy tabulates the sun's azimuth and elevation for each of the 1440
// minutes of the day (a low-precision solar model of the 1980 epoch, good to about a degree),
// finds the minute at which the sun stands in the lane's direction and the one at which it stands
// opposite, and plans the right core between the two (the moments trade roles south of the
// equator). In the elevation mode the minutes at which the sun crosses a switching elevation
// also count, and a configured night side is planned while the sun is below it. Parameters come
// from the keys below the strategy's settings; an unset "greenwich_time_diff" follows the local
// time zone date by date, so the schedules stay right across daylight-saving changes.
#pragma once

#include "core_scheduler/schedule.h"

#include <optional>
#include <string>
#include <vector>

namespace tro::core_scheduler {

class AstronomicalSwitchingStrategy : public ISwitchingStrategy {
 public:
  struct Params {
    std::string schedule_mode;           // "by_azimuth" or "by_azimuth_and_elevation"
    double lane_geodetic_azimuth = 0.0;  // degrees from north through east
    double latitude = 0.0;               // degrees, north positive
    double longitude = 0.0;              // degrees, east positive
    // Hours of local time minus UTC; empty: the local zone's offset at noon of each date.
    std::optional<double> greenwich_time_diff = 0.0;
    double switching_elevation = 0.0;  // degrees above the horizon
    Schedule::CoreSide night_side = Schedule::LEFT;

    // Reads and checks the keys below `props`; logs the first fault at ERROR and answers false.
    bool load(const mxprops::PTree::ConstRef& props);
    // The offset in hours that the sun positions of `date` use.
    double greenwich_time_diff_on(const boost::gregorian::date& date) const;
  };

  struct SunPosition {
    double azimuth = 0.0;    // degrees from north through east, 0 to 360
    double elevation = 0.0;  // degrees above the horizon
  };

  static constexpr int kTableSize = 1440;  // one entry per minute of the local day

  // One date's sun: the terms that depend on the date only, and the day table.
  struct CommonArgs {
    boost::gregorian::date date;
    double greenwich_time_diff = 0.0;  // hours, as used for this date
    int day_of_year = 1;
    double declination = 0.0;      // radians
    double right_ascension = 0.0;  // degrees
    std::vector<SunPosition> day_table;  // entry i: the sun at minute i of the local day
  };

  struct DayInfo {
    int rise_index = 0;
    int set_index = 0;
    int noon_index = 0;
    int midnight_index = 0;
    Schedule::CoreSide noon_side = Schedule::LEFT;
    Schedule::CoreSide midnight_side = Schedule::LEFT;
  };

  bool reload_params(const mxprops::PTree::ConstRef& props) override;
  void get_schedule(Schedule& pre, Schedule& post, const boost::gregorian::date& date) const override;
  void get_xml_description(pugi::xml_node node) const override;

  const Params& params() const { return params_; }

  // The date's terms and its full day table.
  CommonArgs make_common_args(const boost::gregorian::date& date) const;
  // The sun at local clock time `hours` of args' date (hours may leave 0..24; no date is carried).
  void get_sun_position(SunPosition& out, const CommonArgs& args, double hours) const;
  // The schedules that a day table plans (get_schedule without building the table).
  void get_schedule_from_table(const CommonArgs& args, Schedule& pre, Schedule& post) const;
  void calc_day_info(const CommonArgs& args, DayInfo& info, int first, int second) const;

  // Index of the middle of the first run of entries within 1 degree of `azimuth`; the run's start
  // when it lasts to the table's end; without a run, the first closest entry.
  static int find_azimuths_match_index(const CommonArgs& args, double azimuth);
  // First index in [begin, end) whose elevation is closest to `elevation` (distances below 90
  // only); 0 when there is none.
  static int find_elevation_match_index(const CommonArgs& args, double elevation, int begin, int end);
  // Minute `index` of a day divided into `count` entries, as a time of day.
  static boost::posix_time::time_duration time_index_to_time_duration(int index, int count);

 private:
  Params params_;
};

PSwitchingStrategy create_astronomical_switching_strategy();

}  // namespace tro::core_scheduler

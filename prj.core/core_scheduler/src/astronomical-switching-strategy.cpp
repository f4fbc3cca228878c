// The solar model and the schedule rules of the astronomical strategy.
//
// The arithmetic follows the model term by term, in double and in the written order of
// operations, and the build never contracts a multiply and an add into one step: the day tables
// and switch minutes are exact to the bit against a plain transcription of the formulas.
// Terms that depend on the date only are computed once per date; that changes no bit.
#include "core_scheduler/astronomical-switching-strategy.h"

#include "core_scheduler/clock.h"
#include "mxlog/mxlog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tro::core_scheduler {
namespace {

// Works out at which times of day the sun crosses the lane's azimuth and, in one mode, a given
// elevation, and plans the core switches from that. get_schedule first derives the date's solar
// terms, then samples the sun's position over the local day into a table. Everything after that
// searches the table, so moments are table indices until switch points are written as times of
// day. Both axes receive the same schedule. The const methods read params_, which reload_params
// replaces only as a whole.
constexpr const char* kLogger = "AstronomicalSwitchingStrategy";
constexpr const char* kByAzimuth = "by_azimuth";
constexpr const char* kByAzimuthAndElevation = "by_azimuth_and_elevation";

// Enough digits to read back as the double nearest to pi; fewer would change the last bits of the
// tables.
constexpr double kPi = 3.141592653589793;

// Multiplies before dividing: a precomputed kPi / 180 could round differently and break the
// bit-exact tables.
double radians(double angle_degrees) { return angle_degrees * kPi / 180.0; }
double degrees(double angle_radians) { return angle_radians * 180.0 / kPi; }

// A number that has a default: the default when the key is unset, PropsError when its text is
// not a number (a typo must not pass as the default).
std::optional<double> optional_number(const mxprops::PTree::ConstRef& props, const char* key) {
  // The flag is needed because the optional is empty both for an absent key and for unreadable
  // text.
  bool is_set = false;
  const boost::optional<double> value = props.getOptional<double>(key, &is_set);
  if (!is_set) return std::nullopt;
  // Asks again through the throwing getter just to raise its exception, which load() logs and
  // turns into a rejected reload.
  if (!value) return props.get<double>(key);  // throws "Bad format "
  return *value;
}

// Angle of the vector (x, y) from atan(y / x), put into the vector's quadrant.
double right_ascension_degrees(double x, double y) {
  // With x at zero the quotient below would divide by zero, so the axis directions are answered
  // directly.
  if (x == 0.0) return y > 0.0 ? 90.0 : 270.0;
  if (y == 0.0) return x > 0.0 ? 0.0 : 180.0;
  double lower = 0.0;
  // Lower bound of the quadrant: signs (+,+) give 0, (-,+) 90, (-,-) 180 and (+,-) 270.
  if (x < 0.0) lower = y > 0.0 ? 90.0 : 180.0;
  else if (y < 0.0) lower = 270.0;
  const double upper = lower + 90.0;
  // atan covers only -90 to 90 and cannot tell opposite directions apart; steps of 180 keep the
  // tangent and reach the right quadrant. For x = -1, y = 1 it gives -45, lower is 90, and one
  // step makes 135.
  double alpha = degrees(std::atan(y / x));
  while (alpha < lower) alpha += 180.0;
  while (alpha > upper) alpha -= 180.0;
  return alpha;
}

// Which core the azimuth moments P and Q plan at index i: right from P up to Q.
Schedule::CoreSide azimuth_side(int i, int p, int q) {
  // Each moment belongs to the span it opens. With p = 10 and q = 30, index 10 is right and 30 is
  // left. With p = 30 and q = 10 the right span wraps round midnight, so 5 is right, 10 left and
  // 30 right again. Equal moments give right all day.
  if (p < q) return p <= i && i < q ? Schedule::RIGHT : Schedule::LEFT;
  return q <= i && i < p ? Schedule::LEFT : Schedule::RIGHT;
}

// Inclusive, in table samples: 10 and 14 are near, 10 and 15 are not.
bool near(int a, int b) { return std::abs(a - b) <= 4; }

}  // namespace

// Fills the members as it reads them, so a failed load leaves a mixture of new and old values.
// Callers must load into a spare object and drop it on false, as reload_params does.
bool AstronomicalSwitchingStrategy::Params::load(const mxprops::PTree::ConstRef& props) {
  std::string night_text;
  try {
    schedule_mode = props.get<std::string>("schedule_mode");
    lane_geodetic_azimuth = props.get<double>("lane_geodetic_azimuth");
    latitude = props.get<double>("latitude");
    longitude = props.get<double>("longitude");
    greenwich_time_diff = optional_number(props, "greenwich_time_diff");
    // Unset means 0 degrees, the horizon.
    switching_elevation = optional_number(props, "switching_elevation").value_or(0.0);
    // The default matches neither side name, so a missing key takes the same path as a misspelt
    // one further down.
    night_text = props.get<std::string>("night_side", "unset");
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Error loading params: %s", e.what());
    return false;
  }

  // An unset offset is checked as it stands now; each date later takes its own.
  const double checked_diff = greenwich_time_diff
                                  ? *greenwich_time_diff
                                  : static_cast<double>(local_now().utc_offset_seconds) / 3600.0;
  // Written as the valid ranges, so that a NaN fails them too.
  if (schedule_mode != kByAzimuth && schedule_mode != kByAzimuthAndElevation) {
    MXLOG(mxlog::ERROR, kLogger, "invalid schedule_mode=%s", schedule_mode.c_str());
    return false;
  }
  if (!(0.0 <= lane_geodetic_azimuth && lane_geodetic_azimuth <= 360.0)) {
    MXLOG(mxlog::ERROR, kLogger, "invalid lane_geodetic_azimuth=%f", lane_geodetic_azimuth);
    return false;
  }
  // Applies to both hemispheres: -45 passes as 45 does. This is roughly the band between tropic
  // and polar circle, where the sun rises and sets every day; it also keeps the cosine of the
  // latitude, a divisor in get_sun_position, well away from zero.
  if (!(23.0 <= std::fabs(latitude) && std::fabs(latitude) <= 66.0)) {
    MXLOG(mxlog::ERROR, kLogger, "invalid latitude=%f", latitude);
    return false;
  }
  if (!(std::fabs(longitude) <= 180.0)) {
    MXLOG(mxlog::ERROR, kLogger, "invalid longitude=%f", longitude);
    return false;
  }
  if (!(-12.0 <= checked_diff && checked_diff <= 14.0)) {
    MXLOG(mxlog::ERROR, kLogger, "invalid greenwich_time_diff=%f", checked_diff);
    return false;
  }
  if (!(std::fabs(switching_elevation) <= 45.0)) {
    MXLOG(mxlog::ERROR, kLogger, "invalid switching_elevation=%f", switching_elevation);
    return false;
  }

  // Only the mode with elevation needs a night side. In the other mode a missing or unknown text
  // is accepted, because neither the schedule nor the description reads the member there.
  if (night_text == "left") {
    night_side = Schedule::LEFT;
  } else if (night_text == "right") {
    night_side = Schedule::RIGHT;
  } else if (schedule_mode == kByAzimuthAndElevation) {
    MXLOG(mxlog::ERROR, kLogger, "invalid night_side=%s", night_text.c_str());
    return false;
  }
  return true;
}

// A configured offset holds for all dates. Otherwise the zone decides per date: where winter is +1
// and summer +2, a January date gets 1.0 and a July date 2.0. One value serves the whole day's
// table, even on a day when the clocks change.
double AstronomicalSwitchingStrategy::Params::greenwich_time_diff_on(const boost::gregorian::date& date) const {
  return greenwich_time_diff ? *greenwich_time_diff : utc_offset_hours_at_local_noon(date);
}

// Loads into a local first, so that a rejected setting cannot leave params_ half replaced.
bool AstronomicalSwitchingStrategy::reload_params(const mxprops::PTree::ConstRef& props) {
  Params loaded;
  if (!loaded.load(props)) {
    MXLOG(mxlog::ERROR, kLogger, "Failed to reload params, keeping old values");
    return false;
  }
  params_ = loaded;
  MXLOG(mxlog::DEBUG, kLogger, "Successfully reloaded params");
  return true;
}

// Sets the terms that hold for the whole date, then fills the table; get_sun_position reads those
// terms, so they must be complete before the loop starts.
AstronomicalSwitchingStrategy::CommonArgs AstronomicalSwitchingStrategy::make_common_args(
    const boost::gregorian::date& date) const {
  CommonArgs args;
  args.date = date;
  args.greenwich_time_diff = params_.greenwich_time_diff_on(date);
  args.day_of_year = date.day_of_year();

  // Counts days from 1: 1980-01-01 is 1 and 1980-12-31 is 366.
  const double n = static_cast<double>((date - boost::gregorian::date(1980, 1, 1)).days() + 1);
  // fmod keeps the sign of its first operand, so dates before 1980 come out negative and are
  // lifted into 0 to 360: n = -1 gives about -0.986, then 359.014.
  double d = std::fmod(n * 0.9856473320990837, 360.0);
  if (d < 0.0) d += 360.0;
  const double mean_anomaly = d + 278.8354 - 282.596403;
  double lambda = std::fmod(1.9157416837994206 * std::sin(radians(mean_anomaly)) + d + 278.8354, 360.0);
  if (lambda < 0.0) lambda += 360.0;
  // The declination stays in radians while the right ascension is in degrees, and get_sun_position
  // relies on this mix. The factors here and in y are the sine and cosine of one angle (their
  // squares add up to 1), so neither can be changed alone.
  args.declination = std::asin(0.39781867566908036 * std::sin(radians(lambda)));
  const double y = 0.9174640599439844 * std::sin(radians(lambda));
  const double x = std::cos(radians(lambda));
  args.right_ascension = right_ascension_degrees(x, y);

  args.day_table.resize(kTableSize);
  for (int i = 0; i < kTableSize; ++i) {
    get_sun_position(args.day_table[static_cast<std::size_t>(i)], args, static_cast<double>(i) * 24.0 / kTableSize);
  }
  return args;
}

// Converts local hours to sidereal time, then to the hour angle, and from that to elevation and
// azimuth in degrees.
void AstronomicalSwitchingStrategy::get_sun_position(SunPosition& out, const CommonArgs& args, double hours) const {
  const double latitude = params_.latitude;
  const double delta = args.declination;
  // Subtracting the offset turns local hours into Greenwich hours; the longitude adds an hour per
  // 15 degrees east, so 30 adds 2.
  double sidereal = std::fmod(0.0657098244 * args.day_of_year + 6.62 +
                                  1.00273791 * (hours - args.greenwich_time_diff) + params_.longitude / 15.0,
                              24.0);
  if (sidereal < 0.0) sidereal += 24.0;
  // May be negative; it is used only through sine and cosine, so it needs no wrapping.
  const double hour_angle = 15.0 * sidereal - args.right_ascension;
  const double s = std::cos(radians(latitude)) * std::cos(delta) * std::cos(radians(hour_angle)) +
                   std::sin(radians(latitude)) * std::sin(delta);
  const double elevation = degrees(std::asin(s));
  // acos yields only 0 to 180, the same for morning and afternoon. A positive sine of the hour
  // angle means the sun is past the meridian, so the angle is mirrored to the west: 100 becomes
  // 260.
  const double a = degrees(std::acos((std::sin(delta) - s * std::sin(radians(latitude))) /
                                     (std::cos(radians(elevation)) * std::cos(radians(latitude)))));
  out.azimuth = std::sin(radians(hour_angle)) > 0.0 ? 360.0 - a : a;
  out.elevation = elevation;
}

// Takes the middle of the day's first run of samples less than one degree from the azimuth, which
// is steadier than its single closest sample. Without such a run the closest sample is the answer,
// the earlier one on a tie.
int AstronomicalSwitchingStrategy::find_azimuths_match_index(const CommonArgs& args, double azimuth) {
  const std::vector<SunPosition>& table = args.day_table;
  int best_index = 0;
  double best_distance = 360.0;
  int run_start = -1;
  for (int i = 0; i < static_cast<int>(table.size()); ++i) {
    const double distance = std::fabs(table[static_cast<std::size_t>(i)].azimuth - azimuth);
    if (distance < 1.0) {
      if (run_start < 0) run_start = i;
    } else if (distance >= 1.0 && run_start >= 0) {
      // i is the first sample past the run. A run over 10 to 14 ends at i = 15 and gives 12.5 +
      // 0.5, so 13. The condition above is not redundant: a NaN distance fails both comparisons
      // and leaves an open run open.
      return static_cast<int>((run_start + i) * 0.5 + 0.5);
    }
    if (distance < best_distance) {
      best_distance = distance;
      best_index = i;
    }
  }
  // A run that is still open at the end of the table is answered by its first sample, not its
  // middle.
  return run_start >= 0 ? run_start : best_index;
}

// Searches begin up to but not including end, and the earlier sample wins a tie. An empty range
// returns 0, which may lie outside the range, so calc_day_info weighs such a result by its
// distance again.
int AstronomicalSwitchingStrategy::find_elevation_match_index(const CommonArgs& args, double elevation, int begin,
                                                              int end) {
  int best_index = 0;
  double best_distance = 90.0;
  for (int i = begin; i < end; ++i) {
    const double distance = std::fabs(args.day_table[static_cast<std::size_t>(i)].elevation - elevation);
    if (distance < best_distance) {
      best_distance = distance;
      best_index = i;
    }
  }
  return best_index;
}

boost::posix_time::time_duration AstronomicalSwitchingStrategy::time_index_to_time_duration(int index, int count) {
  const double h = static_cast<double>(index) * 24.0 / static_cast<double>(count);
  const long hours = static_cast<long>(h);
  // Rounds to the nearest minute but never carries into the hour: index 1199 of 4800 is 5.995
  // hours, 59.7 minutes round to 60, and the cap makes it 05:59. Without the cap the last samples
  // of a day could become 24:00.
  const long minutes = std::min(static_cast<long>((h - std::floor(h)) * 60.0 + 0.5), 59L);
  return boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes);
}

// Noon and midnight, the samples closest to 90 and -90 degrees, cut the day into a climbing and a
// sinking half; the rise is sought in the first, the set in the second. `first` and `second` are
// the moments from which the right and the left core are planned.
void AstronomicalSwitchingStrategy::calc_day_info(const CommonArgs& args, DayInfo& info, int first,
                                                  int second) const {
  const int n = static_cast<int>(args.day_table.size());
  const double sw = params_.switching_elevation;
  const auto distance = [&](int i) { return std::fabs(args.day_table[static_cast<std::size_t>(i)].elevation - sw); };
  // The closer of two crossings; the second on a tie.
  const auto closer = [&](int a, int b) { return distance(a) < distance(b) ? a : b; };

  info.noon_index = find_elevation_match_index(args, 90.0, 0, n);
  info.midnight_index = find_elevation_match_index(args, -90.0, 0, n);
  info.noon_side = azimuth_side(info.noon_index, first, second);
  info.midnight_side = azimuth_side(info.midnight_index, first, second);
  if (info.noon_index <= info.midnight_index) {
    info.set_index = find_elevation_match_index(args, sw, info.noon_index, info.midnight_index);
    // This half wraps round the end of the table, so it is searched in two pieces. With noon at 48
    // and midnight at 98 of 100 samples, the rise lies in 0 to 47 or 98 to 99.
    info.rise_index = closer(find_elevation_match_index(args, sw, 0, info.noon_index),
                             find_elevation_match_index(args, sw, info.midnight_index, n));
  } else {
    info.rise_index = find_elevation_match_index(args, sw, info.midnight_index, info.noon_index);
    info.set_index = closer(find_elevation_match_index(args, sw, 0, info.midnight_index),
                            find_elevation_match_index(args, sw, info.noon_index, n));
  }
}

void AstronomicalSwitchingStrategy::get_schedule_from_table(const CommonArgs& args, Schedule& pre,
                                                            Schedule& post) const {
  using CoreSide = Schedule::CoreSide;
  const int n = static_cast<int>(args.day_table.size());
  const auto at = [&](int index) { return time_index_to_time_duration(index, n); };

  const int a = find_azimuths_match_index(args, params_.lane_geodetic_azimuth);
  const int b = find_azimuths_match_index(args, std::fmod(180.0 + params_.lane_geodetic_azimuth, 360.0));
  // South of the equator the sun passes through north and crosses the two azimuths in the opposite
  // sense, so they swap roles. From here on p always starts the right core and q the left.
  const int p = params_.latitude >= 0.0 ? a : b;
  const int q = params_.latitude >= 0.0 ? b : a;

  Schedule schedule;
  const auto plan_by_azimuth = [&] {
    // The day starts with the core that its last switch leaves active, so consecutive days join
    // up: p = 10 and q = 30 start left, go right at 10 and left at 30.
    schedule.initial_core = p > q ? Schedule::RIGHT : Schedule::LEFT;
    schedule.switch_points = {{at(q), Schedule::LEFT}, {at(p), Schedule::RIGHT}};
  };

  if (params_.schedule_mode != kByAzimuthAndElevation) {
    plan_by_azimuth();
  } else {
    DayInfo info;
    calc_day_info(args, info, p, q);
    const double sw = params_.switching_elevation;
    const CoreSide night = params_.night_side;
    const CoreSide day = another_side(night);
    const double elevation_p = args.day_table[static_cast<std::size_t>(p)].elevation;
    const double elevation_q = args.day_table[static_cast<std::size_t>(q)].elevation;

    if (elevation_p < sw && elevation_q < sw) {
      // Both azimuth moments at night: only the crossings of the switching elevation count.
      schedule.initial_core = night;
      // If the azimuth plan has the night core at noon as well, it stays on all day without a
      // switch.
      if (info.noon_side != night) {
        const int rise = info.rise_index;
        const int set = info.set_index;
        // A set before the rise means that the local day begins in daylight: set = 10 and rise =
        // 40 start with the day core. Crossings five samples or fewer apart are ignored, and the
        // night core stays on.
        if (set < rise && rise - set > 5) schedule.initial_core = day;
        if (std::abs(rise - set) > 5) schedule.switch_points = {{at(rise), day}, {at(set), night}};
      }
    } else if (elevation_p > sw && elevation_q > sw) {
      // Both by day.
      if (info.midnight_side == night) {
        plan_by_azimuth();
      } else {
        struct Candidate {
          int index;
          CoreSide side;     // active from the candidate on
          CoreSide before;   // active before it, when it is the day's first
          bool dropped;
        };
        // With the left core for the night, rise 20, q 40, p 60 and set 80, the day starts left
        // and goes right, left, right, left.
        Candidate cq{q, Schedule::LEFT, Schedule::RIGHT, false};
        Candidate cp{p, Schedule::RIGHT, Schedule::LEFT, false};
        Candidate rise{info.rise_index, day, night, false};
        Candidate set{info.set_index, night, day, false};
        // Two switches within minutes of each other would only flicker the cores.
        const auto thin = [](Candidate& x, Candidate& y) {
          // Both go, because the second switch undoes the first; removing one would leave the
          // wrong core on until the next switch. With rise 20 and q 23, left simply stays on until
          // p.
          if (!x.dropped && !y.dropped && near(x.index, y.index)) x.dropped = y.dropped = true;
        };
        thin(rise, cq);
        thin(rise, cp);
        thin(set, cq);
        thin(set, cp);
        // Stands only if all four candidates are dropped.
        schedule.initial_core = night;
        const Candidate* first = nullptr;
        for (const Candidate* c : {&cq, &cp, &rise, &set}) {
          if (c->dropped) continue;
          schedule.switch_points.push_back({at(c->index), c->side});
          if (first == nullptr || c->index < first->index) first = c;
        }
        if (first != nullptr) schedule.initial_core = first->before;
      }
    } else {
      // One azimuth moment by day: it and the crossing on its far side.
      const bool q_by_day = elevation_p < sw && sw <= elevation_q;
      const int x = q_by_day ? q : p;
      const CoreSide u = q_by_day ? Schedule::LEFT : Schedule::RIGHT;
      // The crossing must bring in the core that x switches away from: if x starts the night core,
      // the day core comes on at the rise; otherwise the night core comes on at the set.
      const int y = u == night ? info.rise_index : info.set_index;
      const CoreSide o = another_side(u);
      if (near(y, x)) {
        schedule.initial_core = night;
      } else {
        schedule.switch_points = {{at(y), o}, {at(x), u}};
        // Again the side of the later switch; on a tie that is x, which is also written last.
        schedule.initial_core = y <= x ? u : o;
      }
    }
  }

  // Different indices can round to the same minute; a stable sort then keeps the order in which
  // the points were written, and the last one wins.
  std::stable_sort(schedule.switch_points.begin(), schedule.switch_points.end(),
                   [](const Schedule::SwitchPoint& l, const Schedule::SwitchPoint& r) { return l.time < r.time; });
  pre = schedule;
  post = std::move(schedule);
}

void AstronomicalSwitchingStrategy::get_schedule(Schedule& pre, Schedule& post,
                                                 const boost::gregorian::date& date) const {
  // Nothing is kept between calls: each one builds the whole table anew.
  get_schedule_from_table(make_common_args(date), pre, post);
}

void AstronomicalSwitchingStrategy::get_xml_description(pugi::xml_node node) const {
  const auto add = [&](const char* name, const char* value) {
    node.append_child(name).append_attribute("v").set_value(value);
  };
  const auto add_number = [&](const char* name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    add(name, text);
  };
  add("schedule_mode", params_.schedule_mode.c_str());
  add_number("lane_geodetic_azimuth", params_.lane_geodetic_azimuth);
  add_number("latitude", params_.latitude);
  add_number("longitude", params_.longitude);
  // Shows the offset in force today, not the setting, which may be unset.
  add_number("greenwich_diff", params_.greenwich_time_diff_on(local_now().date));
  if (params_.schedule_mode == kByAzimuthAndElevation) {
    add_number("switching_elevation", params_.switching_elevation);
    const Schedule::CoreSide night = params_.night_side;
    add("night_side", night == Schedule::LEFT ? "left" : night == Schedule::RIGHT ? "right" : "");
  }
}

PSwitchingStrategy create_astronomical_switching_strategy() {
  return std::make_shared<AstronomicalSwitchingStrategy>();
}

}  // namespace tro::core_scheduler

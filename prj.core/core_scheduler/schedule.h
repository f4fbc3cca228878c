// The day schedule of one double-core axis and the interface of the strategies that compute it.
//
// A schedule says which core of an axis (left or right) is active at which time of a local day:
// `initial_core` from local midnight, then each switch point's side from its time on. A strategy
// fills the schedules of the pre and the post axis for a date. Strategies are shared; a loaded
// strategy is replaced by a new one, never reloaded in place, so a holder may compute with it
// while another thread replaces it.
#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/date_time/gregorian/greg_date.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <pugixml.hpp>

#include <memory>
#include <vector>

#include "property-tree/mxprops.h"

namespace tro::core_scheduler {

struct Schedule {
  // The numbers are those the settings and the peers have always used.
  enum CoreSide : int { LEFT = 1, RIGHT = 2 };

  struct SwitchPoint {
    boost::posix_time::time_duration time;  // from local midnight of the schedule's date
    CoreSide side = LEFT;                   // active from `time` on

    bool operator==(const SwitchPoint&) const = default;
  };

  CoreSide initial_core = LEFT;
  std::vector<SwitchPoint> switch_points;  // non-decreasing in time

  bool operator==(const Schedule&) const = default;

  // The side planned at a time of day: that of the last switch point not later than `time_of_day`,
  // `initial_core` when there is none.
  CoreSide side_at(const boost::posix_time::time_duration& time_of_day) const;

  // Sets the attribute "initial_core" of `node` and appends one child per switch point, named
  // after its side, with the attribute "on" in the date-time library's simple form.
  void get_xml_description(pugi::xml_node node) const;
};

// Right for left; left for anything else, right included.
Schedule::CoreSide another_side(Schedule::CoreSide side);

// "left" for left, "right" for anything else (the form of the schedule's XML).
const char* core_side_text(Schedule::CoreSide side);

class ISwitchingStrategy : private boost::noncopyable {
 public:
  virtual ~ISwitchingStrategy() = default;
  // Reads and checks the strategy's parameters below `props`; true when the new ones are in
  // force, false when the old ones stay.
  virtual bool reload_params(const mxprops::PTree::ConstRef& props) = 0;
  // Fills both schedules for a local date; throws when it cannot.
  virtual void get_schedule(Schedule& pre, Schedule& post, const boost::gregorian::date& date) const = 0;
  // Appends the strategy's parameters to `node`.
  virtual void get_xml_description(pugi::xml_node node) const = 0;
};
using PSwitchingStrategy = std::shared_ptr<ISwitchingStrategy>;

}  // namespace tro::core_scheduler

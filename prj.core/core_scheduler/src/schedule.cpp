// The schedule record's planning rule and XML form.
#include "core_scheduler/schedule.h"

#include <boost/date_time/posix_time/time_formatters.hpp>

#include <string>

namespace tro::core_scheduler {

// Tells which core a schedule plans at a given time of day and writes the schedule as XML. Both
// walk the switch points in stored order, and the lookup stops at the first later one, so they
// must be sorted by time.
Schedule::CoreSide another_side(Schedule::CoreSide side) {
  return side == Schedule::LEFT ? Schedule::RIGHT : Schedule::LEFT;
}

const char* core_side_text(Schedule::CoreSide side) { return side == Schedule::LEFT ? "left" : "right"; }

Schedule::CoreSide Schedule::side_at(const boost::posix_time::time_duration& time_of_day) const {
  CoreSide side = initial_core;
  for (const SwitchPoint& point : switch_points) {
    // A point applies from its own time on: 06:30 already takes the side of a 06:30 point. Among
    // equal times the last one wins.
    if (point.time > time_of_day) break;
    side = point.side;
  }
  return side;
}

void Schedule::get_xml_description(pugi::xml_node node) const {
  node.append_attribute("initial_core").set_value(core_side_text(initial_core));
  for (const SwitchPoint& point : switch_points) {
    const std::string on = boost::posix_time::to_simple_string(point.time);
    node.append_child(core_side_text(point.side)).append_attribute("on").set_value(on.c_str());
  }
}

}  // namespace tro::core_scheduler

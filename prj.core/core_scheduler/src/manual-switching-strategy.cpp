// Turn-on times are read as the date-time library's durations (06:30, 18:05:30); the schedules
// are replaced only once both axes have loaded, so a bad setting leaves the old ones in force.
#include "core_scheduler/manual-switching-strategy.h"

#include "mxlog/mxlog.h"

#include <boost/date_time/posix_time/time_parsers.hpp>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace tro::core_scheduler {
namespace {

// Serves one fixed schedule per axis, taken from turn-on times in the settings. reload_params
// reads each axis into a Params, has make_schedule turn it into a start core and switch points,
// and stores both results for get_schedule to copy out. Failures travel as exceptions up to
// reload_params, which reports them as false.
constexpr const char* kLogger = "ManualSwitchingStrategy";

// Logs the message at ERROR and throws it; a setting's text longer than the message allows is cut.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The message can contain a setting's text, so it is passed as an argument; used as the format
  // itself, a percent sign in it would be read as a conversion.
  MXLOG(mxlog::ERROR, kLogger, "%s", message);
  throw std::runtime_error(message);
}

}  // namespace

// Reads "left-on" and "right-on" for one axis. Either may be missing or empty, but not both, since
// make_schedule needs at least one core.
void ManualSwitchingStrategy::Params::load(const std::string& axis, const mxprops::PTree::ConstRef& props) {
  struct Side {
    const char* name;
    boost::optional<boost::posix_time::time_duration>* on;
  };
  int configured = 0;
  for (const Side& side_entry : {Side{"left", &left_on}, Side{"right", &right_on}}) {
    const char* side = side_entry.name;
    boost::optional<boost::posix_time::time_duration>& on = *side_entry.on;
    on.reset();
    const boost::optional<std::string> text = props.getOptional<std::string>(std::string(side) + "-on");
    if (!text || text->empty()) {
      MXLOG(mxlog::INFO, kLogger, "%s %s core turn-on time: %s", axis.c_str(), side, "not set");
      continue;
    }
    // Counted before parsing; a text that does not parse throws, so after the loop the count
    // equals the number of times set.
    ++configured;
    try {
      on = boost::posix_time::duration_from_string(*text);
    } catch (const std::exception&) {
      fail("Cannot parse %s %s core scheduled on time: '%s'", axis.c_str(), side, text->c_str());
    }
    MXLOG(mxlog::INFO, kLogger, "%s %s core turn-on time: %s", axis.c_str(), side, text->c_str());
  }
  if (configured == 0) fail("Schedule is not set for %s axis. This is not supported.", axis.c_str());
  if (configured == 1) MXLOG(mxlog::INFO, kLogger, "Single-camera schedule will be used for %s", axis.c_str());
}

// The core with the later turn-on time also starts the day, as it is still on from the evening
// before. Left at 06:00 and right at 18:00 give: start right, left at 06:00, right at 18:00.
Schedule ManualSwitchingStrategy::make_schedule(const Params& params) {
  Schedule schedule;
  const auto& left = params.left_on;
  const auto& right = params.right_on;
  if (left && right) {
    // On equal times the left core ends up active: it is switched to last.
    if (*left >= *right) {
      schedule.initial_core = Schedule::LEFT;
      schedule.switch_points = {{*right, Schedule::RIGHT}, {*left, Schedule::LEFT}};
    } else {
      schedule.initial_core = Schedule::RIGHT;
      schedule.switch_points = {{*left, Schedule::LEFT}, {*right, Schedule::RIGHT}};
    }
  } else if (left) {
    // With a single side configured that core is on all day; its time only marks it as configured
    // and creates no switch point.
    schedule.initial_core = Schedule::LEFT;
  } else if (right) {
    schedule.initial_core = Schedule::RIGHT;
  } else {
    throw std::runtime_error("Internal error: empty schedule should have been rejected earlier");
  }
  return schedule;
}

bool ManualSwitchingStrategy::reload_params(const mxprops::PTree::ConstRef& props) {
  MXLOG(mxlog::DEBUG, kLogger, "Reloading");
  try {
    Params pre;
    pre.load("pre", props.getSubtree("pre"));
    Params post;
    post.load("post", props.getSubtree("post"));
    Schedule new_pre = make_schedule(pre);
    Schedule new_post = make_schedule(post);
    // Reached only when both axes have loaded and both schedules are built, so pre and post always
    // come from the same settings.
    pre_schedule_ = std::move(new_pre);
    post_schedule_ = std::move(new_post);
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Error loading new params: %s", e.what());
    return false;
  }
  return true;
}

// The date is ignored: every day gets the same plan.
void ManualSwitchingStrategy::get_schedule(Schedule& pre, Schedule& post, const boost::gregorian::date&) const {
  pre = pre_schedule_;
  post = post_schedule_;
}

void ManualSwitchingStrategy::get_xml_description(pugi::xml_node node) const {
  pre_schedule_.get_xml_description(node.append_child("pre"));
  post_schedule_.get_xml_description(node.append_child("post"));
}

PSwitchingStrategy create_manual_switching_strategy() { return std::make_shared<ManualSwitchingStrategy>(); }

}  // namespace tro::core_scheduler

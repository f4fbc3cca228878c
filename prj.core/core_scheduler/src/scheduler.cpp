// The strategy factory, the settings closure and the scheduler's cache.
#include "core_scheduler/scheduler.h"

#include "core_scheduler/astronomical-switching-strategy.h"
#include "core_scheduler/clock.h"
#include "core_scheduler/manual-switching-strategy.h"
#include "mxlog/mxlog.h"

#include <boost/date_time/gregorian/formatters.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace tro::core_scheduler {
namespace {

// Creates the strategy that the settings name and keeps its schedules for the current date. The
// closure around each strategy hands it its own settings subtree and rejects unsorted results, so
// the year check and the daily update meet the same exceptions. reload_params installs a new
// strategy, runs check_year_schedule and update on it, and puts the old one back if either fails.
// All of them lock the same mutex, which must be recursive for these nested calls. update and
// check_year_schedule need an installed strategy.
constexpr const char* kSchedulerLogger = "Scheduler";
constexpr const char* kFactoryLogger = "core_switcher_factory";

// Switch points at plain times, none earlier than the one before it.
bool is_sorted_schedule(const Schedule& schedule) {
  const Schedule::SwitchPoint* previous = nullptr;
  for (const Schedule::SwitchPoint& point : schedule.switch_points) {
    // Tested before the comparison, because special values such as not-a-date-time have no
    // meaningful order.
    if (point.time.is_special()) return false;
    if (previous != nullptr && point.time < previous->time) return false;
    previous = &point;
  }
  return true;
}

// The compact ISO form of a date (YYYYMMDD). Computed from the day number, since the date-time
// library throws on rendering a date past its last year, which the year check must still name.
std::string iso_date_text(const boost::gregorian::date& date) {
  // A special value has no calendar day to compute, so the library names it.
  if (date.is_special()) return boost::gregorian::to_iso_string(date);
  // The library's day numbers are Julian day numbers: 2440588 is 1970-01-01.
  const std::chrono::sys_days day{std::chrono::days{static_cast<long>(date.day_number()) - 2440588L}};
  // Day number 2440589 is one day after the epoch and prints as 19700102.
  const std::chrono::year_month_day ymd{day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

}  // namespace

// Expects the scheduler's whole subtree and narrows it to the method's part itself; passing the
// narrowed part would look one level too deep.
bool SwitchingStrategyPropsClosure::reload_params(const mxprops::PTree::ConstRef& props) {
  return strategy->reload_params(props.getSubtree(method));
}

void SwitchingStrategyPropsClosure::get_schedule(Schedule& pre, Schedule& post,
                                                 const boost::gregorian::date& date) const {
  // The outputs are already written when a check below throws, so callers pass locals, never the
  // live cache.
  strategy->get_schedule(pre, post, date);
  if (!is_sorted_schedule(pre)) throw std::runtime_error("Pre schedule not sorted");
  if (!is_sorted_schedule(post)) throw std::runtime_error("Post schedule not sorted");
}

void SwitchingStrategyPropsClosure::get_xml_description(pugi::xml_node node) const {
  node.append_attribute("name").set_value(method.c_str());
  strategy->get_xml_description(node);
}

PSwitchingStrategy close_switching_strategy_over_props(PSwitchingStrategy strategy, const std::string& method) {
  // Passes the empty result of an unsupported name through, so that reload_params sees it as a
  // failure instead of a closure around nothing.
  if (!strategy) return {};
  return std::make_shared<SwitchingStrategyPropsClosure>(std::move(strategy), method);
}

PSwitchingStrategy choose_switching_strategy(const mxprops::PTree::ConstRef& props) {
  const std::string method = props.get<std::string>("method");
  MXLOG(mxlog::DEBUG, kFactoryLogger, "Core switching method: %s", method.c_str());
  PSwitchingStrategy strategy;
  if (method == "manual") {
    strategy = create_manual_switching_strategy();
  } else if (method == "astronomical") {
    strategy = create_astronomical_switching_strategy();
  } else {
    MXLOG(mxlog::ERROR, kFactoryLogger, "Unsupported switching method: %s", method.c_str());
  }
  if (!strategy) MXLOG(mxlog::ERROR, kFactoryLogger, "Failed to create switching strategy");
  return close_switching_strategy_over_props(std::move(strategy), method);
}

void Scheduler::update() {
  std::lock_guard<std::recursive_mutex> guard(mutex);
  const boost::gregorian::date today = local_now().date;
  // Tests for a different date, not a later one, so a clock set back over midnight also
  // recomputes. An unset schedule_date equals no real date and always leads to a computation.
  if (today == schedule_date) return;
  Schedule pre;
  Schedule post;
  strategy->get_schedule(pre, post, today);
  pre_schedule = std::move(pre);
  post_schedule = std::move(post);
  // Set last, so the date never claims schedules that were not computed.
  schedule_date = today;
  MXLOG(mxlog::DEBUG, kSchedulerLogger, "Cached schedule updated");
}

bool Scheduler::check_year_schedule() {
  std::lock_guard<std::recursive_mutex> guard(mutex);
  const boost::gregorian::date today = local_now().date;
  Schedule pre;
  Schedule post;
  // Both ends count, which makes 366 dates: enough to reach 31 December from 1 January in a leap
  // year.
  for (int offset = 0; offset <= 365; ++offset) {
    const boost::gregorian::date date = today + boost::gregorian::days(offset);
    try {
      // The schedules are discarded; only whether the call throws matters.
      strategy->get_schedule(pre, post, date);
    } catch (const std::exception&) {
      MXLOG(mxlog::ERROR, kSchedulerLogger, "Failed to get schedule for date %s", iso_date_text(date).c_str());
      return false;
    }
  }
  MXLOG(mxlog::TRACE, kSchedulerLogger, "Year schedule checked");
  return true;
}

bool Scheduler::reload_params() {
  std::lock_guard<std::recursive_mutex> guard(mutex);
  // May throw on a missing method; nothing has been changed at this point.
  PSwitchingStrategy created = choose_switching_strategy(props);
  if (!created || !created->reload_params(props)) {
    MXLOG(mxlog::ERROR, kSchedulerLogger, "Unable to re-create or init switching_strategy");
    return false;
  }

  // A reload that fails from here on must change nothing: a reload reported as failed would
  // otherwise switch the cores by the new settings at the next date change.
  const PSwitchingStrategy previous = strategy;
  // The schedules need no such copy, since update() replaces them only after the new ones have
  // been computed.
  const boost::gregorian::date previous_date = schedule_date;
  // Installed before it is checked, because check_year_schedule and update work on the member.
  strategy = created;
  MXLOG(mxlog::TRACE, kSchedulerLogger, "Replaced switching strategy");
  try {
    if (!check_year_schedule()) {
      // Restoring the strategy is enough here: the cache and its date have not been touched yet.
      strategy = previous;
      return false;
    }
    // The date is usually still the same, so without this update() would return at once and keep
    // the old strategy's schedules until the next day.
    schedule_date = boost::gregorian::date(boost::gregorian::not_a_date_time);
    update();
  } catch (...) {
    strategy = previous;
    schedule_date = previous_date;
    throw;
  }
  return true;
}

// Describes the cached schedules as they stand, without updating them first. With no strategy the
// "method" element stays empty.
pugi::xml_node Scheduler::get_xml_description(pugi::xml_node parent) {
  std::lock_guard<std::recursive_mutex> guard(mutex);
  pugi::xml_node scheduler = parent.append_child("scheduler");
  pugi::xml_node method = scheduler.append_child("method");
  if (strategy) strategy->get_xml_description(method);
  pre_schedule.get_xml_description(scheduler.append_child("pre"));
  post_schedule.get_xml_description(scheduler.append_child("post"));
  return scheduler;
}

}  // namespace tro::core_scheduler

// The core scheduler: picks the switching strategy that the settings name, keeps the schedules
// of the current local date for the pre and the post axis, recomputes them when the date
// changes, and replaces the strategy on a settings reload.
//
// Locking: one recursive mutex guards `strategy`, both schedules and `schedule_date`. The lane
// model and the axes read them directly while holding it; a reload holds it from the new
// strategy's creation through its year check and the recomputed cache. A strategy is never
// changed once installed, so a copy of `strategy` may compute outside the lock.
#pragma once

#include "core_scheduler/schedule.h"

#include <boost/date_time/gregorian/greg_date.hpp>

#include <mutex>
#include <string>

namespace tro::core_scheduler {

// Binds a strategy to its settings subtree (the method's name below the scheduler's keys) and
// refuses a schedule whose switch points are out of order or not plain times.
class SwitchingStrategyPropsClosure : public ISwitchingStrategy {
 public:
  SwitchingStrategyPropsClosure(PSwitchingStrategy inner, std::string method_name)
      : strategy(std::move(inner)), method(std::move(method_name)) {}

  bool reload_params(const mxprops::PTree::ConstRef& props) override;
  // Throws std::runtime_error "Pre schedule not sorted" or "Post schedule not sorted".
  void get_schedule(Schedule& pre, Schedule& post, const boost::gregorian::date& date) const override;
  // The attribute "name" with the method, then the strategy's own content.
  void get_xml_description(pugi::xml_node node) const override;

  const PSwitchingStrategy strategy;
  const std::string method;
};

// The strategy named by the key "method" ("astronomical" or "manual", exactly), wrapped in its
// closure and not yet loaded; empty for any other name. A missing key throws mxprops::PropsError.
PSwitchingStrategy choose_switching_strategy(const mxprops::PTree::ConstRef& props);

// Empty for an empty strategy.
PSwitchingStrategy close_switching_strategy_over_props(PSwitchingStrategy strategy, const std::string& method);

class Scheduler {
 public:
  // `scheduler_props`: the lane's "core_scheduler" settings subtree. The owner installs the first
  // strategy, then calls reload_params() and update().
  explicit Scheduler(mxprops::PTree::ConstRef scheduler_props) : props(std::move(scheduler_props)) {}

  // Brings the cache to the clock's local date; at most one strategy call per date. A strategy's
  // exception leaves the cache as it was and goes on to the caller.
  void update();
  // Whether the strategy computes the 366 dates from today on; logs the first date that fails.
  bool check_year_schedule();
  // Re-creates the strategy from the settings. On success the cache is recomputed at once; on
  // failure (false or an exception) the old strategy and cache stay in force.
  bool reload_params();

  // Appends the element "scheduler" (method, pre and post) to `parent` and returns it.
  pugi::xml_node get_xml_description(pugi::xml_node parent);

  const mxprops::PTree::ConstRef props;
  PSwitchingStrategy strategy;
  Schedule pre_schedule;
  Schedule post_schedule;
  boost::gregorian::date schedule_date;  // not-a-date-time: nothing cached
  std::recursive_mutex mutex;
};

}  // namespace tro::core_scheduler
